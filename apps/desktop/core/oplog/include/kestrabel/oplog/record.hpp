#pragma once

// The single road by which a command reaches the workspace: validate (plain
// reads, no transaction), then in one BEGIN IMMEDIATE transaction the
// withdrawal check, the inverse, the application, the log row (discarding
// the redo stack, except for note_blind) and the rewrite of stored inverses.
// Either all of it is committed or nothing is: a refused or failed command
// leaves the file exactly as it was.
//
// The caller holds the workspace lock for the whole call and rebuilds the
// decision view itself; errors are shown through StoreError::display().

#include <string_view>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/oplog/apply.hpp"
#include "kestrabel/oplog/validate.hpp"

namespace kestrabel::oplog {

// "that answer has already been undone, so there is nothing left to
// withdraw" for a retire_event (reason other than UNDONE) of an answer that
// undo took back; every other command passes.
StoreResult<void> refuse_withdrawing_undone_answer(Connection& connection, const Command& command);

// The refusal of a record_preference whose event id names an answer that
// exists already, in any decision: a new recording always makes a new answer
// (a fresh "ev-" id); only redo applies an existing answer's command again.
inline constexpr const char* kAnswerAlreadyRecorded = "that answer is already on the record";

// The steps inside the transaction: withdrawal check, the refusal above,
// inverse, application, log row, rewrite of stored inverses. For callers that record an answer in
// a transaction of their own and add rows before committing. Nothing is
// validated here.
// `current` as apply_command takes it.
StoreResult<void> apply_and_log(Connection& connection, std::string_view decision_id, const Command& command,
                                const CurrentRelation* current = nullptr);

StoreResult<void> record_command(Connection& connection, std::string_view decision_id, Command command);

}  // namespace kestrabel::oplog
