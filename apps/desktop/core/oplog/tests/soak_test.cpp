// The crash soak: a child process records answers, undoes and redoes them in
// a loop until it is killed (SIGKILL) at a random moment; after every kill
// the file must pass integrity_check, open again, and hold every logged
// answer wholly (answer, log row, inverse, and a retirement exactly when the
// row is undone) or not at all.
//
// The test command runs a small number of kills; scripts/soak.sh sets
// KESTRABEL_SOAK_KILLS (1,000 there) and prints the counts.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kestrabel/oplog/record.hpp"
#include "kestrabel/oplog/undo.hpp"
#include "kestrabel/store/open.hpp"
#include "oplog_fixture.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::oplog {
namespace {

constexpr int kCandidates = 6;

// Records, undoes and redoes on dec-1 until killed. Runs in a child process:
// no test macros here.
[[noreturn]] void answer_undo_redo_until_killed(const std::string& path, unsigned seed) {
  auto opened = store::open_workspace(path);
  if (!opened) _exit(2);
  store::Connection db = std::move(opened).value();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> candidate(0, kCandidates - 1);
  std::uniform_int_distribution<int> step(0, 99);
  for (int i = 0; i < 1000000; ++i) {
    const int what = step(random);
    if (what < 60) {
      const int left = candidate(random);
      const int right = (left + 1 + candidate(random) % (kCandidates - 1)) % kCandidates;
      const std::string outcome =
          what < 20 ? R"({"kind":"tie"})" : R"({"kind":"preferred","candidate":"c-)" + std::to_string(left) + R"("})";
      auto command = records::read_command_json(R"({"op":"record_preference","event":"ev-)" + std::to_string(seed) +
                                                "-" + std::to_string(i) + R"(","left":"c-)" + std::to_string(left) +
                                                R"(","right":"c-)" + std::to_string(right) + R"(","outcome":)" +
                                                outcome + R"(,"source":"USER","blind":false})");
      if (!command || !record_command(db, "dec-1", std::move(command).value()).ok()) _exit(3);
    } else if (what < 85) {
      if (!undo_last_command(db, "dec-1").ok()) _exit(4);
    } else if (!redo_last_command(db, "dec-1").ok()) {
      _exit(5);
    }
  }
  _exit(0);
}

// Rows that break the rule that a logged answer is wholly there or wholly
// absent; each query counts them.
const char* const kWholeAnswers[] = {
    // Every answer has one log row that names it, with its inverse.
    "SELECT COUNT(*) FROM preference_events e WHERE (SELECT COUNT(*) FROM command_log l WHERE"
    " json_extract(l.command_json, '$.op') = 'record_preference' AND json_extract(l.command_json, '$.event') = e.id"
    " AND l.inverse_json = json_object('op', 'retire_event', 'event', e.id, 'reason', 'UNDONE')) != 1",
    // Every logged answer exists.
    "SELECT COUNT(*) FROM command_log l WHERE json_extract(l.command_json, '$.op') = 'record_preference' AND NOT"
    " EXISTS (SELECT 1 FROM preference_events e WHERE e.id = json_extract(l.command_json, '$.event'))",
    // An applied answer stands; an undone or discarded one is retired as undone.
    "SELECT COUNT(*) FROM command_log l WHERE json_extract(l.command_json, '$.op') = 'record_preference' AND"
    " (l.state = 'applied') = EXISTS (SELECT 1 FROM retired_events r WHERE r.event_id ="
    " json_extract(l.command_json, '$.event') AND r.reason = 'UNDONE')",
    "SELECT COUNT(*) FROM command_log WHERE state NOT IN ('applied', 'undone', 'discarded')",
    // Nothing retired without its log row saying so.
    "SELECT COUNT(*) FROM retired_events r WHERE NOT EXISTS (SELECT 1 FROM command_log l WHERE"
    " json_extract(l.command_json, '$.event') = r.event_id AND l.state IN ('undone', 'discarded'))",
    // Undone rows lie above every applied one: undo takes the newest, redo the oldest.
    "SELECT COUNT(*) FROM command_log u WHERE u.state = 'undone' AND EXISTS (SELECT 1 FROM command_log a WHERE"
    " a.state = 'applied' AND a.seq > u.seq AND json_extract(a.command_json, '$.op') = 'record_preference')",
};

struct SoakCounts {
  int kills = 0;
  int self_stopped = 0;
  int integrity_failures = 0;
  int partial_operations = 0;
  int open_failures = 0;
  std::int64_t steps = 0;  // log rows written or changed by the children, as far as the checks see
};

// A fresh file with dec-1 and its candidates, added through the log and
// marked as not undoable.
void make_workspace(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  store::Connection db;
  ASSERT_NO_FATAL_FAILURE(testing::open_desks(path, db, kCandidates));
  // Undo stops at the answers: the candidates stay.
  ASSERT_TRUE(db.execute_batch("UPDATE command_log SET inverse_json = NULL").ok());
}

SoakCounts soak(const std::string& path, int kills) {
  SoakCounts counts;
  std::mt19937 random(20261226);
  std::uniform_int_distribution<int> pause_us(500, 40000);
  std::int64_t seen = 0;
  for (int round = 0; round < kills; ++round) {
    // A new file now and then keeps the checks quick.
    if (round % 10 == 0) {
      make_workspace(path);
      seen = 0;
    }
    const pid_t child = fork();
    if (child < 0) break;
    if (child == 0) answer_undo_redo_until_killed(path, static_cast<unsigned>(round));
    usleep(static_cast<useconds_t>(pause_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ++counts.kills;
    if (!WIFSIGNALED(status)) ++counts.self_stopped;

    auto opened = store::open_workspace(path);
    if (!opened.ok()) {
      ++counts.open_failures;
      continue;
    }
    store::Connection db = std::move(opened).value();
    if (::kestrabel::testing::integrity(db) != "ok") ++counts.integrity_failures;
    // Each answer, undo and redo adds a log row or changes one's state.
    const std::int64_t now = testing::count_of(db, "SELECT COUNT(*) + SUM(state != 'applied') FROM command_log");
    counts.steps += now - seen;
    seen = now;
    for (const char* rule : kWholeAnswers) {
      if (testing::count_of(db, rule) != 0) {
        ++counts.partial_operations;
        ADD_FAILURE() << "round " << round << ": " << rule;
      }
    }
  }
  return counts;
}

TEST(CrashSoak, KilledWhileAnsweringUndoingAndRedoing) {
  int kills = 12;
  if (const char* wanted = std::getenv("KESTRABEL_SOAK_KILLS")) kills = std::atoi(wanted);
  testing::TempFolder folder;
  const SoakCounts counts = soak(folder.file("workspace.kesta"), kills);
  if (std::getenv("KESTRABEL_SOAK_KILLS") != nullptr) {
    std::printf("soak: %d kills, %d stopped by themselves, %d integrity failures, %d partly applied operations,"
                " %d files that failed to open; about %lld logged steps seen\n",
                counts.kills, counts.self_stopped, counts.integrity_failures, counts.partial_operations,
                counts.open_failures, static_cast<long long>(counts.steps));
  }
  EXPECT_EQ(counts.kills, kills);
  EXPECT_EQ(counts.self_stopped, 0);
  EXPECT_EQ(counts.integrity_failures, 0);
  EXPECT_EQ(counts.partial_operations, 0);
  EXPECT_EQ(counts.open_failures, 0);
}

}  // namespace
}  // namespace kestrabel::oplog
