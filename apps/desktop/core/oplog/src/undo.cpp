/*
 * Steps a decision's logged commands backwards and forwards and reports what the next step each
 * way would be. Undoing applies the inverse stored in a log row and marks the row undone; redoing
 * applies the forward command again, cut down to the candidates its inverse still names, and marks
 * it applied. The change and its state mark share one transaction, so log and data move together.
 * An undo that fails for a lasting reason loses its stored inverse in a second transaction, after
 * the first has ended.
 */
#include "kestrabel/oplog/undo.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrabel/oplog/apply.hpp"
#include "kestrabel/oplog/inverse.hpp"
#include "kestrabel/oplog/rewrite.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/command_log.hpp"
#include "kestrabel/store/events.hpp"
#include "sql.hpp"

namespace kestrabel::oplog {

namespace {

using C = Command;
using store::StoreError;

StoreResult<Command> read_stored(std::string_view text) {
  auto read = records::read_command_json(text);
  // The reader has an error type of its own, so a failure is wrapped into a StoreError, whose kind
  // later decides in undo_last_command whether the row keeps its inverse.
  if (!read) return fail(StoreError(read.error()));
  return std::move(read).value();
}

// An answer withdrawn by the person and then undone is taken back as undone,
// not as withdrawn: only when the row's own command recorded that answer.
StoreResult<void> withdrawn_becomes_undone(Connection& connection, std::int64_t seq, Command& inverse) {
  auto* retire = std::get_if<C::RetireEvent>(&inverse.op);
  if (retire == nullptr || retire->reason != records::RetireReason::UserWithdrawn) return {};
  KESTRABEL_TRY(auto row, sql::text_row(connection, "SELECT command_json FROM command_log WHERE seq = ?1", seq));
  // A missing row, a NULL command or, below, one that cannot be read leaves the reason as it
  // stands and lets the undo go on.
  if (!row || !*row) return {};
  auto command = records::read_command_json(**row);
  if (!command) return {};
  const auto* recorded = std::get_if<C::RecordPreference>(&command->op);
  if (recorded != nullptr && recorded->event == retire->event) retire->reason = records::RetireReason::Undone;
  return {};
}

// Undo never brings a candidate back out of the record: a candidate that a
// recorded answer names cannot be removed by an inverse.
StoreResult<void> refuse_removing_compared(Connection& connection, const Command& inverse) {
  for (const auto& id : removed_candidates(inverse)) {
    KESTRABEL_TRY(auto count, store::count_candidate_events(connection, id));
    if (count < 1) continue;
    auto candidate = store::load_candidate(connection, id);
    // The title only serves the message, so a candidate that fails to load is named by its id and
    // the refusal still stands.
    const std::string title = candidate ? candidate->title : id;
    return fail(StoreError::refused("this cannot be undone: \u201c" + title + "\u201d now appears in " +
                                    counted_noun(static_cast<std::uint64_t>(count), "recorded comparison") +
                                    ", and a comparison stays on the record; archive it instead"));
  }
  return {};
}

// Both checks come before apply_command, as the first may still change the inverse and the second
// may refuse it. The commit is last: a failure on the way returns without it.
StoreResult<void> undo_step(Connection& connection, std::string_view decision_id, const store::CommandStep& step) {
  KESTRABEL_TRY(auto transaction, store::Transaction::begin(connection));
  KESTRABEL_TRY(auto inverse, read_stored(step.json));
  KESTRABEL_TRY_VOID(withdrawn_becomes_undone(connection, step.seq, inverse));
  KESTRABEL_TRY_VOID(refuse_removing_compared(connection, inverse));
  KESTRABEL_TRY_VOID(apply_command(connection, decision_id, inverse));
  KESTRABEL_TRY_VOID(store::set_command_state(connection, step.seq, "undone"));
  KESTRABEL_TRY_VOID(transaction.commit());
  return {};
}

// A step that failed on what it needs (unreadable, missing, refused) can
// never succeed later: it is taken out of the undo line for good.
StoreResult<void> mark_not_undoable(Connection& connection, std::int64_t seq) {
  KESTRABEL_TRY(auto transaction, store::Transaction::begin(connection));
  KESTRABEL_TRY_VOID(sql::execute(connection, "UPDATE command_log SET inverse_json = NULL WHERE seq = ?1", seq));
  KESTRABEL_TRY_VOID(transaction.commit());
  return {};
}

// Redo of a bulk step brings back only the candidates its stored inverse
// still names: those removed for good since stay removed.
void narrow_to(Command& command, const std::vector<std::string>& kept) {
  // The set holds views into `kept`, so that vector has to outlive the call; the temporary in
  // redo_last_command does. With a, b and c in the command and only a and c kept, b is erased.
  // Other kinds of command pass through unchanged.
  const std::unordered_set<std::string_view> kept_ids(kept.begin(), kept.end());  // a redone import names thousands
  const auto in_kept = [&](const std::string& id) { return kept_ids.contains(id); };
  if (auto* interpreted = std::get_if<C::AddInterpreted>(&command.op)) {
    std::erase_if(interpreted->candidates, [&](const records::Interpreted& i) { return !in_kept(i.candidate); });
  } else if (auto* imported = std::get_if<C::Import>(&command.op)) {
    std::erase_if(imported->created, [&](const records::Imported& i) { return !in_kept(i.candidate); });
    std::erase_if(imported->refreshed, [&](const records::Refreshed& r) { return !in_kept(r.candidate); });
  } else if (auto* archiving = std::get_if<C::SetArchivedEach>(&command.op)) {
    std::erase_if(archiving->states, [&](const auto& pair) { return !in_kept(pair.first); });
  }
}

}  // namespace

StoreResult<bool> undo_last_command(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto step, store::next_undo_command(connection, decision_id));
  if (!step) return false;
  auto undone = undo_step(connection, decision_id, *step);
  if (undone) return true;
  const auto kind = undone.error().kind();
  // Only these three kinds cost the row its inverse. Another failure, such as one from SQLite
  // itself, leaves the row as it was, so a later call can try it again. The caller gets an error
  // either way.
  if (kind == StoreError::Kind::Corrupt || kind == StoreError::Kind::NotFound || kind == StoreError::Kind::Refused) {
    KESTRABEL_TRY_VOID(mark_not_undoable(connection, step->seq));
  }
  return fail(std::move(undone).error());
}

