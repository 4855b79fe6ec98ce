/*
 * Answers, on the host, what other machines ask about a decision's gathering. A machine sends a
 * folder as Listing, polls with Hashing until the sizes to read are settled, and sends the hashed
 * result as Surveyed; WhoHas and Peer then ask who holds some content and for the content itself.
 * The three survey asks are refused unless the connection's machine id matches the one inside the
 * ask. Shared state sits behind separate locks, taken in turn, and a poisoned one ends in a
 * refusal.
 */
#include "kestrabel/core/gathering/corpus_service.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "kestrabel/core/gathering/gathering_round.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/network/base64.hpp"

namespace kestrabel::core::gathering {

namespace {

namespace net = network::gathering;
using network::Reply;

const std::string NOT_THEIRS = "that is another computer's survey, and this connection is not theirs";
const std::string CANNOT_READ = "this host cannot read its own corpus just now";
const std::string NOT_HELD = "this machine does not hold that content";
const std::string MOVED = "that file has moved or changed since it was surveyed";

Reply refused(std::string because) { return Reply{Reply::Refused{std::move(because)}}; }

// Admits the manifest's folder for its machine, or refuses.
std::optional<Reply> admit_surveyed_folder(GatheredState& gathered, const std::string& decision,
                                           const network::Manifest& manifest, const std::optional<std::string>& machine) {
  // A connection without a machine id is refused as well, not only one with a different id.
  if (!machine || *machine != manifest.machine.id) return refused(NOT_THEIRS);
  try {
    std::lock_guard hold(gathered.registry_lock);
    auto& folders = gathered.surveyed_folders[decision][manifest.machine.id];
    const bool known = std::any_of(folders.begin(), folders.end(),
                                   [&](const std::string& f) { return net::same_folder(f, manifest.root); });
    // Tested before the limit, so a machine already at its limit can still send its known folders
    // again, and the Surveyed that follows a Listing passes.
    if (known) return std::nullopt;
    if (folders.size() >= MAX_FOLDERS_PER_MACHINE) {
      return refused("this host takes at most " + std::to_string(MAX_FOLDERS_PER_MACHINE) + " folders from one computer");
    }
    // The count and the insertion share one hold of the lock, so two asks at once cannot both take
    // the last place.
    folders.push_back(manifest.root);
    return std::nullopt;
  } catch (const network::PoisonedLock&) {
    return refused(CANNOT_READ);
  }
}

Reply answer_hashing(net::GatheringState& g, const std::string& machine) {
  // No sizes means that some machine is still awaited. The Wait answer then names them, as in
  // "still hearing what desk, laptop holds".
  if (auto sizes = net::sizes_for_machine(g, machine)) return Reply{Reply::Hashing{*sizes}};
  std::string names;
  for (const auto& m : net::awaiting_machines(g)) names += (names.empty() ? "" : ", ") + m.name;
  return Reply{Reply::Wait{"still hearing what " + names + " holds"}};
}

template <class F>
Reply with_gathering(GatheredState& gathered, const std::string& decision, F body) {
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    return body(gathered.gatherings[decision]);
  } catch (const network::PoisonedLock&) {
    return refused(CANNOT_READ);
  }
}

// Gives out a file's content only if the decision's gathering knows the hash and this machine has
// a path for it. After a poisoned lock its half of the test stays unmet, so the answer is
// NOT_HELD.
Reply peer(GatheredState& gathered, const network::Ask::Peer& ask) {
  bool in_gathering = false;
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    // Looks up with find, so that asking about an unknown decision does not create a gathering.
    auto g = gathered.gatherings.find(ask.decision);
    in_gathering = g != gathered.gatherings.end() && g->second.blobs.contains(ask.hash);
  } catch (const network::PoisonedLock&) {
  }
  std::optional<std::string> path;
  try {
    std::lock_guard hold(gathered.held_lock);
    if (auto found = gathered.held_files.find(ask.hash); found != gathered.held_files.end()) path = found->second.first;
  } catch (const network::PoisonedLock&) {
  }
  if (!path || !in_gathering) return refused(NOT_HELD);
  // The path was noted at survey time, so the file is checked against the hash again now. This
  // runs with no lock held, since reading may be slow; every failure, the size cap included,
  // answers MOVED.
  auto content = ingest::check_file_hash(*path, ask.hash, PEER_FILE_CAP);
  if (!content) return refused(MOVED);
  return Reply{Reply::Blob{ask.hash, network::encode_base64(*content)}};
}

}  // namespace

// Returns a Reply for the five kinds handled here and hands any other ask back unchanged for the
// caller to deal with.
std::variant<Reply, network::Ask> serve_corpus_ask(GatheredState& gathered, network::Ask ask,
                                                    const std::optional<std::string>& machine) {
  if (auto* a = std::get_if<network::Ask::Listing>(&ask.value)) {
    if (auto refusal = admit_surveyed_folder(gathered, a->decision, a->manifest, machine)) return *refusal;
    // Copied first, because the manifest is moved into the gathering before answer_hashing needs
    // the id.
    const std::string id = a->manifest.machine.id;
    Reply reply = with_gathering(gathered, a->decision, [&](net::GatheringState& g) {
      net::record_listing(g, std::move(a->manifest));
      return answer_hashing(g, id);
    });
    // This host's own waiting folders are hashed before the answer leaves.
    update_gathering(gathered, a->decision);
    return reply;
  }
  if (auto* a = std::get_if<network::Ask::Hashing>(&ask.value)) {
    if (!machine || *machine != a->machine.id) return refused(NOT_THEIRS);
    return with_gathering(gathered, a->decision,
                          [&](net::GatheringState& g) { return answer_hashing(g, a->machine.id); });
  }
  if (auto* a = std::get_if<network::Ask::Surveyed>(&ask.value)) {
    if (auto refusal = admit_surveyed_folder(gathered, a->decision, a->manifest, machine)) return *refusal;
    return with_gathering(gathered, a->decision, [&](net::GatheringState& g) {
      return Reply{Reply::Gathered{net::record_survey(g, std::move(a->manifest))}};
    });
  }
  if (auto* a = std::get_if<network::Ask::WhoHas>(&ask.value)) {
    return with_gathering(gathered, a->decision, [&](net::GatheringState& g) {
      // One Instance per machine id, the last sighting's; by name, then id.
      std::map<std::string, network::Instance> by_id;
      // An unknown hash is not refused; it answers Held with no machines.
      if (auto row = g.blobs.find(a->hash); row != g.blobs.end()) {
        // A machine that has the content in several places is listed once, because a later
        // sighting overwrites the earlier one.
        for (const auto& seen : row->second.seen) by_id[seen.machine.id] = seen.machine;
      }
      std::vector<network::Instance> machines;
      for (auto& [id, instance] : by_id) machines.push_back(std::move(instance));
      std::sort(machines.begin(), machines.end(), [](const network::Instance& x, const network::Instance& y) {
        return x.name != y.name ? x.name < y.name : x.id < y.id;
      });
      return Reply{Reply::Held{a->hash, std::move(machines)}};
    });
  }
  if (auto* a = std::get_if<network::Ask::Peer>(&ask.value)) return peer(gathered, *a);
  return ask;
}

}  // namespace kestrabel::core::gathering
