#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace kestrabel::network {

// Waiting for an answer that is due, an event loop of one thread can poll
// its sockets instead of sleeping: on a virtual machine the wake-up of a
// sleeping processor costs more than a wait of a fraction of a millisecond.
// Each turn is a queued handler, so the loop's other handlers run between
// turns. The turns end once waiting() no longer holds or `budget` has
// passed. A thread that was preempted since it last began to poll does not
// poll for its next kRestingWaits waits: others want the processors, and a
// polling thread would only take turns from them and lose its own.
inline constexpr int kRestingWaits = 64;

// Whether the calling thread may poll now (see above); counts one wait.
bool may_poll();

namespace detail {

template <class Waiting>
void poll_turn(const boost::asio::any_io_executor& executor, Waiting waiting,
               std::chrono::steady_clock::time_point until) {
  if (!waiting() || std::chrono::steady_clock::now() >= until) return;
  boost::asio::post(executor, [executor, waiting, until] { poll_turn(executor, waiting, until); });
}

}  // namespace detail

// Runs on the loop's own thread; what waiting() reads lives until it is
// false or the budget has passed.
template <class Waiting>
void poll_while(const boost::asio::any_io_executor& executor, Waiting waiting, std::chrono::microseconds budget) {
  if (!may_poll()) return;
  detail::poll_turn(executor, std::move(waiting), std::chrono::steady_clock::now() + budget);
}

}  // namespace kestrabel::network
