/*
 * Fetches pairs of candidates to compare from a host, sends back verdicts and writes the results
 * as JSON. next_comparison gives up the old lease, asks for a new one and gathers the material of
 * its two sides; submit_judgement takes the lease out of the shared state, sends the verdict and
 * tries to put the lease back when that fails. The shared state's locks are not held while the
 * host is asked. Because the session can change in between, session_generation is read at the
 * start and compared again under the lock before the results of a request are stored.
 */
#include "kestrabel/core/joining/comparisons.hpp"

#include <boost/asio/ip/address.hpp>

#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/session.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/network/reply_debug.hpp"

namespace kestrabel::core::joining {

namespace {

using network::JoinError;
using network::Reply;

std::string shown(const JoinError& error) { return network::show_join_error(error); }

constexpr std::string_view kTooLargeWhole = "that file is too large to send whole; ask for it in pieces";
constexpr std::string_view kCouldNotRead = "this host could not read that file: ";

// Picks out refusals that concern a single file, by their exact wording or its beginning.
// gather_lease_material skips that file and goes on, while any other error ends the gathering.
bool tolerated(const JoinError& error) {
  return error.kind == network::JoinErrorKind::Refused &&
         (error.text == kTooLargeWhole || error.text.starts_with(kCouldNotRead));
}

// Empty, or only characters of Unicode's White_Space property (UTF-8).
bool is_white_space_only(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t n = 1;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xe0) == 0xc0 && i + 1 < text.size()) {
      c = (b0 & 0x1fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3fu);
      n = 2;
    } else if ((b0 & 0xf0) == 0xe0 && i + 2 < text.size()) {
      c = (b0 & 0x0fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3fu) << 6 |
          (static_cast<unsigned char>(text[i + 2]) & 0x3fu);
      n = 3;
    } else {
      // Reached by four-byte leads, stray continuation bytes and sequences cut off by the end.
      // None of the spaces tested below lies above U+FFFF, so three bytes are enough; E3 80 80,
      // for instance, gives 3 << 12 = 0x3000.
      return false;
    }
    const bool space = (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
                       c == 0x3000;
    if (!space) return false;
    i += n;
  }
  return true;
}

// Discovery is optional: without presence, or when it fails, the map is empty and the work goes
// on. make_address takes only numeric addresses, so a machine listed under a host name is skipped.
network::DiscoveredHosts machines_found(presence::PresenceState* presence) {
  network::DiscoveredHosts out;
  if (presence == nullptr) return out;
  auto found = presence::start_discovery(*presence);
  if (!found) return out;
  for (const auto& machine : *found) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(machine.at.host, ec);
    if (ec) continue;
    out[machine.id] = network::DiscoveredHost{address, machine.at.port};
  }
  return out;
}

}  // namespace

Result<std::vector<network::FetchedContent>, JoinError> fetch_whole_files(
    JoinedState& state, const std::vector<network::Holding>& holdings, const std::set<std::string>& known,
    const JoinedSession& session, const std::string& lease, const network::DiscoveredHosts& machines) {
  std::vector<network::FetchedContent> out;
  // Opens one channel per holding. The first failure ends the call and drops what was fetched
  // before it, so the caller passes holdings one by one.
  for (const auto& holding : holdings) {
    if (known.contains(holding.hash)) continue;
    auto fetched = state.runtime.run(network::open_peer_channel(*session.client, session.link, lease, {holding},
                                                                std::set<std::string>(known), machines));
    if (!fetched) return fail(fetched.error());
    for (auto& content : *fetched) out.push_back(std::move(content));
  }
  return out;
}

