/*
 * Runs a fixed set of event loops, one thread to each, and deals out their executors in rotation
 * until shutdown stops and joins them.
 */
#include "host/connection_loops.hpp"

namespace kestrabel::network {

boost::asio::execution_context::id ConnectionLoops::id;

ConnectionLoops::ConnectionLoops(boost::asio::execution_context& owner)
    : boost::asio::execution_context::service(owner) {
  for (std::size_t i = 0; i < kLoops; ++i) {
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    // The guard keeps run() from returning while a loop has no connection to serve.
    work_.push_back(boost::asio::make_work_guard(*loops_.back()));
  }
  for (auto& loop : loops_) threads_.emplace_back([io = loop.get()] { io->run(); });
}

// The owning context has normally called shutdown already; a second call finds no threads left to
// join.
ConnectionLoops::~ConnectionLoops() { shutdown(); }

boost::asio::io_context::executor_type ConnectionLoops::next() {
  return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->get_executor();
}

// Connections still open are dropped with their loops, which gives back
// their slots and permits.
void ConnectionLoops::shutdown() {
  work_.clear();
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace kestrabel::network
