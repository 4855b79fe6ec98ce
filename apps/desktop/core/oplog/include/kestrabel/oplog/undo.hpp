#pragma once

// Undo and redo along a decision's log. Undo applies the stored inverse of
// the newest "applied" row that has one; redo applies again the command of
// the oldest "undone" row. An undo that fails on missing, unreadable or
// refused data marks its row as no longer undoable (inverse NULL) in a
// transaction of its own, so the next undo reaches the row below; a database
// or kernel error leaves the row as it was. Redo never marks a row.
//
// The caller holds the workspace lock and rebuilds the decision view after
// the call, whatever it answers.

#include <string_view>

#include "kestrabel/oplog/history.hpp"
#include "kestrabel/oplog/validate.hpp"

namespace kestrabel::oplog {

// True when a step was undone, false when there was nothing to undo.
StoreResult<bool> undo_last_command(Connection& connection, std::string_view decision_id);

// True when a step was redone, false when there was nothing to redo.
StoreResult<bool> redo_last_command(Connection& connection, std::string_view decision_id);

// The labels of the steps undo and redo would take; changes nothing.
StoreResult<HistoryState> history_state(Connection& connection, std::string_view decision_id);

}  // namespace kestrabel::oplog