// Builds one side of the pair: asks for the evidence, uses local copies where it can, fetches the
// rest and stores the bytes. Each lock is taken in its own block and released before the next, so
// no two are held at once here.
Result<Sided> gather_lease_material(AppStates& states, JoinedState& state, GatheredLink* gathered,
                                    const JoinedSession& session, const network::Lease& lease,
                                    const std::string& candidate, std::uint64_t generation,
                                    const network::DiscoveredHosts& machines, FetchCounters& counters) {
  auto reply = ask_host(state, session, network::Ask{network::Ask::Evidence{lease.id, candidate}});
  if (!reply) return fail(shown(reply.error()));
  if (const auto* refused = std::get_if<Reply::Refused>(&reply->value)) {
    return fail(shown(JoinError::refused(refused->because)));
  }
  auto* evidence = std::get_if<Reply::Evidence>(&reply->value);
  if (evidence == nullptr) return fail(shown(JoinError::unexpected("expected evidence, got " + network::show_reply(*reply))));
  if (evidence->of != candidate) {
    return fail(shown(JoinError::unexpected("asked for the evidence of " + candidate + " and was sent " + evidence->of + "'s")));
  }
  {
    KESTRABEL_TRY(auto material, state.received_material.lock());
    // If the session changed while the host was answering, these holdings belong to the old one
    // and must not be stored.
    if (state.session_generation.load() != generation) return fail(std::string(kNotJoined));
    for (const auto& holding : evidence->holdings) (*material)[holding.hash] = holding;
  }
  std::vector<network::Holding> wanted;
  for (const auto& holding : evidence->holdings) {
    // Holdings of the Files sense are recorded above but neither read nor fetched here.
    if (holding.sense != network::Sense::Files) wanted.push_back(holding);
  }

  // Copies this machine already holds, read off the runtime's threads.
  std::vector<std::pair<std::string, std::string>> local;
  if (gathered != nullptr) {
    for (const auto& holding : wanted) {
      if (auto path = gathered->held_file(holding.hash)) local.emplace_back(holding.hash, *path);
    }
  }
  if (!local.empty()) {
    auto read = run_blocking(states, "reading files held here", [&] {
      std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pairs;
      for (const auto& [hash, path] : local) {
        // A copy that gives no bytes is left out here, so its hash can still be fetched below.
        if (auto bytes = ingest::check_file_hash(path, hash, kLocalCopyCap)) pairs.emplace_back(hash, std::move(*bytes));
      }
      return pairs;
    });
    if (!read) return fail(std::move(read).error());
    KESTRABEL_TRY(auto received, state.received_bytes.lock());
    if (state.session_generation.load() != generation) return fail(std::string(kNotJoined));
    for (auto& [hash, bytes] : *read) insert_received(*received, hash, std::move(bytes));
  }

  std::set<std::string> known;
  {
    KESTRABEL_TRY(auto received, state.received_bytes.lock());
    // Taken after the local copies went in, so that those held need not be fetched again.
    known = collect_known_hashes(wanted, *received);
  }

  std::vector<network::FetchedContent> fetched;
  for (const auto& holding : wanted) {
    // One holding per call, so a tolerated refusal costs only that file.
    auto got = fetch_whole_files(state, {holding}, known, session, lease.id, machines);
    if (!got) {
      if (tolerated(got.error())) continue;
      return fail(shown(got.error()));
    }
    for (auto& content : *got) fetched.push_back(std::move(content));
  }

  // Hashes of the whole pair, not just this side: by the time the right side is gathered,
  // received_material also names the left's, so the eviction below is told of those too.
  std::set<std::string> protected_keys;
  {
    KESTRABEL_TRY(auto material, state.received_material.lock());
    for (const auto& [key, holding] : *material) protected_keys.insert(key);
  }
  Sided side;
  side.candidate = candidate;
  side.body = std::move(evidence->body);
  {
    KESTRABEL_TRY(auto received, state.received_bytes.lock());
    if (state.session_generation.load() != generation) return fail(std::string(kNotJoined));
    std::map<std::string, std::string> texts;
    for (auto& content : fetched) {
      const bool is_wanted = std::any_of(wanted.begin(), wanted.end(),
                                         [&](const network::Holding& h) { return h.hash == content.hash; });
      if (!is_wanted) continue;
      // Counted before the bytes are moved out below, after which their size is lost. from_peers
      // is a part of fetched, not an addition to it.
      counters.fetched += content.bytes.size();
      if (content.from) counters.from_peers += content.bytes.size();
      // Only bytes that are now the ones held may lend their text.
      const bool kept = !received->held.contains(content.hash);
      insert_received(*received, content.hash, std::move(content.bytes));
      if (kept && !content.base64.empty()) texts.try_emplace(content.hash, std::move(content.base64));
    }
    // The view is built before the eviction, while the bytes it draws on are still held.
    side.material = material_view(evidence->holdings, *received, known, gathered, &texts);
    evict_received_bytes(*received, protected_keys);
  }
  return side;
}

