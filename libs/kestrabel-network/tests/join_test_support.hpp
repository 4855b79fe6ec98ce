#pragma once

// Running the joiner's tasks from a test, and a scripted server that answers
// one request with fixed bytes (or not at all).

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "host_test_support.hpp"

namespace kestrabel::network::testing {

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  boost::asio::co_spawn(
      io,
      [&done, t = std::move(task)]() mutable -> boost::asio::awaitable<void> { done.set_value(co_await std::move(t)); },
      boost::asio::detached);
  return result.get();
}

// A socket listening on 127.0.0.1 at a port the system chooses, put in `port`.
inline int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Listens on 127.0.0.1, takes one connection, reads one request and writes
// `answer` (nothing when it is empty), then holds the connection until the
// client closes or `hold` passes; the default outlasts every allowance of
// the client by far.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string answer, std::chrono::milliseconds hold = std::chrono::milliseconds(60'000))
      : answer_(std::move(answer)) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this, hold] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      std::string_view rest = answer_;
      while (!rest.empty()) {
        const auto n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      pollfd p{c, POLLIN, 0};
      const auto until = std::chrono::steady_clock::now() + hold;
      while (std::chrono::steady_clock::now() < until) {
        if (::poll(&p, 1, 100) > 0) {
          if (::recv(c, buf, sizeof buf, 0) <= 0) break;
        }
      }
      ::close(c);
    });
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Listens on 127.0.0.1 and serves connections one after another, the i-th
// by the i-th script: one answer for each request read (its head and the
// body its content-length announces), an empty answer closing the
// connection unanswered; past its script a connection is closed. Counts the
// requests read and the connections closed.
class ScriptedConnections {
 public:
  explicit ScriptedConnections(std::vector<std::vector<std::string>> scripts) : scripts_(std::move(scripts)) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] {
      for (std::size_t i = 0;; ++i) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c, i < scripts_.size() ? scripts_[i] : std::vector<std::string>{});
        ::close(c);
        ++closed_;
      }
    });
  }
  ~ScriptedConnections() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }
  int closed() const { return closed_; }

 private:
  void serve(int c, const std::vector<std::string>& script) {
    std::string got;
    char buf[4096];
    for (const auto& answer : script) {
      std::size_t end = std::string::npos;
      std::size_t length = 0;
      for (;;) {
        end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
          const auto at = got.find("content-length: ");
          if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 16));
          if (got.size() >= end + 4 + length) break;
        }
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
      }
      got.erase(0, end + 4 + length);
      ++requests_;
      if (answer.empty()) return;
      std::string_view rest = answer;
      while (!rest.empty()) {
        const auto n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  }

  std::vector<std::vector<std::string>> scripts_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

inline std::string http_answer(int status, std::string_view body, std::string_view type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-type: " + std::string(type) +
         "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace kestrabel::network::testing
