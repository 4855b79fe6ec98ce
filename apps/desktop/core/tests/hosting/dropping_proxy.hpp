/*
 * Relays TCP connections from a loopback port of its own to a host server and can swallow one
 * answer on demand. An accepting thread starts one relay thread per connection, and each relay
 * copies bytes both ways until an end closes or the proxy stops. The test thread speaks to them
 * through atomics: `drop_next_answer` arms the proxy, the first relay to see a matching request
 * disarms it, and `dropped` counts the answers thrown away.
 */
#pragma once

// A TCP relay on 127.0.0.1 in front of a host server that, once armed,
// lets the next /ask request through and throws its answer away: the host
// has answered, the joiner sees its connection close unanswered.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrabel::core::testing {

// Not copyable, because it owns the listening socket and the threads, which capture `this`.
class DroppingProxy {
 public:
  // Binds to port 0, so the system picks a free one. If a socket call fails, `port()` stays 0 and
  // no accepting thread is started.
  explicit DroppingProxy(std::uint16_t upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 16) != 0) {
      return;
    }
    // Asks the socket which port the system chose; `at` held 0 until now.
    socklen_t length = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    // Started last, in the body, because the thread uses members such as `mutex_` and `relays_`
    // that are declared after `accepting_`.
    accepting_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. Once the accepting thread is joined no relay can be added, so the list can
  // be walked and joined, and the listener is closed only when nobody polls it any more.
  ~DroppingProxy() {
    stopping_ = true;
    if (accepting_.joinable()) accepting_.join();
    std::lock_guard hold(mutex_);
    for (auto& t : relays_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  void drop_next_answer() { armed_ = true; }
  int dropped() const { return dropped_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
  }

  // Every wait below is a poll that also watches `stopping_`.
  void accept_loop() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      // The 50 ms limit bounds how long a stop can go unnoticed; a timeout simply leads back to
      // the check of `stopping_`.
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard hold(mutex_);
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  void relay(int client) {
    const int host = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = loopback(upstream_);
    if (host < 0 || ::connect(host, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(client);
      if (host >= 0) ::close(host);
      return;
    }
    // Belongs to this connection alone, while `armed_` is shared by all relays.
    bool dropping = false;
    char buffer[65536];
    while (!stopping_) {
      pollfd ends[2] = {{client, POLLIN, 0}, {host, POLLIN, 0}};
      if (::poll(ends, 2, 50) <= 0) continue;
      if (ends[0].revents != 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        const std::string_view sent(buffer, static_cast<std::size_t>(n));
        // `exchange(false)` reads and clears the flag in one step, so of several relays that see
        // such a request at once only one drops its answer. The request itself is still passed on
        // below.
        if (sent.starts_with("POST /ask") && armed_.exchange(false)) dropping = true;
        if (!write_all(host, sent)) break;
      }
      if (ends[1].revents != 0) {
        const ssize_t n = ::read(host, buffer, sizeof buffer);
        if (n <= 0) break;
        if (dropping) {
          // The first bytes of the answer are counted and not forwarded. Leaving the loop closes
          // both sockets, which the joiner sees as an end without a reply.
          ++dropped_;
          break;
        }
        if (!write_all(client, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
      }
    }
    ::close(client);
    ::close(host);
  }

  // `send` may take only part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL
  // turns a write to a closed peer into an error return instead of a SIGPIPE, which would end the
  // test program.
  static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::uint16_t upstream_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> armed_{false};
  std::atomic<int> dropped_{0};
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<std::thread> relays_;
};

}  // namespace kestrabel::core::testing
