#include "kestrabel/core/dispatcher.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <utility>

namespace kestrabel::core {

namespace {

// Jobs of task bodies on the blocking pool. Every job's state sits under one
// mutex; a waiter wakes when its job has run, or when the runtime stops
// while its job has not started (the job then never runs).
class PoolRunner final : public BlockingPool {
 public:
  explicit PoolRunner(boost::asio::thread_pool& pool) : pool_(pool) {}

  Result<void> run(std::string_view task, std::function<void()> job) override {
    enum class State { queued, running, done, dropped };
    struct Job {
      State state = State::queued;
      std::string failure;
      bool failed = false;
    };
    auto shared = std::make_shared<Job>();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return fail(std::string(task) + " was cancelled");
    }
    boost::asio::post(pool_, [this, shared, job = std::move(job)] {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (shared->state != State::queued) return;
        shared->state = State::running;
      }
      std::string failure;
      bool failed = false;
      try {
        job();
      } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
      } catch (...) {
        failed = true;
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        shared->state = State::done;
        shared->failed = failed;
        shared->failure = std::move(failure);
      }
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return shared->state == State::done || (stopping_ && shared->state == State::queued); });
    if (shared->state != State::done) {
      shared->state = State::dropped;
      return fail(std::string(task) + " was cancelled");
    }
    if (shared->failed) {
      return fail(std::string(task) + " failed" + (shared->failure.empty() ? "" : ": " + shared->failure));
    }
    return ok_result;
  }

  // Jobs not yet started are dropped and their waiters answered.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

 private:
  boost::asio::thread_pool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

}  // namespace

// The asynchronous runtime: worker threads for task bodies and a separate
// blocking pool for the work that blocks, which task bodies reach through
// the runner.
struct Dispatcher::Runtime {
  Runtime(std::size_t workers, std::size_t blocking) : tasks(workers), pool(blocking), runner(pool) {}
  boost::asio::thread_pool tasks;
  boost::asio::thread_pool pool;
  PoolRunner runner;
};

namespace {

// The workspace's checkpoints deferred while one command runs.
class DeferredCheckpoints {
 public:
  explicit DeferredCheckpoints(WorkspaceState* workspace) : workspace_(workspace) {
    if (workspace_ != nullptr) workspace_->defer_checkpoints(true);
  }
  ~DeferredCheckpoints() {
    if (workspace_ != nullptr) workspace_->defer_checkpoints(false);
  }
  DeferredCheckpoints(const DeferredCheckpoints&) = delete;
  DeferredCheckpoints& operator=(const DeferredCheckpoints&) = delete;

 private:
  WorkspaceState* workspace_;
};

}  // namespace

Dispatcher::Dispatcher(AppStates states, std::size_t workers, std::size_t blocking_threads)
    : states_(std::move(states)),
      runtime_(std::make_unique<Runtime>(workers == 0 ? 1 : workers, blocking_threads == 0 ? 1 : blocking_threads)) {
  if (states_.blocking == nullptr) states_.blocking = &runtime_->runner;
}

Dispatcher::~Dispatcher() {
  runtime_->runner.stop();
  runtime_->tasks.stop();
  runtime_->pool.stop();
  runtime_->tasks.join();
  runtime_->pool.join();
}

void Dispatcher::add(std::vector<CommandRow> rows) {
  for (auto& row : rows) {
    std::size_t length = row.name.size();
    if (length >= rows_.size()) continue;  // no such name can be matched
    auto& bucket = rows_[length];
    bool replaced = false;
    for (auto& existing : bucket) {
      if (existing.name == row.name) {
        existing = std::move(row);
        replaced = true;
        break;
      }
    }
    if (!replaced) bucket.push_back(std::move(row));
  }
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  if (name.size() >= rows_.size()) return nullptr;
  for (const auto& row : rows_[name.size()]) {
    if (std::memcmp(row.name.data(), name.data(), name.size()) == 0) return &row;
  }
  return nullptr;
}

Answer Dispatcher::run(const CommandRow& row, const json::Value& args) {
  // A failure that unwinds out of a handler ends here as its answer; a lock
  // it held on the way is poisoned by then.
  try {
    Args reader(row.name, args);
    return row.handler(states_, reader);
  } catch (const std::exception& e) {
    return Answer::error(std::string("command ") + std::string(row.name) + " failed: " + e.what());
  } catch (...) {
    return Answer::error(std::string("command ") + std::string(row.name) + " failed");
  }
}

bool Dispatcher::dispatch_command(std::string_view name, json::Value args, Responder respond) {
  const CommandRow* row = find(name);
  if (row == nullptr) return false;
  if (row->runs == Runs::main) {
    Answer answer;
    {
      std::lock_guard<std::mutex> one_at_a_time(main_);
      // A commit large enough to fill the store's log (an import) leaves its
      // copy into the file for after the answer: the window waits for the
      // command, not for the copy.
      DeferredCheckpoints deferred(states_.workspace);
      answer = run(*row, args);
    }
    respond(std::move(answer));
    checkpoint_after_answer();
    return true;
  }
  auto& executor = row->runs == Runs::task ? runtime_->tasks : runtime_->pool;
  boost::asio::post(executor, [this, row, args = std::move(args), respond = std::move(respond)]() mutable {
    respond(run(*row, args));
  });
  return true;
}

void Dispatcher::checkpoint_after_answer() {
  WorkspaceState* workspace = states_.workspace;
  if (workspace == nullptr || !workspace->checkpoint_due()) return;
  boost::asio::post(runtime_->pool, [workspace] {
    auto held = workspace->lock();
    if (!held) return;
    auto done = held.value().store().checkpoint_if_due();
    if (!done) {
      std::fprintf(stderr, "the workspace log was not copied into its file: %s\n", done.error().message.c_str());
    }
  });
}

std::optional<Answer> Dispatcher::invoke(std::string_view name, json::Value args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (!dispatch_command(name, std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); })) {
    return std::nullopt;
  }
  return future.get();
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string unregistered_state(std::string_view state, std::string_view command) {
  std::string text = "state not managed for field `";
  text += state;
  text += "` on command `";
  text += command;
  text += "`";
  return text;
}

Result<WorkspaceState*> take_workspace(AppStates& states, const Args& args) {
  if (states.workspace == nullptr) return fail(unregistered_state("state", args.command()));
  return states.workspace;
}

}  // namespace kestrabel::core
