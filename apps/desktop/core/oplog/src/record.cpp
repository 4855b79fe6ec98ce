#include "kestrabel/oplog/record.hpp"

#include <malloc.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrabel/oplog/apply.hpp"
#include "kestrabel/oplog/inverse.hpp"
#include "kestrabel/oplog/rewrite.hpp"
#include "kestrabel/store/command_log.hpp"
#include "kestrabel/store/events.hpp"
#include "sql.hpp"

namespace kestrabel::oplog {

namespace {

// From a command text of this length on, the memory its command held goes
// back to the system once the text is written.
constexpr std::size_t kLargeCommand = 4 * 1024 * 1024;

// An import of this many candidates has a command text of megabytes.
constexpr std::size_t kLargeImport = 1000;

StoreResult<std::string> command_text(const Command& command) {
  auto text = records::write_command_json(command);
  if (!text) return fail(store::StoreError::corrupt(text.error()));
  return std::move(text).value();
}

// A large import's text is written on a thread of its own while the tables
// change: both only read the command, and the text is done well before the
// tables are.
bool text_written_aside(const Command& command) {
  const auto* import = std::get_if<Command::Import>(&command.op);
  return import != nullptr && import->created.size() + import->refreshed.size() >= kLargeImport;
}

// A new recording makes a new answer. An answer that exists already is
// reinstated by applying its command again, which only redo may do: an id
// taken from anywhere else would otherwise bring back a withdrawn answer and
// log a step that records nothing.
StoreResult<void> refuse_recorded_answer(Connection& connection, const Command& command) {
  const auto* answer = std::get_if<Command::RecordPreference>(&command.op);
  if (answer == nullptr) return {};
  KESTRABEL_TRY(auto count, sql::integer(connection, "SELECT COUNT(*) FROM preference_events WHERE id = ?1",
                                         answer->event));
  if (count > 0) return fail(store::StoreError::refused(kAnswerAlreadyRecorded));
  return {};
}

}  // namespace

StoreResult<void> refuse_withdrawing_undone_answer(Connection& connection, const Command& command) {
  const auto* retire = std::get_if<Command::RetireEvent>(&command.op);
  if (retire == nullptr || retire->reason == records::RetireReason::Undone) return {};
  KESTRABEL_TRY(auto reason, store::load_retire_reason(connection, retire->event));
  if (reason == records::RetireReason::Undone) {
    return fail(store::StoreError::refused("that answer has already been undone, so there is nothing left to withdraw"));
  }
  return {};
}

namespace {

// A change applied, and what its log row will hold.
struct Applied {
  std::string command_json;
  std::optional<std::string> inverse_json;
  bool keeps_redo = false;
  std::vector<std::string> removed;
};

StoreResult<Applied> apply_and_write(Connection& connection, std::string_view decision_id, const Command& command,
                                     const CurrentRelation* current = nullptr) {
  KESTRABEL_TRY_VOID(refuse_withdrawing_undone_answer(connection, command));
  KESTRABEL_TRY_VOID(refuse_recorded_answer(connection, command));
  // Waited for on every return below (the future's destructor joins it).
  std::future<StoreResult<std::string>> aside;
  if (text_written_aside(command)) {
    try {
      aside = std::async(std::launch::async, [&command] { return command_text(command); });
    } catch (const std::system_error&) {
      // No thread to be had: the text is written below, after the tables.
    }
  }
  KESTRABEL_TRY(auto inverse, inverse_of_command(connection, decision_id, command));
  KESTRABEL_TRY_VOID(apply_command(connection, decision_id, command, current));
  Applied applied;
  KESTRABEL_TRY(applied.command_json, aside.valid() ? aside.get() : command_text(command));
  if (inverse) {
    KESTRABEL_TRY(auto text, command_text(*inverse));
    applied.inverse_json = std::move(text);
  }
  // note_blind keeps the redo stack; every other step drops it.
  applied.keeps_redo = std::holds_alternative<Command::NoteBlind>(command.op);
  applied.removed = removed_candidates(command);
  return applied;
}

StoreResult<void> log_applied(Connection& connection, std::string_view decision_id, const Applied& applied) {
  if (applied.keeps_redo) {
    KESTRABEL_TRY_VOID(store::insert_command(connection, decision_id, applied.command_json, applied.inverse_json));
  } else {
    KESTRABEL_TRY_VOID(
        store::discard_undone_commands(connection, decision_id, applied.command_json, applied.inverse_json));
  }
  if (!applied.removed.empty()) KESTRABEL_TRY_VOID(rewrite_stored_inverses(connection, decision_id, applied.removed));
  return {};
}

}  // namespace

StoreResult<void> apply_and_log(Connection& connection, std::string_view decision_id, const Command& command,
                                const CurrentRelation* current) {
  KESTRABEL_TRY(Applied applied, apply_and_write(connection, decision_id, command, current));
  return log_applied(connection, decision_id, applied);
}

StoreResult<void> record_command(Connection& connection, std::string_view decision_id, Command command) {
  auto taken = std::make_unique<const Command>(std::move(command));
  KESTRABEL_TRY_VOID(validate_command(connection, decision_id, *taken));
  KESTRABEL_TRY(auto transaction, store::Transaction::begin(connection));
  // Any failure below leaves the transaction to roll back when it goes out
  // of scope: no table, log row or stored inverse changes.
  KESTRABEL_TRY(Applied applied, apply_and_write(connection, decision_id, *taken));
  // An import's command runs to tens of megabytes; once written out it is
  // not held beside its text while the text is logged.
  taken.reset();
  // What it held lies scattered over the heap, which keeps freed pages; they
  // go back to the system before the log's copy of the text is made.
  if (applied.command_json.size() > kLargeCommand) ::malloc_trim(0);
  KESTRABEL_TRY_VOID(log_applied(connection, decision_id, applied));
  KESTRABEL_TRY_VOID(transaction.commit());
  return {};
}

}  // namespace kestrabel::oplog
