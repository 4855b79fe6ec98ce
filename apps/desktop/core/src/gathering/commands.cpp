/*
 * Answers the commands that show a decision's gathering and change which machines it waits for.
 * Handlers check their arguments, find the shared GatheredState, make their change and answer with
 * a fresh view of the gathering. The maps in that state have separate locks, taken here one after
 * another and not nested. A lock that throws PoisonedLock becomes an error where the gathering is
 * needed and is passed over where the answer can do without it.
 */
#include "kestrabel/core/gathering/commands.hpp"

#include <mutex>

#include "kestrabel/core/gathering/gathering_round.hpp"
#include "kestrabel/core/gathering/gathered_state.hpp"

namespace kestrabel::core::gathering {

namespace {

namespace net = network::gathering;

constexpr std::string_view POISONED = "poisoned lock: another task failed inside";

// Whether this machine has joined the decision on another host.
bool joined_elsewhere(GatheredState& gathered, const std::string& decision) {
  try {
    std::lock_guard hold(gathered.joined_lock);
    return gathered.joined_sessions.contains(decision);
  } catch (const network::PoisonedLock&) {
    // An unreadable session table counts as not joined, so the view can still be built.
    return false;
  }
}

// Runs `change` on the decision's gathering (made when missing) under the
// gathering lock, then answers the view.
template <class F>
Answer with_gathering(GatheredState& gathered, const std::string& decision, bool elsewhere, F change) {
  // Declared outside the try so that the view is written as JSON after the lock is released.
  net::CorpusView view;
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    // The index makes an empty gathering for an unknown decision, so even a plain corpus_view
    // leaves an entry behind.
    net::GatheringState& g = gathered.gatherings[decision];
    // Runs with gatherings_lock held, so `change` must not call anything that takes it again, such
    // as update_gathering.
    change(g);
    view = net::build_corpus_view(g, elsewhere);
  } catch (const network::PoisonedLock&) {
    return Answer::error(std::string(POISONED));
  }
  return Answer::value(net::write_corpus_view(view));
}

Result<GatheredState*> gathered_of(AppStates& states, const Args& args) {
  GatheredState* gathered = states.state<GatheredState>();
  // Reported with the command's name; a successful result is a non-null pointer, which the
  // handlers dereference freely.
  if (gathered == nullptr) return fail(unregistered_state("state", args.command()));
  return gathered;
}

Answer corpus_view(AppStates& states, const Args& args) {
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  auto gathered = gathered_of(states, args);
  if (!gathered) return Answer::error(gathered.error());
  const bool elsewhere = joined_elsewhere(**gathered, *decision);
  return with_gathering(**gathered, *decision, elsewhere, [](net::GatheringState&) {});
}

Answer expect_machine(AppStates& states, const Args& args) {
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  auto name = args.text("name");  // used as it comes: not trimmed, may be empty
  if (!name) return Answer::error(name.error());
  auto gathered = gathered_of(states, args);
  if (!gathered) return Answer::error(gathered.error());
  const bool elsewhere = joined_elsewhere(**gathered, *decision);
  return with_gathering(**gathered, *decision, elsewhere,
                        [&](net::GatheringState& g) { net::expect_promise(g, *name); });
}

// Stops waiting for a machine in three steps: drop it from the awaited ones, note its id as
// released, then hash whatever was waiting on it. The view is built last so that it shows the
// outcome.
Answer forget_machine(AppStates& states, const Args& args) {
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  auto id = args.text("id");
  if (!id) return Answer::error(id.error());
  auto found = gathered_of(states, args);
  if (!found) return Answer::error(found.error());
  GatheredState& gathered = **found;
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    // Has to come before the catch-up, which finds no sizes while this machine is still awaited.
    net::stop_awaiting_machine(gathered.gatherings[*decision], *id);
  } catch (const network::PoisonedLock&) {
    return Answer::error(std::string(POISONED));
  }
  try {
    std::lock_guard hold(gathered.machines_lock);
    // note_joined_machine takes the id out again if the machine joins after all.
    gathered.machines[*decision].insert(*id);
  } catch (const network::PoisonedLock&) {
    // The id is not recorded as released; the let-go stands.
  }
  // This machine's own folders that waited for their sizes are hashed now,
  // if no expected machine is still missing.
  auto caught_up = run_blocking(states, "catching up this machine's folders", [&] {
    update_gathering(gathered, *decision);
    return true;
  });
  // The machine stays let go even when the catch-up fails; only the view is withheld.
  if (!caught_up) return Answer::error(caught_up.error());
  const bool elsewhere = joined_elsewhere(gathered, *decision);
  return with_gathering(gathered, *decision, elsewhere, [](net::GatheringState&) {});
}

}  // namespace

// forget_machine runs as a task because it may hash whole folders; the other two only do short
// work under locks.
std::vector<CommandRow> gathering_rows() {
  std::vector<CommandRow> rows{
      CommandRow{"corpus_view", Runs::main, corpus_view},
      CommandRow{"expect_machine", Runs::main, expect_machine},
      CommandRow{"forget_machine", Runs::task, forget_machine},
  };
  for (auto& r : folder_rows()) rows.push_back(std::move(r));
  return rows;
}

}  // namespace kestrabel::core::gathering
