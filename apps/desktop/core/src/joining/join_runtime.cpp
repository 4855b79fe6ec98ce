/*
 * Runs one io loop on one background thread, started by the first request for an executor. The
 * mutex guards the loop pointer and is released before the thread is joined.
 */
#include "kestrabel/core/joining/join_runtime.hpp"

namespace kestrabel::core::joining {

JoinRuntime::~JoinRuntime() {
  stop();
  std::unique_ptr<Loop> loop;
  {
    std::lock_guard hold(mutex_);
    loop = std::move(loop_);
  }
}

void JoinRuntime::stop() {
  Loop* loop = nullptr;
  {
    std::lock_guard hold(mutex_);
    loop = loop_.get();
  }
  if (!loop || !loop->thread.joinable()) return;
  loop->work.reset();
  // This makes io.run return, so it has to come before the join, which waits for that return.
  loop->io.stop();
  loop->thread.join();
}

boost::asio::any_io_executor JoinRuntime::executor() {
  std::lock_guard hold(mutex_);
  if (!loop_) {
    loop_ = std::make_unique<Loop>();
    Loop* loop = loop_.get();
    loop_->thread = std::thread([loop] { loop->io.run(); });
  }
  return loop_->io.get_executor();
}

}  // namespace kestrabel::core::joining
