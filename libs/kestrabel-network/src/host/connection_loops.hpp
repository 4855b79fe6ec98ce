#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrabel::network {

// The threads that serve the host's connections: event loops of one thread
// each, a connection staying on one of them for its whole life. So its
// handlers never change thread, need no strand and wake no other thread,
// which on a shared multi-threaded loop cost more than the rest of an ask.
// A service of the server's own execution context: the loops run from the
// first connection and end with that context.
class ConnectionLoops final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  static constexpr std::size_t kLoops = 4;

  explicit ConnectionLoops(boost::asio::execution_context& owner);
  ~ConnectionLoops() override;

  // The loop for the next connection, in turn.
  boost::asio::io_context::executor_type next();

 private:
  void shutdown() override;

  using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<Work> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> turn_{0};
};

}  // namespace kestrabel::network
