/*
 * Looks after the pairing records: drops exchanges that have outlived their phase, finds an
 * admission by its token, reports where a judge's name is in use, and picks names that stay
 * distinct within a decision. The functions take no lock themselves; the ask route calls them
 * while it holds admissions_lock.
 */
#include "kestrabel/network/host/admissions.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/sealed.hpp"

namespace kestrabel::network {

namespace {

// Alive while the instant lies ahead or its age is below the life.
bool alive(Monotonic instant, std::chrono::seconds life, Monotonic now) {
  return instant > now || now - instant < life;
}

bool exchange_alive(const Exchange& e, Monotonic now) {
  return std::visit(
      [&](const auto& phase) {
        using P = std::decay_t<decltype(phase)>;
        // Requested and Seating count from an instant stored in the phase, so touching the
        // exchange does not prolong them; the other phases count from the last touch.
        if constexpr (std::is_same_v<P, Requested>) return alive(phase.requested_at, kRequestedLife, now);
        if constexpr (std::is_same_v<P, Seating>) return alive(phase.confirmed_at, kSeatingLife, now);
        if constexpr (std::is_same_v<P, Knocked>) return alive(e.touched, kKnockedLife, now);
        return alive(e.touched, kAnsweredLife, now);
      },
      e.phase);
}

// Steps by whole code points, so a surrogate pair is never split. Text that is all white space
// gives an empty string.
icu::UnicodeString trimmed(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end && u_hasBinaryProperty(s.char32At(start), UCHAR_WHITE_SPACE)) {
    start = s.moveIndex32(start, 1);
  }
  while (end > start) {
    const int32_t before = s.moveIndex32(end, -1);
    if (!u_hasBinaryProperty(s.char32At(before), UCHAR_WHITE_SPACE)) break;
    end = before;
  }
  return icu::UnicodeString(s, start, end - start);
}

// The root locale keeps the result independent of the machine's language settings. The folded form
// serves comparison only and is never returned as a name.
icu::UnicodeString folded(std::string_view text) {
  icu::UnicodeString s = trimmed(text);
  s.toLower(icu::Locale::getRoot());
  return s;
}

}  // namespace

void expire_exchanges(Admissions& admissions, Monotonic now) {
  std::erase_if(admissions.exchanges, [now](const auto& entry) { return !exchange_alive(entry.second, now); });
  std::erase_if(admissions.peer_exchanges,
                [now](const auto& entry) { return !alive(entry.second.last_used, kPeerExchangeLife, now); });
}

std::optional<Admission> find_admission(const Admissions& admissions, std::string_view token) {
  const Admission* found = nullptr;
  const auto given = std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
  // The loop does not stop at a match, so the time it takes does not show where the match sits.
  for (const auto& [key, admission] : admissions.admissions_by_token) {
    const auto stored = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    if (equal_in_constant_time(stored, given)) found = &admission;
  }
  if (found == nullptr) return std::nullopt;
  // Returned as a copy, which the caller can go on using after it lets go of the lock.
  return *found;
}

NameInUse judge_name_in_use(const Admissions& admissions, std::string_view judge, std::string_view decision,
                            std::string_view exchange) {
  NameInUse out;
  for (const auto& [id, e] : admissions.exchanges) {
    // The caller's own exchange is skipped, or its seating would count against itself.
    if (id == exchange || e.decision != decision) continue;
    if (const auto* seating = std::get_if<Seating>(&e.phase); seating != nullptr && seating->judge == judge) {
      out.in_use = true;
    }
  }
  for (const auto& [token, a] : admissions.admissions_by_token) {
    if (a.judge == judge && a.decision == decision) out.tokens.push_back(token);
  }
  return out;
}

std::string unique_judge_name(const std::map<std::string, std::map<std::string, std::string>>& judge_names,
                              std::string_view decision, std::string_view judge, std::string_view requested) {
  const auto names = judge_names.find(std::string(decision));
  if (names != judge_names.end()) {
    // A judge already named in this decision keeps that name, whatever is requested now.
    if (auto own = names->second.find(std::string(judge)); own != names->second.end()) return own->second;
  }
  std::string base;
  trimmed(requested).toUTF8String(base);
  const auto taken = [&](const std::string& candidate) {
    if (names == judge_names.end()) return false;
    const icu::UnicodeString wanted = folded(candidate);
    for (const auto& [other, name] : names->second) {
      if (other != judge && folded(name) == wanted) return true;
    }
    return false;
  };
  if (!taken(base)) return base;
  // If "Ann" is taken, a request for " ann" is trimmed to "ann", matches once folded, and becomes
  // "ann (2)", or "ann (3)" if that is taken too.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (!taken(candidate)) return candidate;
  }
}

// The expected proof is recomputed from the seat keys of both sessions, so neither key alone is
// enough. Text that does not read as a key is refused.
bool check_rejoin(const SessionKeys& current, const SessionKeys& earlier, std::string_view proof) {
  auto given = read_key32(proof);
  if (!given) return false;
  return rejoin_proof(current.seat_key, earlier.seat_key) == *given;
}

}  // namespace kestrabel::network
