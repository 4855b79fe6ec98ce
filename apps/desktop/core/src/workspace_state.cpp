/*
 * Guards one workspace's store connection with a mutex and a poison flag, and records commands
 * under that guard. A caller takes a Lock, works through its store, and releases the mutex when
 * the Lock is destroyed. If an exception unwinds through a held Lock, the flag is set and later
 * lock calls are refused.
 */
#include "kestrabel/core/workspace_state.hpp"

#include <exception>
#include <utility>

#include "kestrabel/oplog/record.hpp"

namespace kestrabel::core {

std::string poisoned_lock_error() { return "poisoned lock: another task failed inside"; }

std::string error_text(const store::StoreError& error) { return error.display(); }

WorkspaceState::WorkspaceState(store::Connection connection, std::filesystem::path seats_path)
    : connection_(std::move(connection)), seats_path_(std::move(seats_path)) {}

WorkspaceState::Lock::Lock(WorkspaceState& state, std::unique_lock<std::mutex> hold)
    : state_(&state), hold_(std::move(hold)), unwinding_at_entry_(std::uncaught_exceptions()) {}

WorkspaceState::Lock::~Lock() {
  if (!hold_.owns_lock()) return;  // moved from
  // Comparing with the count at entry tells a new exception from one already unwinding when the
  // lock was taken. The flag is set before hold_ releases the mutex, so the next holder sees it.
  if (std::uncaught_exceptions() > unwinding_at_entry_) state_->poisoned_.store(true);
}

Result<WorkspaceState::Lock> WorkspaceState::lock() {
  std::unique_lock<std::mutex> hold(mutex_);
  // The flag is tested after the mutex is acquired, so a thread that waited behind a failing
  // holder is refused too.
  if (poisoned_.load()) return fail(poisoned_lock_error());
  return Lock(*this, std::move(hold));
}

Result<void> record_for_decision(WorkspaceState& workspace, std::string_view decision, records::Command command) {
  KESTRABEL_TRY(auto held, workspace.lock());
  auto recorded = oplog::record_command(held.store(), std::string(decision), std::move(command));
  if (!recorded) return fail(error_text(recorded.error()));
  return ok_result;
}

}  // namespace kestrabel::core
