#pragma once

// WorkspaceState: the open workspace store behind one mutex with a poison
// flag. Every command that reaches the store takes the lock through lock();
// the store connection is reachable only through a held Lock.
//
// Invariant: the poison flag starts clear, is set only when a Lock is
// released while an exception unwinds through its holder, and is never
// cleared while the program runs. Once set, every lock() answers
// poisoned_lock_error's text.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/records/command.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core {

namespace hosting {
struct HostingRecord;
}

// "poisoned lock: another task failed inside"
std::string poisoned_lock_error();

// The store error's display sentence.
std::string error_text(const store::StoreError& error);

// The store's result with its error as that sentence.
template <class T>
Result<T> text_of(store::StoreResult<T> r) {
  if (!r) return fail(error_text(r.error()));
  if constexpr (std::is_void_v<T>) {
    return ok_result;
  } else {
    return std::move(r).value();
  }
}

class WorkspaceState {
 public:
  explicit WorkspaceState(store::Connection connection, std::filesystem::path seats_path = {});
  WorkspaceState(const WorkspaceState&) = delete;
  WorkspaceState& operator=(const WorkspaceState&) = delete;

  // One hold of the workspace mutex. Released when destroyed; a release
  // during unwinding poisons the state.
  class Lock {
   public:
    Lock(Lock&& other) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

    store::Connection& store() { return state_->connection_; }

   private:
    friend class WorkspaceState;
    Lock(WorkspaceState& state, std::unique_lock<std::mutex> hold);
    WorkspaceState* state_;
    std::unique_lock<std::mutex> hold_;
    int unwinding_at_entry_;
  };

  // Waits for the mutex without a time limit; fails with the poison text,
  // the mutex released again, once the state is poisoned.
  Result<Lock> lock();

  bool poisoned() const { return poisoned_.load(); }
  const std::filesystem::path& seats_path() const { return seats_path_; }

  // The store's checkpoint schedule (store::Connection::defer_checkpoints),
  // without the mutex.
  void defer_checkpoints(bool deferred) { connection_.defer_checkpoints(deferred); }
  bool checkpoint_due() const { return connection_.checkpoint_due(); }

  // The second mutex, the hosting lock, guarding the hosting record that
  // hosting keeps beside the store: empty until the first successful
  // start_hosting, never cleared afterwards. Its poison flag follows the
  // store's rule (hosting_hold sets and reads it).
  std::mutex& hosting_mutex() { return hosting_mutex_; }
  std::atomic<bool>& hosting_poisoned() { return hosting_poisoned_; }
  std::shared_ptr<hosting::HostingRecord>& hosting_record() { return hosting_record_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  store::Connection connection_;
  std::mutex hosting_mutex_;
  std::atomic<bool> hosting_poisoned_{false};
  std::shared_ptr<hosting::HostingRecord> hosting_record_;
  std::filesystem::path seats_path_;
};

// Records one command for one decision through the operation log, under the
// workspace lock; the lock is released before it returns.
Result<void> record_for_decision(WorkspaceState& workspace, std::string_view decision, records::Command command);

}  // namespace kestrabel::core
