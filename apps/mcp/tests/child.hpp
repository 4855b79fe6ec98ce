#pragma once

// A program of the tests as a child process with an environment of its own:
// bytes in, lines out, its error stream and exit status kept.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::mcp::testing {

using namespace std::chrono_literals;

class Child {
 public:
  Child(std::vector<std::string> args, std::vector<std::string> environment) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close_input();
    if (!status_) {
      for (int i = 0; i < 100 && !exited(); ++i) std::this_thread::sleep_for(20ms);
      if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
    ::close(out_);
    ::close(err_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of output (without its line feed) within `wait`; none
  // when the output ends or the time runs out.
  std::optional<std::string> line(std::chrono::milliseconds wait = 20'000ms) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[65536];
      const auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // A JSON line in, the next line out as JSON.
  json::Value ask(const std::string& request, std::chrono::milliseconds wait = 20'000ms) {
    send(request + "\n");
    auto l = line(wait);
    EXPECT_TRUE(l.has_value()) << request;
    auto v = l ? json::parse(*l) : json::Read<json::Value>(fail(json::Error("no answer")));
    EXPECT_TRUE(v.ok()) << request;
    return v ? *v : json::Value();
  }
  // Everything still to come on standard output, until it closes.
  std::string rest(std::chrono::milliseconds wait = 20'000ms) {
    std::string all = pending_;
    pending_.clear();
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return all;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return all;
      char buf[65536];
      const auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The exit status, waiting at most `wait`; -1 if it has not exited.
  int exit_status(std::chrono::milliseconds wait = 20'000ms) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!exited() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  // The error stream once the child has exited.
  std::string errors() {
    std::string all;
    char buf[4096];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    exit_status();
  }

 private:
  bool exited() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// The stand-in host: kestrabel-host-cli offering decision "d", with an
// optional script.
class StandInHost {
 public:
  explicit StandInHost(std::vector<std::string> extra = {})
      : child_(arguments(std::move(extra)), {"PATH=/usr/bin:/bin"}) {
    auto first = child_.line();
    auto listening = first ? json::parse(*first) : json::Read<json::Value>(fail(json::Error("no line")));
    EXPECT_TRUE(listening.ok());
    if (listening) {
      port_ = static_cast<std::uint16_t>(listening->find("listening")->find("port")->as_unsigned());
      ipv6_ = listening->find("listening")->find("ipv6")->as_bool();
    }
  }
  std::uint16_t port() const { return port_; }
  bool ipv6() const { return ipv6_; }
  json::Value op(const std::string& line) { return child_.ask(line); }
  std::string code() { return op(R"({"op":"status"})").find("ok")->find("code")->as_string(); }
  // Confirms the first request that waits, polling the status a bounded
  // number of times; false when none came.
  bool confirm_next(std::chrono::milliseconds within = 20'000ms) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      const json::Value status = op(R"({"op":"status"})");
      for (const auto& r : status.find("ok")->find("requests")->as_array()) {
        if (r.find("phase")->as_string() != "requested") continue;
        op(R"({"op":"confirm","request":")" + r.find("request")->as_string() + "\"}");
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  json::Value seen() { return *op(R"({"op":"seen"})").find("ok"); }

 private:
  static std::vector<std::string> arguments(std::vector<std::string> extra) {
    std::vector<std::string> args{KESTRABEL_HOST_CLI, "--offer", "d=Decision", "--offer", "e=Other"};
    for (auto& e : extra) args.push_back(std::move(e));
    return args;
  }
  Child child_;
  std::uint16_t port_ = 0;
  bool ipv6_ = false;
};

inline std::string write_value(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

}  // namespace kestrabel::mcp::testing
