#pragma once

// The asynchronous runtime of the joining side: one event loop on a thread
// of its own, started on first use, on which every conversation with a host
// runs. A command's task waits for its conversation with run().

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>  // before Asio's awaitable, which uses std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrabel::core::joining {

class JoinRuntime {
 public:
  JoinRuntime() = default;
  JoinRuntime(const JoinRuntime&) = delete;
  JoinRuntime& operator=(const JoinRuntime&) = delete;
  // Stops the loop; conversations still running are abandoned.
  ~JoinRuntime();
  // Stops the loop and waits for its thread, once; what the loop holds
  // stays until the runtime is destroyed. Nothing may run afterwards.
  void stop();

  boost::asio::any_io_executor executor();

  // Runs `task` on the loop and waits for its value. A task that throws
  // rethrows here.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    boost::asio::co_spawn(
        executor(),
        [&done, t = std::move(task)]() mutable -> boost::asio::awaitable<void> {
          try {
            done.set_value(co_await std::move(t));
          } catch (...) {
            done.set_exception(std::current_exception());
          }
        },
        [](std::exception_ptr) {});
    return result.get();
  }

 private:
  struct Loop {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
  };
  std::mutex mutex_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace kestrabel::core::joining
