#include "kestrabel/core/dispatcher.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstring>
#include <exception>
#include <future>
#include <utility>

namespace kestrabel::core {

// The asynchronous runtime: worker threads for task bodies and a separate
// blocking pool for the work that blocks.
struct Dispatcher::Runtime {
  Runtime(std::size_t workers, std::size_t blocking) : tasks(workers), pool(blocking) {}
  boost::asio::thread_pool tasks;
  boost::asio::thread_pool pool;
};

Dispatcher::Dispatcher(AppStates states, std::size_t workers, std::size_t blocking_threads)
    : states_(std::move(states)),
      runtime_(std::make_unique<Runtime>(workers == 0 ? 1 : workers, blocking_threads == 0 ? 1 : blocking_threads)) {}

Dispatcher::~Dispatcher() {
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
      answer = run(*row, args);
    }
    respond(std::move(answer));
    return true;
  }
  auto& executor = row->runs == Runs::task ? runtime_->tasks : runtime_->pool;
  boost::asio::post(executor, [this, row, args = std::move(args), respond = std::move(respond)]() mutable {
    respond(run(*row, args));
  });
  return true;
}

std::optional<Answer> Dispatcher::invoke(std::string_view name, json::Value args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (!dispatch_command(name, std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); })) {
    return std::nullopt;
  }
  return future.get();
}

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
