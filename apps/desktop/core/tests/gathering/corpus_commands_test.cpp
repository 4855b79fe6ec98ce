/*
 * Checks the commands that view a decision's gathering, promise a machine and let one go, called
 * by name through a dispatcher. They share one GatheredState, where gatherings and released ids
 * are kept by decision, and the tests read it directly to see side effects. A task that fails
 * while holding the gatherings lock makes all three commands answer with an error from then on.
 */
#include "kestrabel/core/gathering/commands.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "kestrabel/core/gathering/gathered_state.hpp"

namespace kestrabel::core::gathering {
namespace {

// Compared as whole text, so it also fixes the order of the keys.
constexpr std::string_view EMPTY =
    R"({"collapsed":{"machines":0,"files":0,"distinct":0,"duplicates":0,"bytes_saved":0},)"
    R"("contributions":[],"awaiting":[],"blobs":[],"unshared":[],"elsewhere":false})";

// Only the gathered state is managed here: these commands need no named installation.
struct CorpusCommands : ::testing::Test {
  GatheredState gathered;
  Dispatcher dispatcher{AppStates{}};
  CorpusCommands() {
    dispatcher.states().manage(gathered);
    dispatcher.add(gathering_rows());
  }
  Answer run(std::string_view command, json::Object args) { return *dispatcher.invoke(command, json::Value(std::move(args))); }
};

TEST_F(CorpusCommands, AnUnknownDecisionAnswersAnEmptyViewAndKeepsAGathering) {
  const Answer a = run("corpus_view", {{"decision", "dec-new"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, EMPTY);
  // Viewing is not a pure read: it leaves a gathering behind for the decision.
  EXPECT_TRUE(gathered.gatherings.contains("dec-new"));
  EXPECT_FALSE(run("corpus_view", {}).ok);

  // Joined elsewhere shows in the view.
  gathered.joined_sessions["dec-new"] = nullptr;
  // The key alone counts as joined elsewhere; the session stored under it is null.
  EXPECT_NE(run("corpus_view", {{"decision", "dec-new"}}).text.find(R"("elsewhere":true)"), std::string::npos);
}

TEST_F(CorpusCommands, PromisesAreAwaitedUntilLetGo) {
  run("expect_machine", {{"decision", "d"}, {"name", "Sam"}});
  // The id is built from the name, so promising Sam again leaves a single entry.
  const Answer twice = run("expect_machine", {{"decision", "d"}, {"name", "Sam"}});
  EXPECT_NE(twice.text.find(R"("awaiting":[{"name":"Sam","id":"promised:Sam"}])"), std::string::npos) << twice.text;
  const Answer unnamed = run("expect_machine", {{"decision", "d"}, {"name", ""}});
  // An empty name is accepted and gets the id "promised:", which sorts before Sam's.
  EXPECT_NE(unnamed.text.find(R"("awaiting":[{"name":"","id":"promised:"},{"name":"Sam","id":"promised:Sam"}])"),
            std::string::npos)
      << unnamed.text;

  const Answer let_go = run("forget_machine", {{"decision", "d"}, {"id", "promised:Sam"}});
  ASSERT_TRUE(let_go.ok) << let_go.text;
  EXPECT_NE(let_go.text.find(R"("awaiting":[{"name":"","id":"promised:"}])"), std::string::npos) << let_go.text;
  // An id nobody expects is still recorded as released.
  run("forget_machine", {{"decision", "d"}, {"id", "nobody"}});
  // Released ids are a set for each decision. The unnamed promise is absent because it is still
  // awaited.
  EXPECT_EQ(gathered.machines.at("d"), (std::set<std::string>{"nobody", "promised:Sam"}));
}

TEST_F(CorpusCommands, APoisonedGatheringLockFailsTheCommands) {
  try {
    // The guard releases the lock while the exception unwinds, and the lock remembers that as a
    // failure.
    std::lock_guard hold(gathered.gatherings_lock);
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  for (const auto& [command, args] : std::vector<std::pair<std::string_view, json::Object>>{
           {"corpus_view", {{"decision", "d"}}},
           {"expect_machine", {{"decision", "d"}, {"name", "Sam"}}},
           {"forget_machine", {{"decision", "d"}, {"id", "x"}}},
       }) {
    const Answer a = run(command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.text, "poisoned lock: another task failed inside") << command;
  }
  // forget_machine failed before it recorded "x" as released.
  EXPECT_FALSE(gathered.machines.contains("d"));
}

}  // namespace
}  // namespace kestrabel::core::gathering
