#pragma once

// The single entry point of window commands: a name, one JSON object of
// arguments and a one-shot responder. The command table is built once from
// rows (each subsystem adds its own); a name is matched whole, byte for byte.
//
// Plain (main) commands run to completion one at a time, in the order they
// arrive, on the calling thread; task commands run on the asynchronous
// runtime's worker threads, and those marked pool on its blocking pool, and
// answer when they end. Every matched call is answered exactly once.

#include <array>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "kestrabel/core/args.hpp"
#include "kestrabel/core/platform.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/json.hpp"

namespace kestrabel::core {

// One answer, from the handler to the page: a JSON value (its text) or an
// error text. A failure converts, so KESTRABEL_TRY ends a handler with the
// error of what it tried.
struct Answer {
  bool ok = true;
  std::string text;

  Answer() = default;
  Answer(bool is_ok, std::string answer_text) : ok(is_ok), text(std::move(answer_text)) {}
  template <class G>
    requires std::is_constructible_v<std::string, G&&>
  Answer(Failure<G>&& failure) : ok(false), text(std::move(failure.error)) {}  // NOLINT

  static Answer value(std::string json) { return Answer{true, std::move(json)}; }
  static Answer error(std::string message) { return Answer{false, std::move(message)}; }
  static Answer null() { return Answer{true, "null"}; }
  explicit operator bool() const { return ok; }
  bool operator==(const Answer&) const = default;
};

// The asynchronous runtime's blocking pool, as a task body sees it: run one
// job there and wait for it. Set by the Dispatcher for its own pool.
class BlockingPool {
 public:
  virtual ~BlockingPool() = default;
  // Runs `job` on a blocking worker and waits until it has run. Fails,
  // naming `task`, with "{task} failed: {what}" when the job threw and with
  // "{task} was cancelled" when the runtime stopped before the job started.
  virtual Result<void> run(std::string_view task, std::function<void()> job) = 0;
};

// The application states and platform pieces a handler may take. A state
// left unset is refused with the dispatcher's own text. The states of other
// subsystems (the installation's name, the update check, joining, ...) are
// registered by type with manage() and found with state<T>(); the
// registrar keeps them alive for as long as the dispatcher runs.
struct AppStates {
  AppStates(WorkspaceState* workspace_state = nullptr, Launcher* platform_launcher = nullptr,
            EventSink* event_sink = nullptr, std::optional<std::filesystem::path> local_data = std::nullopt)
      : workspace(workspace_state),
        launcher(platform_launcher),
        events(event_sink),
        local_data_folder(std::move(local_data)) {}

  WorkspaceState* workspace = nullptr;
  Launcher* launcher = nullptr;
  EventSink* events = nullptr;
  // The local data folder recorded at start-up, or none.
  std::optional<std::filesystem::path> local_data_folder;
  // The dispatcher's blocking pool (set by the Dispatcher); see run_blocking.
  BlockingPool* blocking = nullptr;

  template <class T>
  void manage(T& state) {
    others_[std::type_index(typeid(T))] = &state;
  }
  // The state registered for T, or nullptr.
  template <class T>
  T* state() const {
    auto found = others_.find(std::type_index(typeid(T)));
    return found == others_.end() ? nullptr : static_cast<T*>(found->second);
  }

 private:
  std::unordered_map<std::type_index, void*> others_;
};

enum class Runs { main, task, task_pool };

using Handler = std::function<Answer(AppStates&, const Args&)>;
using Responder = std::function<void(Answer)>;

struct CommandRow {
  std::string_view name;  // lower-case snake_case, 5 to 26 bytes, static storage
  Runs runs = Runs::main;
  Handler handler;
};

class Dispatcher {
 public:
  explicit Dispatcher(AppStates states, std::size_t workers = 2, std::size_t blocking_threads = 4);
  // Waits for the tasks already running; tasks not yet started are dropped
  // unanswered.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Adds rows to the table; a name already there is replaced.
  void add(std::vector<CommandRow> rows);

  // False only for a name not in the table (nothing runs, `respond` is
  // dropped unanswered); otherwise `respond` is called exactly once, for a
  // task from a worker thread.
  bool dispatch_command(std::string_view name, json::Value args, Responder respond);

  // dispatch_command, waiting for the answer; none for an unknown name.
  std::optional<Answer> invoke(std::string_view name, json::Value args);

  // The row of a name, or nullptr.
  const CommandRow* find(std::string_view name) const;

  AppStates& states() { return states_; }

 private:
  Answer run(const CommandRow& row, const json::Value& args);
  // Runs on the blocking pool the checkpoint a command's commit left due.
  void checkpoint_after_answer();

  struct Runtime;
  AppStates states_;
  // Rows by name length: lookup branches on the length, then compares names
  // of that length only.
  std::array<std::vector<CommandRow>, 27> rows_;
  std::mutex main_;  // plain commands run one at a time
  std::unique_ptr<Runtime> runtime_;
};

// Runs `job` (returning a T) on the blocking pool of `states` and waits for
// its value; on the calling thread when no pool is set. The error names the
// task as BlockingPool::run does.
template <class F, class T = std::invoke_result_t<F&>>
Result<T> run_blocking(AppStates& states, std::string_view task, F job) {
  std::optional<T> value;
  auto body = [&value, &job] { value.emplace(job()); };
  if (states.blocking == nullptr) {
    try {
      body();
    } catch (const std::exception& e) {
      return fail(std::string(task) + " failed: " + e.what());
    } catch (...) {
      return fail(std::string(task) + " failed");
    }
  } else {
    Result<void> ran = states.blocking->run(task, body);
    if (!ran) return fail(std::move(ran).error());
  }
  return std::move(*value);
}

// The answer to a name outside the command table: "command {name} not found".
std::string unknown_command_text(std::string_view name);

// The text a handler answers when a state it takes was not registered.
std::string unregistered_state(std::string_view state, std::string_view command);

// The workspace of `states`, or the unregistered-state text.
Result<WorkspaceState*> take_workspace(AppStates& states, const Args& args);

}  // namespace kestrabel::core