Result<Next> next_comparison(AppStates& states, JoinedState& state, GatheredLink* gathered,
                             presence::PresenceState* presence) {
  // Read before the session itself, so a session replaced between the two steps shows up later as
  // a changed generation.
  const std::uint64_t generation = state.session_generation.load();
  KESTRABEL_TRY(std::shared_ptr<JoinedSession> session, current_session(state));
  std::optional<network::Lease> held;
  {
    KESTRABEL_TRY(auto lease, state.current_lease.lock());
    held = std::move(*lease);
    // Moving from an optional leaves it engaged, so it has to be emptied by hand.
    lease->reset();
  }
  {
    KESTRABEL_TRY(auto material, state.received_material.lock());
    // Emptied so that the next gathering protects only the new pair's hashes.
    material->clear();
  }
  // Sent after the locks are released, and its outcome is ignored: a lease that could not be given
  // up does not stop the next request.
  if (held) (void)give_up_lease(state, *session, held->id);

  auto reply = ask_host(state, *session,
                        network::Ask{network::Ask::Next{session->decision(), session->judge.id, session->judge.senses}});
  if (!reply) return fail(shown(reply.error()));
  if (const auto* refused = std::get_if<Reply::Refused>(&reply->value)) {
    return fail(shown(JoinError::refused(refused->because)));
  }
  if (const auto* wait = std::get_if<Reply::Wait>(&reply->value)) {
    Next next;
    next.wait = true;
    next.because = wait->because;
    // The standing is an extra: if this request fails, the wait is still returned and write_next
    // puts null in its place.
    auto standing = ask_host(state, *session, network::Ask{network::Ask::Standing{session->decision()}});
    if (standing) {
      if (const auto* s = std::get_if<Reply::Standing>(&standing->value)) next.standing = *s;
    }
    return next;
  }
  const auto* comparison = std::get_if<Reply::Comparison>(&reply->value);
  if (comparison == nullptr) {
    return fail(shown(JoinError::unexpected("expected a pair, got " + network::show_reply(*reply))));
  }
  const network::Lease lease = comparison->lease;
  std::optional<network::Lease> replaced;
  bool put_in = false;
  {
    KESTRABEL_TRY(auto current, state.current_lease.lock());
    // The lease is stored only if the session that granted it is still current; otherwise it is
    // given back below and the call fails.
    if (state.session_generation.load() == generation) {
      replaced = std::move(*current);
      *current = lease;
      put_in = true;
    }
  }
  if (!put_in) {
    (void)give_up_lease(state, *session, lease.id);
    return fail(std::string(kNotJoined));
  }
  // Another call may have stored a lease while this one waited for the host. That one is given up,
  // unless it has the same id, which would give up the lease just stored.
  if (replaced && replaced->id != lease.id) (void)give_up_lease(state, *session, replaced->id);

  const network::DiscoveredHosts machines = machines_found(presence);
  FetchCounters counters;
  Next next;
  // If either side fails, the lease stays in current_lease, where the next call finds it and gives
  // it up.
  KESTRABEL_TRY(next.left, gather_lease_material(states, state, gathered, *session, lease, lease.left, generation,
                                                 machines, counters));
  KESTRABEL_TRY(next.right, gather_lease_material(states, state, gathered, *session, lease, lease.right, generation,
                                                  machines, counters));
  next.lease = lease;
  next.fetched = counters.fetched;
  next.from_peers = counters.from_peers;
  return next;
}

