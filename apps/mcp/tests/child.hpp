/*
 * Runs the test programs as child processes and talks to them in JSON, one line each way. Child
 * sends a request and parses the next line as its answer. StandInHost wraps a Child running the
 * host program: it reads the port from the first line printed, then sends operations to read the
 * pairing code or confirm a waiting join. confirm_next is meant to run while a join is blocked
 * elsewhere, as the host's answer is what releases it.
 */
#pragma once

// A program of the tests as a child process with an environment of its own.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/testing/child_process.hpp"

namespace kestrabel::mcp::testing {

using namespace std::chrono_literals;

class Child : public ::kestrabel::testing::ChildProcess {
 public:
  // Standard error is kept so that a test can read it through errors() after the child ends.
  Child(std::vector<std::string> args, std::vector<std::string> environment)
      : ChildProcess(std::move(args), {.environment = std::move(environment), .keep_errors = true, .end_signal = 0}) {}

  // A JSON line in, the next line out as JSON.
  json::Value ask(const std::string& request, std::chrono::milliseconds wait = 20'000ms) {
    send(request + "\n");
    auto l = line(wait);
    EXPECT_TRUE(l.has_value()) << request;
    // A missing line becomes a failed read, so silence and bad JSON take the same path: the test
    // is marked failed and the caller gets a null value.
    auto v = l ? json::parse(*l) : json::Read<json::Value>(fail(json::Error("no answer")));
    EXPECT_TRUE(v.ok()) << request;
    return v ? *v : json::Value();
  }
};

// The stand-in host: kestrabel-host-cli offering decision "d", with an
// optional script.
class StandInHost {
 public:
  explicit StandInHost(std::vector<std::string> extra = {})
      : child_(arguments(std::move(extra)), {"PATH=/usr/bin:/bin"}) {
    // The listening line comes before any operation, so it has to be taken here or the first op
    // would read it as its answer. If it does not parse, the port stays 0.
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
      // Held in a variable because the loop below walks an array inside it, which a temporary
      // would not keep alive.
      const json::Value status = op(R"({"op":"status"})");
      for (const auto& r : status.find("ok")->find("requests")->as_array()) {
        // Requests in any other phase are passed over, so one confirmed earlier is not confirmed
        // again.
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
    // Decisions "d" and "e" are both offered, which lets a test ask about one it did not join.
    // Extra arguments follow them.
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
