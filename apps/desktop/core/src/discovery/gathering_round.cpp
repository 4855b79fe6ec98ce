/*
 * Surveys a local folder for one decision and feeds the result into that decision's gathering,
 * hashing only the files whose sizes the gathering asks for. add_local_folder records the listing
 * and, if the gathering already has sizes for this machine, hashes at once; otherwise it parks the
 * listing in waiting_folders. update_gathering later takes the parked listings of a decision and
 * hashes them once sizes exist. Both work on one GatheredState, whose collections each have their
 * own lock, and neither hashes while holding one.
 */
#include "kestrabel/core/discovery/gathering_round.hpp"

#include <mutex>
#include <thread>

#include "kestrabel/core/instance.hpp"
#include "kestrabel/ingest/survey.hpp"

namespace kestrabel::core::discovery {

namespace {

namespace gathering = network::gathering;
using hosting::GatheredState;

// Answered only when gatherings_lock is poisoned, since no view can be built without the
// gathering. In add_local_folder, poison on the joined, held or waiting lock is swallowed and the
// command goes on.
constexpr std::string_view POISONED = "poisoned lock: another task failed inside";

}  // namespace

std::size_t hashing_parallelism() {
  const unsigned n = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the number is unknown, so the result is
  // at least 1.
  return n == 0 ? 4 : n;
}

void record_held_files(GatheredState& gathered, const std::vector<network::Entry>& entries) {
  try {
    std::lock_guard hold(gathered.held_lock);
    for (const auto& e : entries) {
      // Entries without a hash are skipped. The map is keyed by hash, so of two files with equal
      // content the later one's path is kept.
      if (e.hash) gathered.held_files[*e.hash] = {e.path, static_cast<std::uint8_t>(e.kind)};
    }
  } catch (const network::PoisonedLock&) {
  }
}

void update_gathering(GatheredState& gathered, const std::string& decision) {
  std::map<std::string, network::Manifest> taken;
  gathering::SizeSet sizes;
  try {
    // gatherings_lock is taken before waiting_lock. Code that holds both must keep this order or
    // two threads can deadlock; add_local_folder takes them one after the other, never together.
    std::lock_guard hold(gathered.gatherings_lock);
    try {
      std::lock_guard waiting(gathered.waiting_lock);
      auto folders = gathered.waiting_folders.find(decision);
      if (folders == gathered.waiting_folders.end() || folders->second.empty()) return;
      const std::string machine = folders->second.begin()->second.machine.id;
      // The first listing's machine id fetches the sizes used for all the listings taken. Without
      // sizes the listings stay parked for a later call.
      auto given = gathering::sizes_for_machine(gathered.gatherings[decision], machine);
      if (!given) return;
      sizes = std::move(*given);
      // Leaves an empty map under the decision, so a second call does not hash the same folders
      // again. The test above therefore checks for an empty map as well as an absent one.
      taken = std::exchange(folders->second, {});
    } catch (const network::PoisonedLock&) {
      return;
    }
  } catch (const network::PoisonedLock&) {
    return;
  }
  for (auto& [root, listing] : taken) {
    network::Manifest survey = ingest::hash_entries_of_sizes(listing, sizes, hashing_parallelism());
    record_held_files(gathered, survey.entries);
    try {
      std::lock_guard hold(gathered.gatherings_lock);
      (void)gathering::record_survey(gathered.gatherings[decision], std::move(survey));
    } catch (const network::PoisonedLock&) {
      // This folder is dropped; the next is handled.
    }
  }
}

namespace {

Answer add_local_folder(AppStates& states, const Args& args) {
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  auto path = args.text("path");
  if (!path) return Answer::error(path.error());
  auto recursive = args.boolean("recursive");
  if (!recursive) return Answer::error(recursive.error());
  GatheredState* gathered = states.state<GatheredState>();
  if (gathered == nullptr) return Answer::error(unregistered_state("state", args.command()));
  Named* named = states.state<Named>();
  if (named == nullptr) return Answer::error(unregistered_state("instance", args.command()));

  const network::Instance machine = current_instance(*named);
  if (machine.name.empty()) return Answer::error("this installation needs a name, so a file can be traced back to it");
  bool joined = false;
  try {
    std::lock_guard hold(gathered->joined_lock);
    joined = gathered->joined_sessions.contains(*decision);
  } catch (const network::PoisonedLock&) {
  }
  if (joined) {
    // The way through a host this machine has joined is not built yet.
    return Answer::error("this computer has joined that decision on another host, and contributing a folder there is not possible yet");
  }

  auto listing = run_blocking(states, "the survey", [&] { return ingest::survey_folder(*path, machine, *recursive); });
  if (!listing) return Answer::error(listing.error());
  std::optional<gathering::SizeSet> sizes;
  try {
    std::lock_guard hold(gathered->gatherings_lock);
    auto& g = gathered->gatherings[*decision];
    // Recorded before the sizes are asked for, so sizes_for_machine sees a gathering that already
    // includes this folder.
    gathering::record_listing(g, *listing);
    sizes = gathering::sizes_for_machine(g, machine.id);
  } catch (const network::PoisonedLock&) {
    return Answer::error(std::string(POISONED));
  }
  if (sizes) {
    auto survey = run_blocking(states, "the hashing",
                               [&] { return ingest::hash_entries_of_sizes(*listing, *sizes, hashing_parallelism()); });
    if (!survey) return Answer::error(survey.error());
    record_held_files(*gathered, survey->entries);
    try {
      std::lock_guard hold(gathered->gatherings_lock);
      // Looked up again, because the earlier reference was only usable under the hold that ended
      // before the hashing.
      auto& g = gathered->gatherings[*decision];
      (void)gathering::record_survey(g, std::move(*survey));
      return Answer::value(gathering::write_corpus_view(gathering::build_corpus_view(g, false)));
    } catch (const network::PoisonedLock&) {
      return Answer::error(std::string(POISONED));
    }
  }
  try {
    std::lock_guard hold(gathered->waiting_lock);
    // Keyed by root, so adding the same folder again replaces its parked listing instead of
    // queuing it twice.
    gathered->waiting_folders[*decision].insert_or_assign(listing->root, *listing);
  } catch (const network::PoisonedLock&) {
    // The folder is not kept waiting; the view is answered.
  }
  try {
    std::lock_guard hold(gathered->gatherings_lock);
    return Answer::value(
        gathering::write_corpus_view(gathering::build_corpus_view(gathered->gatherings[*decision], false)));
  } catch (const network::PoisonedLock&) {
    return Answer::error(std::string(POISONED));
  }
}

}  // namespace

// Run as a task: on the main path the survey and hashing would hold the dispatcher's one-at-a-time
// lock until they ended.
std::vector<CommandRow> folder_rows() { return {CommandRow{"add_local_folder", Runs::task, add_local_folder}}; }

}  // namespace kestrabel::core::discovery