Result<bool> submit_judgement(JoinedState& state, const std::string& lease_id, network::Verdict verdict,
                              const std::optional<std::string>& because) {
  const std::uint64_t generation = state.session_generation.load();
  KESTRABEL_TRY(std::shared_ptr<JoinedSession> session, current_session(state));
  network::Lease taken;
  {
    KESTRABEL_TRY(auto current, state.current_lease.lock());
    if (!*current) return fail(std::string(kNoComparison));
    if ((*current)->id != lease_id) return fail(std::string(kNotYours));
    // Takes the lease out before sending, so a second submission meanwhile gets kNoComparison. A
    // wrong id returns above and leaves the lease where it is.
    taken = std::move(**current);
    current->reset();
  }
  std::optional<std::string> reason = because;
  if (reason && is_white_space_only(*reason)) reason.reset();

  auto reply = ask_host(state, *session,
                        network::Ask{network::Ask::Judge{session->decision(), network::Judgement{lease_id, verdict, reason}}});
  JoinError error;
  if (reply) {
    if (const auto* recorded = std::get_if<Reply::Recorded>(&reply->value)) return recorded->crosscheck;
    if (const auto* refused = std::get_if<Reply::Refused>(&reply->value)) {
      error = JoinError::refused(refused->because);
    } else {
      error = JoinError::unexpected("expected a receipt, got " + network::show_reply(*reply));
    }
  } else {
    error = reply.error();
  }

  bool kept_aside = false;
  {
    auto current = state.current_lease.lock();
    if (!current) return fail(current.error());
    // Puts the lease back so the verdict can be sent again, but only into an empty slot of the
    // same session; a newer lease is not overwritten.
    if (state.session_generation.load() == generation && !**current) {
      **current = taken;
    } else {
      kept_aside = true;
    }
  }
  // Gives the lease up when a newer one has its place. After a change of session it is neither
  // stored nor given up.
  if (kept_aside && state.session_generation.load() == generation) (void)give_up_lease(state, *session, taken.id);
  return fail(shown(error));
}

Result<Reply::Standing> joined_standing(JoinedState& state) {
  KESTRABEL_TRY(std::shared_ptr<JoinedSession> session, current_session(state));
  auto reply = ask_host(state, *session, network::Ask{network::Ask::Standing{session->decision()}});
  if (!reply) return fail(shown(reply.error()));
  if (const auto* refused = std::get_if<Reply::Refused>(&reply->value)) {
    return fail(shown(JoinError::refused(refused->because)));
  }
  const auto* standing = std::get_if<Reply::Standing>(&reply->value);
  if (standing == nullptr) {
    return fail(shown(JoinError::unexpected("expected a standing, got " + network::show_reply(*reply))));
  }
  return *standing;
}

namespace {

void write_standing_object(json::Writer& w, const Reply::Standing& standing) {
  w.begin_object();
  w.member("settled", standing.settled);
  w.member("unknown", standing.unknown);
  w.member("conflicts", standing.conflicts);
  w.member("goal_met", standing.goal_met);
  w.end_object();
}

}  // namespace

std::string write_standing(const Reply::Standing& standing) {
  json::Writer w;
  write_standing_object(w, standing);
  return w.take();
}

std::string write_next(const Next& next) {
  json::Writer w;
  std::size_t sources = 0;
  for (const auto* side : {&next.left, &next.right}) {
    for (const auto& m : side->material) sources += m.source ? m.source->size() : 0;
  }
  // Room for the sources plus 4,096 bytes for the rest: two sources of 10,000 reserve 24,096. A
  // wait has no material and reserves 4,096.
  w.reserve_present(sources + 4'096);
  w.begin_object();
  if (next.wait) {
    w.member("state", std::string_view("wait"));
    w.member("because", next.because);
    w.key("standing");
    if (next.standing) {
      write_standing_object(w, *next.standing);
    } else {
      w.null();
    }
  } else {
    w.member("state", std::string_view("comparison"));
    w.member("lease", next.lease.id);
    w.member("criterion", next.lease.criterion);
    w.member("criterion_version", next.lease.criterion_version);
    w.member("slice", next.lease.slice);
    for (const auto* side : {&next.left, &next.right}) {
      w.key(side == &next.left ? "left" : "right");
      w.begin_object();
      w.member("candidate", side->candidate);
      w.key("body");
      w.value(side->body);
      w.key("material");
      w.begin_array();
      for (const auto& m : side->material) write_material(w, m);
      w.end_array();
      w.end_object();
    }
    w.member("fetched", next.fetched);
    w.member("from_peers", next.from_peers);
  }
  w.end_object();
  return w.take();
}

}  // namespace kestrabel::core::joining