StoreResult<bool> redo_last_command(Connection& connection, std::string_view decision_id) {
  // Opened before the lookup, so that choosing the row, reading its inverse and applying the
  // command belong to one unit. With nothing to redo it ends in an empty commit.
  KESTRABEL_TRY(auto transaction, store::Transaction::begin(connection));
  KESTRABEL_TRY(auto step, store::next_redo_command(connection, decision_id));
  if (!step) {
    KESTRABEL_TRY_VOID(transaction.commit());
    return false;
  }
  KESTRABEL_TRY(auto command, read_stored(step->json));
  KESTRABEL_TRY(auto inverse_text,
                sql::text_row(connection, "SELECT inverse_json FROM command_log WHERE seq = ?1", step->seq));
  if (inverse_text && *inverse_text) {
    KESTRABEL_TRY(auto inverse, read_stored(**inverse_text));
    narrow_to(command, touched_candidates(inverse));
  }
  KESTRABEL_TRY_VOID(apply_command(connection, decision_id, command));
  KESTRABEL_TRY_VOID(store::set_command_state(connection, step->seq, "applied"));
  KESTRABEL_TRY_VOID(transaction.commit());
  return true;
}

StoreResult<HistoryState> history_state(Connection& connection, std::string_view decision_id) {
  HistoryState state;
  KESTRABEL_TRY(auto undo, store::next_undo_command(connection, decision_id));
  if (undo) {
    KESTRABEL_TRY(auto command,
                  sql::text_row(connection, "SELECT command_json FROM command_log WHERE seq = ?1", undo->seq));
    // A view into `command`, so describe_undo has to be called inside this block; it stays empty
    // when the row has no command text.
    std::optional<std::string_view> forward;
    if (command && *command) forward = **command;
    state.undo = describe_undo(connection, undo->json, forward);
  }
  KESTRABEL_TRY(auto redo, store::next_redo_command(connection, decision_id));
  if (redo) state.redo = describe_log_entry(connection, redo->json);
  return state;
}

}  // namespace kestrabel::oplog
