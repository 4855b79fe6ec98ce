/*
 * Each test calls commands by name with JSON arguments through the dispatcher and compares the
 * answer, often down to the full error text. Where the built-in commands cannot show a behaviour,
 * a test adds its own row: a name, a Runs value and a handler that takes the app states and the
 * arguments. Those handlers report the thread they run on, throw inside or outside the workspace
 * lock, or look up a state by type. The lock they take through AppStates is the one read back
 * through workspace_, so a throw in a handler can be checked from the test body.
 */
#include "kestrabel/core/dispatcher.hpp"

#include <stdexcept>
#include <thread>

#include "core_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

using DispatcherTest = CoreTest;

// The texts are compared whole, so a changed word or backtick fails. With `{}` both decision and
// name are absent, yet only decision is reported; name is reported once decision is given.
TEST_F(DispatcherTest, ArgumentRejectionsNameTheFirstBadKey) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // A null is a wrong type, not a missing key, so the second row expects another text than the
  // first. Keys match by exact spelling: `in_place` leaves `inPlace` missing. In the last row the
  // entry `["A","a",1.0]` has 3 of the 4 elements a side needs.
  const Case cases[] = {
      {"rename_decision", "{}",
       "invalid args `decision` for command `rename_decision`: command rename_decision missing required key decision"},
      {"rename_decision", R"({"decision":null,"name":"x"})",
       "invalid args `decision` for command `rename_decision`: invalid type: null, expected a string"},
      {"rename_decision", R"({"decision":"d"})",
       "invalid args `name` for command `rename_decision`: command rename_decision missing required key name"},
      {"record_choice", R"({"decision":"d","left":"a","right":"b","blind":false,"in_place":true})",
       "invalid args `inPlace` for command `record_choice`: command record_choice missing required key inPlace"},
      {"record_choice", R"({"decision":"d","left":"a","right":"b","blind":"no","inPlace":true})",
       "invalid args `blind` for command `record_choice`: invalid type: string \"no\", expected a boolean"},
      {"set_candidate_status", R"({"decision":"d","candidate":"c","status":"inbox"})",
       "invalid args `status` for command `set_candidate_status`: unknown variant `inbox`, expected `INBOX` or "
       "`CONSIDERING`"},
      {"set_pairing", R"({"decision":"d","pairing":["by_colour"]})",
       "invalid args `pairing` for command `set_pairing`: unknown variant `by_colour`, expected one of `by_name`, "
       "`by_kind`, `by_index`"},
      {"set_card_keys", R"({"decision":"d","keys":"colour"})",
       "invalid args `keys` for command `set_card_keys`: invalid type: string \"colour\", expected a sequence"},
      {"record_choice",
       R"({"decision":"d","left":"a","right":"b","blind":false,"inPlace":false,"sides":[["A","a",1.0]]})",
       "invalid args `sides` for command `record_choice`: invalid length 3, expected struct SideViewing with 4 "
       "elements"},
  };
  // EXPECT does not stop the loop, so the command and arguments are streamed to show which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.command << " " << c.args;
}

TEST_F(DispatcherTest, NamesMatchWholeAndExactly) {
  // Near misses of real names: a capital, a trailing space, a shared beginning and a lost final s.
  // An unknown name gives no value at all, which differs from an answer that carries an error.
  for (const char* name : {"Decision_view", "decision_view ", "decision", "list_decision", "", "x"}) {
    EXPECT_FALSE(dispatcher_->invoke(name, json::Value(json::Object{})).has_value()) << name;
  }
  // The same empty arguments give a value under an exact name, so the refusals above come from the
  // names.
  EXPECT_TRUE(dispatcher_->invoke("list_decisions", json::Value(json::Object{})).has_value());
  // The page never sends these three; they are served all the same.
  for (const char* name : {"set_dimensions", "retire_event", "historical_conflicts"}) {
    // find only looks the row up, so no handler runs and no arguments are needed.
    EXPECT_NE(dispatcher_->find(name), nullptr) << name;
  }
}

