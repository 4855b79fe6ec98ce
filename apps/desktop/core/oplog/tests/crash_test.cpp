/*
 * Kills a recording process at random moments and checks that the workspace it leaves behind holds
 * no half-written step. In each of twenty rounds the parent forks a child that records commands
 * into one shared file, kills it after a short pause, reopens the file and runs an integrity check
 * and a set of counting queries. The file carries over between rounds, so later children write
 * onto what earlier kills left. The parent must hold no open connection when it forks.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "kestrabel/oplog/record.hpp"
#include "kestrabel/store/open.hpp"
#include "oplog_fixture.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::oplog {
namespace {

// Records candidates, a fact on each and an answer between neighbours until
// it is killed. Runs in a child process: no test macros here.
[[noreturn]] void record_until_killed(const std::string& path, int round) {
  auto opened = store::open_workspace(path);
  // _exit ends the child at once, without running exit handlers or flushing stdio buffers
  // inherited from the parent. Codes 2 and 3 tell a failed open from a failed command, and each of
  // them, like the 0 at the end, makes the parent's WIFSIGNALED check fail.
  if (!opened) _exit(2);
  store::Connection db = std::move(opened).value();
  // Empty on the first pass, which therefore records two steps instead of three. Later passes tie
  // neighbours, for example c-4-0 with c-4-1 under the event ev-c-4-1.
  std::string previous;
  for (int i = 0; i < 100000; ++i) {
    // The round is part of the id because the file still holds the candidates of earlier rounds.
    const std::string id = "c-" + std::to_string(round) + "-" + std::to_string(i);
    const std::string steps[] = {
        R"({"op":"add_candidate","candidate":")" + id + R"(","title":"T"})",
        R"({"op":"set_attribute","candidate":")" + id +
            R"(","key":"k","value":{"value":{"type":"number","value":1.5},"source":"USER","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null}})",
        previous.empty() ? std::string()
                         : R"({"op":"record_preference","event":"ev-)" + id + R"(","left":")" + previous +
                               R"(","right":")" + id + R"(","outcome":{"kind":"tie"},"source":"USER","blind":false})",
    };
    // The steps are separate commands, so a kill between two of them may leave a candidate without
    // a fact. The rules allow that, since they judge each step by itself.
    for (const auto& step : steps) {
      if (step.empty()) continue;
      auto command = records::read_command_json(step);
      if (!command || !record_command(db, "dec-1", std::move(command).value()).ok()) _exit(3);
    }
    previous = id;
  }
  _exit(0);
}

// Rows of a query that break the rule that a logged step is wholly there or
// wholly absent; "0" when none do.
const char* const kWholeSteps[] = {
    // Every candidate was logged, with its inverse, and every logged addition exists.
    "SELECT COUNT(*) FROM candidates c WHERE NOT EXISTS (SELECT 1 FROM command_log l WHERE"
    " json_extract(l.command_json, '$.op') = 'add_candidate' AND json_extract(l.command_json, '$.candidate') = c.id"
    " AND l.inverse_json = json_object('op', 'remove_candidate', 'candidate', c.id))",
    "SELECT COUNT(*) FROM command_log l WHERE json_extract(l.command_json, '$.op') = 'add_candidate' AND NOT EXISTS"
    " (SELECT 1 FROM candidates c WHERE c.id = json_extract(l.command_json, '$.candidate'))",
    // Every fact was logged with its inverse, and every logged fact exists.
    "SELECT COUNT(*) FROM attribute_values a WHERE NOT EXISTS (SELECT 1 FROM command_log l WHERE"
    " json_extract(l.command_json, '$.op') = 'set_attribute' AND json_extract(l.command_json, '$.candidate') ="
    " a.candidate_id AND l.inverse_json = json_object('op', 'remove_attribute', 'candidate', a.candidate_id, 'key',"
    " 'k'))",
    "SELECT COUNT(*) FROM command_log l WHERE json_extract(l.command_json, '$.op') = 'set_attribute' AND NOT EXISTS"
    " (SELECT 1 FROM attribute_values a WHERE a.candidate_id = json_extract(l.command_json, '$.candidate'))",
    // Every answer was logged with its inverse, and every logged answer exists.
    "SELECT COUNT(*) FROM preference_events e WHERE NOT EXISTS (SELECT 1 FROM command_log l WHERE"
    " json_extract(l.command_json, '$.op') = 'record_preference' AND json_extract(l.command_json, '$.event') = e.id"
    " AND l.inverse_json = json_object('op', 'retire_event', 'event', e.id, 'reason', 'UNDONE'))",
    "SELECT COUNT(*) FROM command_log l WHERE json_extract(l.command_json, '$.op') = 'record_preference' AND NOT"
    " EXISTS (SELECT 1 FROM preference_events e WHERE e.id = json_extract(l.command_json, '$.event'))",
    // A candidate's first status row comes with it.
    "SELECT COUNT(*) FROM candidates c WHERE NOT EXISTS (SELECT 1 FROM status_history s WHERE s.candidate_id = c.id)",
};

TEST(CrashTest, KilledRecorderLeavesOnlyWholeSteps) {
  testing::TempFolder folder;
  const std::string path = folder.file("workspace.kesta");
  {
    // The inner scope ends this connection before the first fork, because an SQLite connection
    // must not be carried into a child process.
    store::Connection db;
    ASSERT_NO_FATAL_FAILURE(testing::open_desks(path, db));
  }
  // The fixed seed repeats the sequence of pauses, 1 to 60 ms each, but not the exact instruction
  // at which a kill lands.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> pause_us(1000, 60000);
  std::int64_t logged = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) record_until_killed(path, round);
    usleep(static_cast<useconds_t>(pause_us(random)));
    // SIGKILL cannot be caught, so the child gets no chance to finish or roll back. Waiting for it
    // before reopening makes sure that it is gone and its file locks are released.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder stopped by itself: " << status;

    auto opened = store::open_workspace(path);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    store::Connection db = std::move(opened).value();
    ASSERT_EQ(::kestrabel::testing::integrity(db), "ok");
    // Each rule counts offending rows. A candidate stored without its log entry would make the
    // first query return 1, and the failure then prints that query.
    for (const char* rule : kWholeSteps) {
      auto check = db.prepare(rule);
      ASSERT_TRUE(check.ok()) << check.error().message;
      ASSERT_TRUE(check->step().value());
      EXPECT_EQ(check->integer(0).value(), 0) << rule;
    }
    auto count = db.prepare("SELECT COUNT(*) FROM command_log");
    ASSERT_TRUE(count.ok() && count->step().value());
    // Entries counted in an earlier round must survive later kills, so the total may stay the same
    // or grow but not shrink.
    EXPECT_GE(count->integer(0).value(), logged);
    logged = count->integer(0).value();
  }
  // Guards against an empty pass: with nothing logged, the rules that start from the log would all
  // count zero.
  EXPECT_GT(logged, 0);
}

}  // namespace
}  // namespace kestrabel::oplog
