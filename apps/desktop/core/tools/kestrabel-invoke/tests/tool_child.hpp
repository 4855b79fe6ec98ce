// A kestrabel-invoke child for the kill tests: lines in and out through
// pipes, its error stream discarded, killed with the test if need be.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrabel/store/open.hpp"

namespace kestrabel::invoke {

namespace fs = std::filesystem;

struct ToolChild {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  static ToolChild start(const fs::path& data) {
    int to_child[2];
    int from_child[2];
    ToolChild child;
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return child;
    std::string tool = KESTRABEL_INVOKE_TOOL;
    std::string flag = "--data";
    std::string folder = data.string();
    char* argv[] = {tool.data(), flag.data(), folder.data(), nullptr};
    const int null = open("/dev/null", O_WRONLY);
    child.pid = fork();
    if (child.pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      dup2(null, 2);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], null}) close(fd);
      execv(argv[0], argv);
      _exit(127);
    }
    for (int fd : {to_child[0], from_child[1], null}) close(fd);
    child.in = to_child[1];
    child.out = from_child[0];
    return child;
  }
  void send(const std::string& line) const {
    std::string text = line + "\n";
    ASSERT_EQ(write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string line() const {
    std::string text;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }
  // Event lines until the answer line, which is returned.
  std::string answer(std::vector<std::string>* events = nullptr) const {
    for (;;) {
      std::string text = line();
      if (!text.starts_with("{\"event\"")) return text;
      if (events != nullptr) events->push_back(text);
    }
  }
  void kill_now() {
    ::kill(pid, SIGKILL);
    end();
  }
  void end() {
    close(in);
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

inline std::int64_t number(store::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(s.value().step().value());
  return s.value().integer(0).value();
}

}  // namespace kestrabel::invoke
