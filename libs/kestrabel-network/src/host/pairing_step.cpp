/*
 * Answers the steps of pairing a joiner with this host. A knock runs SPAKE2 on the pairing code
 * and opens an exchange in the Knocked phase; an offer then moves that exchange to Requested,
 * while an enquiry uses it up, and await reports how a request stands. The peer step keeps its own
 * exchanges, keyed from secrets already held. Knocks are counted per source and per code, and the
 * count is given back once the joiner proves to know the code. The sources, code and admissions
 * locks are taken one after another, not nested.
 */
#include "kestrabel/network/host/pairing_step.hpp"

#include <array>

#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/refusals.hpp"
#include "kestrabel/network/request.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/network/spake2.hpp"
#include "kestrabel/network/x25519.hpp"

namespace kestrabel::network {

namespace {

Stepped refused(std::string_view because) { return Stepped{Stepped::Refused{std::string(because)}}; }
Stepped refused(const JoinError& error) { return refused(show_join_error(error)); }

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Compares in constant time, so that the time taken does not tell how much of a pairing code
// matched.
bool same_text(std::string_view a, std::string_view b) {
  return equal_in_constant_time({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                                {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
}

// Counts a knock against the current code, replacing a spent code or one
// that has met its knock limit first; gives the text the knock was counted
// against.
std::string count_against_code(HostingState& state) {
  std::lock_guard lock(state.code_lock);
  const Monotonic now = state.now();
  PairingCode& code = state.pairing_code;
  // A code is already spent at the very instant of its expiry.
  if (now >= code.expiry) {
    code = new_pairing_code(state.clock);
  } else {
    // The age is cut to whole seconds before the comparison: against a window of 60 s, a knock
    // 59.9 s old counts as 59 and stays.
    std::erase_if(code.knock_times, [now](Monotonic t) {
      return t <= now && std::chrono::duration_cast<std::chrono::seconds>(now - t) >= kCodeKnockWindow;
    });
    // The knock that meets a full code is not refused; it is counted against the fresh code, whose
    // text is returned.
    if (code.knock_times.size() >= kKnocksPerCode) code = new_pairing_code(state.clock);
  }
  code.knock_times.push_back(now);
  return code.text;
}

Stepped knock(HostingState& state, const AddressKey& source, const Step::Knock& step) {
  {
    std::lock_guard lock(state.sources_lock);
    // A source over its limits is turned away before the code is touched, so its further knocks
    // cannot use up the code's count.
    if (!admit_knock(state.knock_windows, source, state.now())) return refused(refusals::full);
  }
  const std::string code = count_against_code(state);
  // For knocks that fail through their form or the key exchange: both counts are undone. A wrong
  // code does not show here, only when the offer or enquiry fails to open, and that knock stays
  // counted.
  const auto fail_after_count = [&](const JoinError& error) {
    give_back_knock(state, source, code);
    return refused(error);
  };

  auto joiner_bytes = decode_base64(step.pake);
  if (!joiner_bytes) return fail_after_count(JoinError::unexpected("that is not base64"));
  std::array<std::uint8_t, 64> scalar_random{};
  fill_random(scalar_random);
  Spake2Start start = spake2_start(Spake2Side::B, code, labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, scalar_random);
  wipe(scalar_random);
  const Spake2Message host_message = start.message;
  auto spake2_key = spake2_finish(std::move(start.state), *joiner_bytes);
  if (!spake2_key) return fail_after_count(spake2_key.error());
  Spake2Message joiner_message{};
  std::copy(joiner_bytes->begin(), joiner_bytes->end(), joiner_message.begin());

  // The host binds itself to its number now, before it has seen the nonce in the joiner's request.
  // The number itself goes out only with the offer's reveal, so it cannot be chosen afterwards to
  // suit the digits.
  const Secret32 host_number = random32();
  const Secret32 commitment = commit_number(host_message, host_number);
  const PairingKeys keys = derive_session_keys(*spake2_key, joiner_message, host_message, commitment);

  Stepped::Answered answered{new_uuid_text(), encode_base64(host_message), encode_base64(commitment.bytes()),
                             encode_base64(keys.confirmation_key.bytes())};
  // The code's text is kept as it stood at the knock, because the current code may be replaced
  // before the offer arrives.
  Exchange exchange{code, {}, Knocked{}, state.now(), host_session(keys), keys.digits_key, host_number, source, false};
  bool full = false;
  {
    std::lock_guard lock(state.admissions_lock);
    Admissions& a = state.admissions;
    expire_exchanges(a, state.now());
    if (a.exchanges.size() >= kOpenExchanges) {
      // Room is made by the Knocked exchange touched longest ago; of equal
      // instants the first in key order goes.
      auto oldest = a.exchanges.end();
      for (auto it = a.exchanges.begin(); it != a.exchanges.end(); ++it) {
        if (!std::holds_alternative<Knocked>(it->second.phase)) continue;
        if (oldest == a.exchanges.end() || it->second.touched < oldest->second.touched) oldest = it;
      }
      // Exchanges past their knock are not pushed out for a newcomer; when no Knocked one is left,
      // the newcomer is refused.
      if (oldest == a.exchanges.end()) {
        full = true;
      } else {
        a.exchanges.erase(oldest);
      }
    }
    if (!full) {
      // The id is copied in as the key, so `answered` still holds it for the reply.
      a.exchanges.emplace(answered.exchange, std::move(exchange));
      return Stepped{std::move(answered)};
    }
  }
  // Reached only once the admissions lock is released, as giving back takes the other two locks.
  give_back_knock(state, source, code);
  return refused(refusals::full);
}

// After the old exchanges expire: `exchange` while it stands at its knock,
// otherwise the end of the exchanges. The caller holds the admissions lock.
std::map<std::string, Exchange>::iterator find_knocked(HostingState& state, const std::string& exchange) {
  expire_exchanges(state.admissions, state.now());
  auto it = state.admissions.exchanges.find(exchange);
  if (it != state.admissions.exchanges.end() && !std::holds_alternative<Knocked>(it->second.phase)) {
    return state.admissions.exchanges.end();
  }
  return it;
}

// Copies what it needs out of the exchange so that opening, reading and asking the hosting part
// run without the admissions lock. The exchange may expire, be pushed out or move on in between,
// so it is looked up afresh each time the lock is taken again.
Stepped offer(HostingState& state, const Step::Offer& step) {
  SessionKeys session;
  std::string knocked_code;
  Secret32 digits_key;
  Secret32 host_number;
  AddressKey source;
  {
    std::lock_guard lock(state.admissions_lock);
    auto it = find_knocked(state, step.exchange);
    if (it == state.admissions.exchanges.end()) return refused(refusals::not_open);
    session = it->second.session;
    knocked_code = it->second.knocked_code;
    digits_key = it->second.digits_key;
    host_number = it->second.host_number;
    source = it->second.source;
  }
  // Takes the admissions lock itself, so it must not be called while that is held. A failed offer
  // costs the joiner the exchange, unless that has already left the Knocked phase.
  const auto drop = [&](std::string_view because) {
    std::lock_guard lock(state.admissions_lock);
    drop_if_knocked(state.admissions, step.exchange);
    return refused(because);
  };

  auto plaintext = open_sealed(session, step.sealed);
  // A seal that does not open means the two sides hold different keys, as after a mistyped code. A
  // request that cannot be read gets the same refusal.
  if (!plaintext) return drop(refusals::wrong_code);
  auto request = read_request(as_text(*plaintext));
  wipe(*plaintext);
  if (!request) return drop(refusals::wrong_code);

  bool give_back = false;
  {
    std::lock_guard lock(state.admissions_lock);
    auto it = state.admissions.exchanges.find(step.exchange);
    if (it != state.admissions.exchanges.end() && !it->second.knock_returned) {
      // Set under the lock so that the knock is returned once: of two offers racing on one
      // exchange, the second finds the flag set and gives nothing back.
      it->second.knock_returned = true;
      give_back = true;
    }
  }
  if (give_back) give_back_knock(state, source, knocked_code);

  // The length is tested first, so an overlong id is never looked up.
  if (request->decision.size() > kDecisionIdBytes || !state.hosting->read_desk_question(request->decision)) {
    return drop(refusals::not_offering);
  }
  normalise_announced(request->judge, request->instance);
  auto digits = digits_for_request(digits_key, host_number, request->decision, request->nonce);
  if (!digits) return drop(show_join_error(digits.error()));
  // Sealed before the phase changes, since `drop` removes an exchange only while it is Knocked.
  auto reveal = seal_reveal(session, host_number);
  if (!reveal) return drop(show_join_error(reveal.error()));

  {
    std::lock_guard lock(state.admissions_lock);
    Admissions& a = state.admissions;
    // The names in use are shared by all exchanges, so a unique one is picked under the admissions
    // lock.
    request->judge.identity =
        unique_judge_name(a.judge_names, request->decision, request->judge.id, request->judge.identity);
    // This exchange is still Knocked and does not count itself. With a limit of 3, two waiting
    // requests let this one in as the third, and three refuse it.
    std::size_t waiting = 0;
    for (const auto& [id, e] : a.exchanges) {
      if ((std::holds_alternative<Requested>(e.phase) || std::holds_alternative<Seating>(e.phase)) &&
          same_text(e.knocked_code, knocked_code)) {
        ++waiting;
      }
    }
    if (waiting >= kRequestsPerCode) {
      // The lock is already held here, so the exchange is removed directly rather than through
      // `drop`.
      drop_if_knocked(a, step.exchange);
      return refused(refusals::full);
    }
    auto it = a.exchanges.find(step.exchange);
    if (it == a.exchanges.end() || !std::holds_alternative<Knocked>(it->second.phase)) {
      return refused(refusals::not_open);
    }
    const Monotonic now = state.now();
    it->second.touched = now;
    it->second.decision = request->decision;
    it->second.phase = Requested{std::move(request->judge), std::move(*digits), std::move(request->instance),
                                 std::move(request->previous), now};
  }
  return Stepped{Stepped::Showing{std::move(*reveal)}};
}

Stepped what_is_offered(HostingState& state, const Step::WhatIsOffered& step) {
  SessionKeys session;
  std::string knocked_code;
  AddressKey source;
  {
    std::lock_guard lock(state.admissions_lock);
    auto it = find_knocked(state, step.exchange);
    if (it == state.admissions.exchanges.end()) return refused(refusals::not_open);
    session = it->second.session;
    knocked_code = it->second.knocked_code;
    source = it->second.source;
    // Erased before the seal is tried, so a failed enquiry costs the exchange too, and its knock
    // stays counted.
    state.admissions.exchanges.erase(it);  // an enquiry uses its exchange up
  }
  auto plaintext = open_sealed(session, step.sealed);
  if (!plaintext || !is_enquiry(as_text(*plaintext))) return refused(refusals::wrong_code);
  give_back_knock(state, source, knocked_code);
  auto sealed = seal(session, write_offers(state.hosting->list_offers()));
  if (!sealed) return refused(sealed.error());
  return Stepped{Stepped::Offered{std::move(*sealed)}};
}

Stepped await(HostingState& state, const Step::Await& step) {
  std::lock_guard lock(state.admissions_lock);
  expire_exchanges(state.admissions, state.now());
  auto it = state.admissions.exchanges.find(step.exchange);
  if (it == state.admissions.exchanges.end()) return refused(refusals::gone);
  Exchange& e = it->second;
  // Answered before `touched` is renewed, so asking again does not prolong a denied exchange.
  // Other phases are kept fresh by each await.
  if (const auto* denied = std::get_if<Denied>(&e.phase)) return refused(denied->because);
  e.touched = state.now();
  if (std::holds_alternative<Knocked>(e.phase)) return refused(refusals::nothing_offered);
  const auto* granted = std::get_if<Granted>(&e.phase);
  if (granted == nullptr) return Stepped{Stepped::Waiting{}};
  // The phase stays Granted, so a joiner that lost this answer can await again and get the same
  // reply and secret, sealed anew.
  auto sealed = seal(e.session, write_reply(Reply{granted->joined_reply}));
  if (!sealed) return refused(sealed.error());
  // The secret travels as a JSON string; base64 holds nothing that needs escaping.
  std::string secret = "\"" + encode_base64(granted->peer_secret.bytes()) + "\"";
  auto peer = seal(e.session, secret);
  // Wiped before the result is tested, so the plain text goes whether or not sealing worked.
  wipe({reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()});
  if (!peer) return refused(peer.error());
  return Stepped{Stepped::Admitted{std::move(*sealed), std::move(*peer)}};
}

Stepped peer(HostingState& state, const Step::Peer& step) {
  const std::map<std::string, Secret32> secrets = state.held_peer_secrets();
  X25519Pair own = new_x25519_pair();
  // Copied out first, because peer_agree takes the pair over.
  const X25519Public own_public = own.public_key;
  auto theirs = read_x25519_public(step.public_key);
  if (!theirs) return refused(theirs.error());
  auto shared = peer_agree(std::move(own), *theirs);
  if (!shared) return refused(shared.error());
  PeerExchange exchange;
  // The step does not say which peer is calling, so a session is prepared for each held secret:
  // three secrets give three candidates. With none held the list is empty, yet the step is
  // answered alike.
  for (const auto& [name, secret] : secrets) {
    const PeerKeys keys = derive_peer_keys(*shared, *theirs, own_public, secret);
    exchange.candidate_keys.push_back(PeerCandidate{name, peer_answering_session(keys)});
  }
  std::string id = new_uuid_text();
  {
    std::lock_guard lock(state.admissions_lock);
    Admissions& a = state.admissions;
    const Monotonic now = state.now();
    expire_exchanges(a, now);
    if (a.peer_exchanges.size() >= kPeerExchanges) {
      auto oldest = a.peer_exchanges.begin();
      for (auto c = a.peer_exchanges.begin(); c != a.peer_exchanges.end(); ++c) {
        // Unlike a knock, a new peer exchange is not refused for want of room: the one used
        // longest ago makes way.
        if (c->second.last_used < oldest->second.last_used) oldest = c;
      }
      a.peer_exchanges.erase(oldest);
    }
    exchange.last_used = now;
    a.peer_exchanges.emplace(id, std::move(exchange));
  }
  return Stepped{Stepped::Begun{std::move(id), encode_base64(own_public)}};
}

}  // namespace

// Takes the sources lock and then the code lock, so the caller may hold neither. The code's count
// is lowered only while the knocked code is still the current one; a replaced code took its count
// with it. The newest instant goes, which may belong to another knock, but the number comes out
// right.
void give_back_knock(HostingState& state, const AddressKey& source, std::string_view knocked_code) {
  {
    std::lock_guard lock(state.sources_lock);
    give_back_window_knock(state.knock_windows, source);
  }
  std::lock_guard lock(state.code_lock);
  if (same_text(state.pairing_code.text, knocked_code) && !state.pairing_code.knock_times.empty()) {
    state.pairing_code.knock_times.pop_back();
  }
}

// Takes no lock of its own: the caller holds the admissions lock.
void drop_if_knocked(Admissions& admissions, const std::string& exchange) {
  auto it = admissions.exchanges.find(exchange);
  if (it != admissions.exchanges.end() && std::holds_alternative<Knocked>(it->second.phase)) {
    admissions.exchanges.erase(it);
  }
}

Stepped pairing_step(HostingState& state, const boost::asio::ip::address& peer_address, Step step) {
  const AddressKey source = address_key(peer_address);
  // Every alternative of Step needs its line below; one without would run off the end of the
  // lambda with no value to return.
  return std::visit(
      [&](auto& s) -> Stepped {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Step::Begin>) return refused(refusals::version);
        if constexpr (std::is_same_v<S, Step::Knock>) return knock(state, source, s);
        if constexpr (std::is_same_v<S, Step::Offer>) return offer(state, s);
        if constexpr (std::is_same_v<S, Step::WhatIsOffered>) return what_is_offered(state, s);
        if constexpr (std::is_same_v<S, Step::Await>) return await(state, s);
        if constexpr (std::is_same_v<S, Step::Peer>) return peer(state, s);
      },
      step.value);
}

}  // namespace kestrabel::network
