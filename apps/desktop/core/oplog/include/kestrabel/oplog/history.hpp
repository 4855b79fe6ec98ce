#pragma once

// The wording of a decision's log: the history list, the Undo and Redo
// labels and the exported history all word a stored command the same way, a
// summary naming the operation and counting what it changed, then the
// titles of the candidates it is about in curly quotes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/oplog/validate.hpp"

namespace kestrabel::oplog {

struct HistoryEntry {
  std::int64_t seq = 0;
  std::string summary;
  std::vector<std::string> subjects;  // titles, without quotes
  std::int64_t at = 0;
  bool ordered = false;  // a choice: the preferred candidate comes first
  std::string state;     // "applied", "undone" or "discarded"

  bool operator==(const HistoryEntry&) const = default;
};

// The labels of the steps that undo and redo would take.
struct HistoryState {
  std::optional<std::string> undo;
  std::optional<std::string> redo;

  bool operator==(const HistoryState&) const = default;
};

// "1 {noun}" for exactly one, "{count} {noun}s" otherwise.
std::string counted_noun(std::uint64_t count, std::string_view noun);

std::string command_summary(const Command& command);

// The party a step was recorded for when it is not the owner: a joined
// judge's answer (its attribution) or note (its author); none otherwise.
std::optional<std::string> judged_for(const Command& command);

// The summary as the history and the labels show it: a step recorded for
// another judge names that judge ("Bob's answer: Chose", "Add Bob's note").
// The exported history keeps command_summary beside its own judge column.
std::string step_summary(const Command& command);

// Titles of touched_candidates, in order; candidates that no longer load are
// left out.
std::vector<std::string> subject_titles(Connection& connection, const Command& command);

// “A”, “A” and “B”, “A” over “B” (a choice), or “A” and {n} more; none
// without subjects.
std::optional<std::string> subject_names(Connection& connection, const Command& command);

// Titles already looked up during one listing, by candidate id (none: the
// candidate does not load). Valid while nothing changes the store, as while
// the caller holds its lock.
using TitleCache = std::map<std::string, std::optional<std::string>>;
// subject_names, each candidate looked up once per cache.
std::optional<std::string> subject_names(Connection& connection, const Command& command, TitleCache& cache);

// The label of a stored command text; none when it does not read.
std::optional<std::string> describe_log_entry(Connection& connection, std::string_view command_json);

// The label of undoing a row: its inverse's, unless the row's own command
// was recorded for another judge, whose answer or note it then names
// ("Withdraw Bob's answer: Chose “A” over “B”"). None when the inverse does
// not read.
std::optional<std::string> describe_undo(Connection& connection, std::string_view inverse_json,
                                         std::optional<std::string_view> command_json);

// Every step of the decision's log, newest first; rows whose command does
// not read are left out.
StoreResult<std::vector<HistoryEntry>> decision_history(Connection& connection, std::string_view decision_id);

// [{"seq","summary","subjects","at","ordered","state"}, ...]
std::string write_history_json(const std::vector<HistoryEntry>& entries);
// {"undo": text or null, "redo": text or null}
std::string write_history_state_json(const HistoryState& state);

}  // namespace kestrabel::oplog
