#pragma once

// kestrabel-mcp's one link to its host: attaching by the pairing code from
// the environment, and relaying every other ask as one sealed, counted
// exchange over the attached session. The relay never fails: every failure
// of its own comes back as a refused Reply.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/session_keys.hpp"
#include "kestrabel/network/wire_records.hpp"

// The tasks themselves (attach_to_host, relay_ask) are declared in
// src/relay_tasks.hpp: this header stays free of Asio's coroutines, which
// not every compiler of the project's builds can read.

namespace kestrabel::network {
class HostClient;
}

namespace kestrabel::mcp {

// The timings of attaching and relaying. Tests shorten them; the program
// uses the defaults.
struct RelayTimings {
  std::chrono::nanoseconds short_allowance = std::chrono::seconds(30);
  std::chrono::nanoseconds long_allowance = std::chrono::seconds(600);
  int await_limit = 400;
  // The pause after each waiting answer.
  std::chrono::nanoseconds await_pause = std::chrono::milliseconds(400);
};

// One attach that succeeded: the session every later ask uses.
struct AttachedSession {
  std::string url;
  std::string decision;
  network::Judge judge;
  std::string token;
  std::vector<network::Sense> senses;
  std::string criterion;
  std::uint32_t criterion_version = 0;
  std::shared_ptr<network::HostClient> link;
  // Sealing with the host key, opening with the judge key; the ask counter
  // (0 when made) is shared by every copy.
  network::SessionKeys keys;
  std::optional<network::Secret32> peer_secret;  // kept, never used here
};

struct RelayContext {
  boost::asio::any_io_executor executor;
  std::string host;
  std::uint16_t port = 0;
  std::string code;
  RelayTimings timings;

  std::mutex session_lock;  // "the session"
  std::shared_ptr<const AttachedSession> session;
};

// The Reply to one ask: a join attaches (and replaces the session only on
// success); every other ask travels over the session held. Runs the relay on
// the context's executor while the calling thread waits.
network::Reply relay_ask_blocking(RelayContext& context, network::Ask ask);

}  // namespace kestrabel::mcp