TEST_F(DispatcherTest, UnreadKeysAreIgnoredAndAMissingOptionalIsNull) {
  std::string d = decision();
  // A criterion is set first, so the null read after the next call shows that it was cleared and
  // not merely never set.
  ok("set_criterion", R"({"decision":")" + d + R"(","criterion":"Which is calmer?"})");
  json::Value view = ok("set_criterion", R"({"decision":")" + d + R"(","unused":[1,2]})");
  // The key is still present in the view and holds null; find is dereferenced here, so an absent
  // key would break the test.
  EXPECT_TRUE(view.find("criterion")->is_null());
  EXPECT_EQ(view.find("criterion_version")->as_unsigned(), 3u);
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromAWorkerThread) {
  auto caller = std::this_thread::get_id();
  // The caller's thread id is captured by value, and the handler compares it with its own. Run on
  // the calling thread, it would answer false.
  dispatcher_->add({CommandRow{"slow_echo", Runs::task_pool, [caller](AppStates&, const Args& a) {
                                 auto text = a.text("text");
                                 // The accessor's error is passed on unchanged; the second call
                                 // below expects that text with this row's own name in it.
                                 if (!text) return Answer::error(text.error());
                                 bool elsewhere = std::this_thread::get_id() != caller;
                                 return Answer::value(elsewhere ? "true" : "false");
                               }}});
  EXPECT_EQ(call("slow_echo", R"({"text":"hi"})"), Answer::value("true"));
  EXPECT_EQ(call("slow_echo", "{}").text,
            "invalid args `text` for command `slow_echo`: command slow_echo missing required key text");
}

TEST_F(DispatcherTest, AFailureInsideTheLockPoisonsItForEveryLaterLockTaker) {
  // The decision has to exist before the lock is poisoned, because create_decision fails
  // afterwards.
  std::string d = decision();
  dispatcher_->add({CommandRow{"fail_inside", Runs::task, [](AppStates& s, const Args&) -> Answer {
                                 // held is still alive when the exception leaves the handler, so
                                 // the lock is released by unwinding. That is the difference from
                                 // the next test.
                                 auto held = s.workspace->lock();
                                 if (held.ok()) throw std::runtime_error("broken");
                                 return Answer::null();
                               }}});
  // The exception does not reach the test; it comes back as an answer that is not ok.
  EXPECT_FALSE(call("fail_inside").ok);
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(err("decision_view", R"({"decision":")" + d + R"("})"), poisoned);
  EXPECT_EQ(err("list_decisions"), poisoned);
  EXPECT_EQ(err("create_decision", R"({"name":"x"})"), poisoned);
  EXPECT_EQ(err("add_candidate", R"({"decision":")" + d + R"(","title":"x"})"), poisoned);
  // No candidates a and b were made. The poisoned text is still expected, so the lock has to be
  // tried before the ids are looked up.
  EXPECT_EQ(err("record_choice", R"({"decision":")" + d + R"(","left":"a","right":"b","blind":false,"inPlace":false})"),
            poisoned);
  EXPECT_EQ(err("undo_last", R"({"decision":")" + d + R"("})"), poisoned);
  // Commands that take no lock keep working.
  EXPECT_EQ(call("app_version"), Answer::value("\"1.0.3\""));
  EXPECT_TRUE(call("remember_folder", R"({"path":"/"})").ok);
  EXPECT_TRUE(workspace_->poisoned());
}

TEST_F(DispatcherTest, AFailureOutsideTheLockPoisonsNothing) {
  dispatcher_->add({CommandRow{"fail_outside", Runs::main, [](AppStates& s, const Args&) -> Answer {
                                 { auto held = s.workspace->lock(); }
                                 // The inner braces have already ended held's life, so the lock
                                 // was released normally before this throw.
                                 throw std::runtime_error("broken");
                               }}});
  // The call fails just as it does for a throw inside the lock; only the poisoning differs.
  EXPECT_FALSE(call("fail_outside").ok);
  EXPECT_FALSE(workspace_->poisoned());
  EXPECT_TRUE(call("list_decisions").ok);
}

}  // namespace
}  // namespace kestrabel::core::testing

namespace kestrabel::core::testing {
namespace {

// States are looked up by type, so this type, private to the file, cannot be mistaken for another
// registered state.
struct Named {
  std::string name;
};

TEST_F(DispatcherTest, OtherStatesAreFoundByTheirType) {
  Named named{"Study"};
  dispatcher_->states().manage(named);
  dispatcher_->add({CommandRow{"this_instance", Runs::main, [](AppStates& s, const Args& a) {
                                 Named* n = s.state<Named>();
                                 // A lookup that finds nothing gives null, so this check must come
                                 // before n is used.
                                 if (n == nullptr) return Answer::error(unregistered_state("named", a.command()));
                                 // The answer is JSON text, so the quotes are added by hand; this
                                 // works because the name has no character that needs escaping.
                                 return Answer::value("\"" + n->name + "\"");
                               }}});
  EXPECT_EQ(call("this_instance"), Answer::value("\"Study\""));
  // Having a Named registered does not satisfy a request for another type.
  EXPECT_EQ(dispatcher_->states().state<RecordingLauncher>(), nullptr);
}

}  // namespace
}  // namespace kestrabel::core::testing
