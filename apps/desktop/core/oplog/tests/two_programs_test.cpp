// Two programs recording answers into one decision of one file at the same
// time, each through the operation log: both succeed, or one gets the
// store's busy error after the 5,000 ms busy timeout; every answer that was
// acknowledged is in the file, and no answer is there in part.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestrabel/oplog/record.hpp"
#include "kestrabel/store/open.hpp"
#include "oplog_fixture.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::oplog {
namespace {

constexpr int kAnswers = 150;
constexpr int kBusyExit = 4;

// A child that waits for the start signal, then records kAnswers answers,
// writing "ok <event>" for each acknowledged one to `report`; on the busy
// error it writes "busy <milliseconds the call waited>" and exits kBusyExit.
pid_t recorder(const std::string& path, int program, int start, int report) {
  const pid_t child = fork();
  if (child != 0) return child;
  auto say = [report](const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(report, text.data(), text.size());
  };
  pollfd waiting{start, POLLIN, 0};
  poll(&waiting, 1, 30000);
  auto opened = store::open_workspace(path);
  if (!opened) {
    say("open " + opened.error().display());
    _exit(2);
  }
  store::Connection db = std::move(opened).value();
  for (int i = 0; i < kAnswers; ++i) {
    const std::string event = "ev-" + std::to_string(program) + "-" + std::to_string(i);
    const std::string left = "c-" + std::to_string(i % 4), right = "c-" + std::to_string((i + 1 + program) % 4);
    auto command = records::read_command_json(R"({"op":"record_preference","event":")" + event + R"(","left":")" +
                                              left + R"(","right":")" + right +
                                              R"(","outcome":{"kind":"tie"},"source":"USER","blind":false})");
    if (!command) _exit(3);
    const auto began = std::chrono::steady_clock::now();
    auto recorded = record_command(db, "dec-1", std::move(command).value());
    if (recorded.ok()) {
      say("ok " + event);
      continue;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    const store::SqliteError* sqlite = recorded.error().sqlite_error();
    if (sqlite != nullptr && (sqlite->code & 0xff) == 5) {  // SQLITE_BUSY
      say("busy " + std::to_string(waited));
      _exit(kBusyExit);
    }
    say("error " + recorded.error().display());
    _exit(3);
  }
  _exit(0);
}

TEST(TwoPrograms, RecordAnswersIntoOneDecisionAtOnce) {
  testing::TempFolder folder;
  const std::string path = folder.file("workspace.kesta");
  {
    store::Connection db;
    ASSERT_NO_FATAL_FAILURE(testing::open_desks(path, db, 4));
  }
  int start[2], report[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(report), 0);
  const std::vector<pid_t> children = {recorder(path, 1, start[0], report[1]), recorder(path, 2, start[0], report[1])};
  close(report[1]);
  ASSERT_EQ(write(start[1], "go", 2), 2);
  close(start[1]);
  std::string lines;
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<std::size_t>(got));
  close(report[0]);
  close(start[0]);
  int busy = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kBusyExit) {
      ++busy;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << lines;
    }
  }
  EXPECT_LE(busy, 1) << lines;

  std::set<std::string> acknowledged;
  std::istringstream in(lines);
  for (std::string word, rest; in >> word && std::getline(in, rest);) {
    rest.erase(0, 1);
    if (word == "ok") {
      acknowledged.insert(rest);
    } else {
      ASSERT_EQ(word, "busy") << rest;
      EXPECT_GE(std::stoll(rest), 4900) << "the busy error came before the busy timeout";
    }
  }
  if (busy == 0) {
    EXPECT_EQ(acknowledged.size(), 2u * kAnswers);
  }

  auto opened = store::open_workspace(path);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  store::Connection db = std::move(opened).value();
  ASSERT_EQ(::kestrabel::testing::integrity(db), "ok");
  for (const auto& event : acknowledged) {
    EXPECT_EQ(testing::count_of(db, "SELECT COUNT(*) FROM preference_events WHERE id = '" + event + "'"), 1) << event;
  }
  // Nothing but the acknowledged answers, each with its one log row and inverse.
  EXPECT_EQ(testing::count_of(db, "SELECT COUNT(*) FROM preference_events"), static_cast<std::int64_t>(acknowledged.size()));
  EXPECT_EQ(testing::count_of(db, "SELECT COUNT(*) FROM command_log WHERE json_extract(command_json, '$.op') ="
                         " 'record_preference' AND state = 'applied' AND inverse_json = json_object('op',"
                         " 'retire_event', 'event', json_extract(command_json, '$.event'), 'reason', 'UNDONE')"),
            static_cast<std::int64_t>(acknowledged.size()));
}

}  // namespace
}  // namespace kestrabel::oplog
