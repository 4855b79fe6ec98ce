// A kestrabel-invoke child for the kill tests: lines in and out through
// pipes, its error stream discarded, killed with the test if need be.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrabel/store/open.hpp"
#include "kestrabel/testing/child_process.hpp"

namespace kestrabel::invoke {

namespace fs = std::filesystem;

struct ToolChild {
  std::shared_ptr<testing::ChildProcess> process;

  static ToolChild start(const fs::path& data) {
    return ToolChild{std::make_shared<testing::ChildProcess>(
        std::vector<std::string>{KESTRABEL_INVOKE_TOOL, "--data", data.string()},
        testing::ChildOptions{.environment = std::nullopt, .keep_errors = false, .end_signal = SIGKILL})};
  }
  void send(const std::string& line) const { ASSERT_TRUE(process->send(line + "\n")); }
  // The next line; empty at the end of the output.
  std::string line() const { return process->line().value_or(""); }
  // Event lines until the answer line, which is returned.
  std::string answer(std::vector<std::string>* events = nullptr) const {
    for (;;) {
      std::string text = line();
      if (!text.starts_with("{\"event\"")) return text;
      if (events != nullptr) events->push_back(text);
    }
  }
  void kill_now() { process->kill(); }
  void end() {
    process->close_input();
    process->exit_status();
  }
};

inline std::int64_t number(store::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(s.value().step().value());
  return s.value().integer(0).value();
}

}  // namespace kestrabel::invoke
