// The blocking pool as task bodies reach it (run_blocking), which the media
// analysis command decodes on.

#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "gtest/gtest.h"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/testing/eventually.hpp"
#include "kestrabel/testing/threads.hpp"

namespace kestrabel::core::testing {
namespace {

// The job compares its own thread id with the one the task captured by value beforehand, so "true"
// means that the two ran on different threads.
TEST(BlockingPool, AJobRunsOffTheTaskThreadAndHandsBackItsValue) {
  Dispatcher dispatcher(AppStates{}, 2, 1);
  dispatcher.add({CommandRow{"where_it_runs", Runs::task, [](AppStates& s, const Args&) {
                               auto task_thread = std::this_thread::get_id();
                               auto elsewhere = run_blocking(
                                   s, "the probe", [task_thread] { return std::this_thread::get_id() != task_thread; });
                               if (!elsewhere) return Answer::error(elsewhere.error());
                               return Answer::value(*elsewhere ? "true" : "false");
                             }}});
  EXPECT_EQ(dispatcher.invoke("where_it_runs", json::Value(json::Object{})), Answer::value("true"));
}

// An exception leaving the job does not reach the task as a throw. It comes back as an error made
// of the task's name, " failed: " and the exception's text.
TEST(BlockingPool, AJobThatThrowsFailsNamingTheTask) {
  Dispatcher dispatcher(AppStates{}, 2, 1);
  dispatcher.add({CommandRow{"throws", Runs::task, [](AppStates& s, const Args&) {
                               // The return type is spelled out because a body that only throws
                               // would be deduced as void.
                               auto r = run_blocking(s, "the probe", []() -> int { throw std::runtime_error("no"); });
                               return r ? Answer::null() : Answer::error(r.error());
                             }}});
  EXPECT_EQ(dispatcher.invoke("throws", json::Value(json::Object{})), Answer::error("the probe failed: no"));
}

// Needs two tasks in progress while one job occupies the pool: the first job is held, the second
// waits behind it, and then the dispatcher is destroyed. The queued job must be cancelled at once,
// the running one must finish.
TEST(BlockingPool, AJobNotYetStartedWhenTheRuntimeStopsIsCancelled) {
  std::promise<void> first_started;
  std::promise<void> release;
  // A shared_future can be copied, so the command and the job inside it each hold their own handle
  // on the release.
  std::shared_future<void> released = release.get_future().share();
  std::promise<Answer> second;
  std::promise<pid_t> second_asking;
  auto dispatcher = std::make_unique<Dispatcher>(AppStates{}, 2, 1);
  dispatcher->add({CommandRow{"hold_the_pool", Runs::task,
                              [&first_started, released](AppStates& s, const Args&) {
                                auto r = run_blocking(s, "the first job", [&first_started, released] {
                                  first_started.set_value();
                                  released.wait();
                                  return 1;
                                });
                                return r ? Answer::null() : Answer::error(r.error());
                              }},
                   CommandRow{"queue_behind", Runs::task, [&second_asking](AppStates& s, const Args&) {
                                // Sent before run_blocking, since this thread then blocks until
                                // its job ends. The kernel's thread id is used because that is
                                // what thread_blocked takes.
                                second_asking.set_value(gettid());
                                auto r = run_blocking(s, "the second job", [] { return 2; });
                                return r ? Answer::value("2") : Answer::error(r.error());
                              }}});
  std::promise<Answer> first;
  dispatcher->dispatch_command("hold_the_pool", json::Value(json::Object{}),
                               [&first](Answer a) { first.set_value(std::move(a)); });
  // Makes sure the first job occupies the pool before the second is asked for; otherwise the order
  // of the two would be open.
  first_started.get_future().wait();
  dispatcher->dispatch_command("queue_behind", json::Value(json::Object{}),
                               [&second](Answer a) { second.set_value(std::move(a)); });
  // The second task waits for its job, which is queued behind the first.
  const pid_t asking = second_asking.get_future().get();
  // Having the id only shows that the task is about to ask, so this polls until its thread is
  // really blocked on the queued job.
  kestrabel::testing::eventually([asking] { return kestrabel::testing::thread_blocked(asking); });
  // Destroying the dispatcher waits for the running job, which waits for release. Done on this
  // thread, it would never get as far as releasing it.
  std::thread stopping([&dispatcher] { dispatcher.reset(); });
  auto second_answer = second.get_future();
  // The first job is still held here, so the cancellation did not wait for it. The time limit
  // turns a hang into a failure.
  ASSERT_EQ(second_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second_answer.get(), Answer::error("the second job was cancelled"));
  // The running job is waited for, and its task answers.
  release.set_value();
  stopping.join();
  EXPECT_EQ(first.get_future().get(), Answer::null());
}

}  // namespace
}  // namespace kestrabel::core::testing
