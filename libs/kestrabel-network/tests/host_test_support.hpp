/*
 * Runs a server and its clients in one process, so that a test can watch both ends of a
 * connection. TestHost binds before it starts its threads, so server_ is set before any handler
 * runs on them. RawClient receives only through read_some, which is also the one place that
 * notices the peer's close; the longer reads are loops around it with a deadline. The free
 * functions build requests and take answers apart by plain text search, which relies on lower-case
 * header names.
 */
#pragma once

// A host server on loopback for tests: its own io_context on two threads, a
// stand-in hosting part, and raw client connections from any 127.0.0.x.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kestrabel/network/host/host_server.hpp"
#include "kestrabel/network/host/stand_in_desk.hpp"
#include "kestrabel/testing/eventually.hpp"

namespace kestrabel::network::testing {

using network::StandInDesk;
using kestrabel::testing::eventually;
using kestrabel::testing::HUNG_RUN;

class TestHost {
 public:
  explicit TestHost(HostConfig config = {}, const Clock& clock = process_clock(), std::vector<Offer> offers = {})
      : TestHost(std::make_shared<StandInDesk>(std::move(offers)), config, clock) {}
  TestHost(std::shared_ptr<HostingPart> hosting, HostConfig config, const Clock& clock)
      : work_(boost::asio::make_work_guard(io_)) {
    // If binding fails, server_ keeps its null state and ok() is false. Tests assert ok() first,
    // since state() would dereference that null.
    auto bound = bind_host_server(io_.get_executor(), std::move(hosting), config, clock);
    if (bound) server_ = std::move(*bound);
    // With two threads, handlers of different connections can really run at the same time. work_
    // keeps run() from returning while there is nothing to do.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestHost() {
    work_.reset();
    // stop() makes run() return even with connections open. The threads must be joined before the
    // members go, since destroying a joinable std::thread ends the program.
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  bool ok() const { return server_.state != nullptr; }
  std::uint16_t port() const { return server_.address.port(); }
  HostingState& state() { return *server_.state; }
  HostServer& server() { return server_; }
  boost::asio::io_context& io() { return io_; }

 private:
  // Declared first so that it exists before the guard made from it and is destroyed after the
  // server that uses its executor.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  HostServer server_;
  std::vector<std::thread> threads_;
};

// A blocking client socket from `from` (any 127.0.0.x) to 127.0.0.1:port.
class RawClient {
 public:
  RawClient(std::uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one; only the source address is fixed, as that
    // is what the host counts by.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // Succeeds once the kernel has finished the handshake, which can be before the host accepts,
    // so `connected_` doesn't mean being served.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
      // end the test run. A short send is continued with the bytes that are left.
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void shut_sending() { ::shutdown(fd_, SHUT_WR); }

  // The next bytes to arrive within `wait`; empty when none came or the
  // peer closed (`closed` tells which).
  std::string read_some(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout leaves closed_ alone, which is how callers tell silence from a close. A wait of 0
    // only looks.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buf[65536];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed.
    if (n <= 0) {
      closed_ = true;
      return {};
    }
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // Everything that arrives until the peer closes; `within` only stops a
  // hung run.
  std::string read_until_closed(std::chrono::milliseconds within = HUNG_RUN) {
    const auto until = std::chrono::steady_clock::now() + within;
    std::string out;
    while (!closed_) {
      // Each read gets only the time that is left, so a slow trickle of bytes can't stretch the
      // total beyond `within`.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      out += read_some(left);
    }
    return out;
  }
  // Everything until what has arrived ends with `end` or the peer closes;
  // `within` only stops a hung run.
  std::string read_until(std::string_view end, std::chrono::milliseconds within = HUNG_RUN) {
    const auto until = std::chrono::steady_clock::now() + within;
    std::string out;
    // Looks only at the tail: if more bytes arrive in the same read behind `end`, it goes on
    // reading.
    while (!out.ends_with(end) && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      out += read_some(left);
    }
    return out;
  }
  // Reads until `count` answers (by their content-length) have arrived or
  // the peer closes; `within` only stops a hung run.
  std::string read_answers(std::size_t count, std::chrono::milliseconds within = HUNG_RUN);
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// Walks the text from head to head and counts the answers whose bodies have fully arrived. With a
// head ending at offset 40 and a content-length of 5, the text must hold 49 bytes, and the next
// head is looked for at 49. An answer without a content-length counts as having no body.
inline std::size_t complete_answers(const std::string& text) {
  std::size_t count = 0;
  std::size_t at = 0;
  for (;;) {
    const auto head_end = text.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return count;
    const std::string head = text.substr(at, head_end - at);
    std::size_t length = 0;
    if (const auto cl = head.find("content-length: "); cl != std::string::npos) {
      // 16 is the length of "content-length: ", so this starts at the first digit.
      length = std::stoul(head.substr(cl + 16));
    }
    // An interim 100 answer has no body and isn't counted, but it has to be stepped over to reach
    // the final one.
    if (head.starts_with("HTTP/1.1 100")) length = 0;
    if (text.size() < head_end + 4 + length) return count;
    if (!head.starts_with("HTTP/1.1 100")) ++count;
    at = head_end + 4 + length;
  }
}

inline std::string RawClient::read_answers(std::size_t count, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  std::string out;
  // Recounts from the start after every read. The result can hold more than `count` answers if
  // several arrived together, and fewer if the peer closed or time ran out.
  while (complete_answers(out) < count && !closed_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    out += read_some(left);
  }
  return out;
}

// How many of `clients` the host has closed once `count` are, sweeping
// them until then; `within` only stops a hung run. `bytes` is whatever
// arrived on any of them meanwhile.
struct Closes {
  int closed = 0;
  std::string bytes;
};
inline Closes await_closes(const std::vector<std::unique_ptr<RawClient>>& clients, int count,
                           std::chrono::milliseconds within = HUNG_RUN) {
  const auto until = std::chrono::steady_clock::now() + within;
  Closes seen;
  for (;;) {
    // Reset on each sweep, because clients found closed earlier are counted again.
    seen.closed = 0;
    for (const auto& c : clients) {
      // A client that got bytes before its close needs one read for the bytes and another to
      // notice the close, so it may be counted a sweep later.
      if (!c->closed()) seen.bytes += c->read_some(std::chrono::milliseconds(0));
      if (c->closed()) ++seen.closed;
    }
    // Also returns when time runs out, so callers have to check `closed` themselves.
    if (seen.closed >= count || std::chrono::steady_clock::now() >= until) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An empty content type leaves the header out altogether. `extra` is inserted as it stands, so it
// must be whole header lines, each with its line end.
inline std::string post_pair(std::string_view body, std::string_view content_type = "application/json",
                             std::string_view extra = {}) {
  std::string req = "POST /pair HTTP/1.1\r\nhost: x\r\n";
  if (!content_type.empty()) req += "content-type: " + std::string(content_type) + "\r\n";
  req += std::string(extra);
  req += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  return req;
}

// In "HTTP/1.1 405" the digits are at offsets 9 to 11, hence the minimum of 12 characters. An
// empty or foreign answer gives 0, which tests use for a connection closed in silence.
inline int status_of(std::string_view answer) {
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.")) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

// Takes everything after the first blank line, so `answer` should hold a single answer; a later
// one would be part of the body.
inline std::string body_of(std::string_view answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(answer.substr(end + 4));
}

}  // namespace kestrabel::network::testing
