#include "kestrabel/network/poll_turns.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace kestrabel::network {
namespace {

// A thread's first wait always polls (a later one rests after the thread
// was preempted), so each case runs on a thread of its own.

// The turns run on the loop until what they wait for comes, and the loop's
// other handlers run between them.
TEST(PollTurns, TurnsEndWhenTheWaitEnds) {
  int turns = 0;
  int others = 0;
  std::thread([&] {
    boost::asio::io_context loop(1);
    const boost::asio::any_io_executor executor = loop.get_executor();
    bool waiting = true;
    poll_while(executor, [&] { return ++turns, waiting; }, std::chrono::seconds(60));
    // A handler of the loop's own that ends the wait after a few turns.
    std::function<void()> other = [&] {
      if (++others == 5) {
        waiting = false;
        return;
      }
      boost::asio::post(executor, other);
    };
    boost::asio::post(executor, other);
    loop.run();  // returns once no turn is queued
  }).join();
  EXPECT_EQ(others, 5);
  EXPECT_GE(turns, 5);
}

TEST(PollTurns, TurnsThatNothingEndsStopWithTheBudget) {
  int turns = 0;
  std::thread([&] {
    boost::asio::io_context loop(1);
    poll_while(loop.get_executor(), [&] { return ++turns, true; }, std::chrono::milliseconds(2));
    loop.run();  // returns once the budget is spent
  }).join();
  EXPECT_GE(turns, 1);
}

}  // namespace
}  // namespace kestrabel::network
