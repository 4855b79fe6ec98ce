/*
 * Loads and stores a decision's preference events, with their retirements and cross-checks, and
 * builds the current graph from them. Event loading and checking share one row reader, which
 * decodes stored texts and hands finished rows to a callback. The graph is put together from the
 * active candidates, the events between them and the retirement sets. An expectation stored at
 * insertion is what the cross-check tally later compares the answer with. Functions here keep no
 * state between calls and report failures through StoreResult.
 */
#include "kestrabel/store/events.hpp"

#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "columns.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/store/enum_text.hpp"

namespace kestrabel::store {

namespace {

// One event row as read, its texts valid until the next step, with the
// values its stored texts decode to.
struct EventRow {
  std::int64_t seq = 0;
  std::string_view id;
  std::string_view left;
  std::string_view right;
  std::optional<std::string_view> context_snapshot_id;
  bool blind = false;
  // Points at a value held by the reader's decoded texts, not by the row, and is set before the
  // row is handed on.
  const Outcome* outcome = nullptr;
  kernel::JudgementSource source = kernel::JudgementSource::User;
  const kernel::Attribution* judged_by = nullptr;  // none without attribution
};

// Hands every event row of the decision past `after_seq`, in ascending seq, to `take`. A row
// that cannot be read fails the call before any text that does not decode,
// wherever the two lie: past the first decoding failure the rows are only
// read, and that failure is the answer unless a row cannot be read.
template <class Take>
StoreResult<void> read_event_rows(Connection& connection, std::string_view decision_id, std::int64_t after_seq,
                                  Take&& take) {
  // The bound is exclusive, so passing the last seq already seen resumes without reading that row
  // again.
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT id, left_candidate_id, right_candidate_id, outcome_json,"
                                                   " source, context_snapshot_id, blind, judged_by, seq"
                                                   " FROM preference_events WHERE decision_id = ?1 AND seq > ?2"
                                                   " ORDER BY seq"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id, after_seq));
  // Holds the first decoding failure. Say row 1 is good, row 2 has broken JSON and row 3 has a
  // column that cannot be read: row 1 is taken, row 2's failure is kept here, and the call returns
  // row 3's. Were row 3 readable, row 2's would be returned.
  std::optional<StoreError> undecodable;
  // Rows carry pointers obtained from these locals, so a callback has to copy what it keeps beyond
  // the call.
  detail::DecodedTexts<Outcome> outcomes;
  detail::DecodedTexts<kernel::JudgementSource> sources;
  detail::DecodedTexts<kernel::Attribution> attributions;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) break;
    // A fresh row for each step, so judged_by stays null when the column is null and does not
    // carry over from the row before.
    EventRow row;
    KESTRABEL_TRY(row.id, statement.text_view(0));
    KESTRABEL_TRY(row.left, statement.text_view(1));
    KESTRABEL_TRY(row.right, statement.text_view(2));
    KESTRABEL_TRY(std::string_view outcome, statement.text_view(3));
    KESTRABEL_TRY(std::string_view source, statement.text_view(4));
    KESTRABEL_TRY(row.context_snapshot_id, statement.optional_text_view(5));
    KESTRABEL_TRY(std::int64_t blind, statement.integer(6));
    KESTRABEL_TRY(std::optional<std::string_view> judged_by, statement.optional_text_view(7));
    KESTRABEL_TRY(row.seq, statement.integer(8));
    // Tested only after the columns have been read, so a later row that cannot be read still fails
    // the call.
    if (undecodable) continue;
    // Within this lambda a failed TRY returns to the loop instead of leaving the whole function,
    // which lets the remaining rows still be read.
    const auto decoded = [&]() -> StoreResult<void> {
      KESTRABEL_TRY(row.outcome, outcomes.get(outcome, detail::read_json_column<Outcome>));
      KESTRABEL_TRY(const kernel::JudgementSource* kind, sources.get(source, parse_enum_text<kernel::JudgementSource>));
      row.source = *kind;
      if (judged_by) {
        KESTRABEL_TRY(row.judged_by, attributions.get(*judged_by, detail::read_json_column<kernel::Attribution>));
      }
      return {};
    }();
    if (!decoded.ok()) {
      undecodable = decoded.error();
      continue;
    }
    row.blind = blind != 0;
    // Rows ahead of a failure have already been handed over by the time it is returned, so a
    // caller that gathers them must discard them when the call fails.
    take(row);
  }
  if (undecodable) return fail(std::move(*undecodable));
  return {};
}

// The statement must take the id as its one parameter and give the wanted text in its first
// column; the order of the result is that of the statement.
StoreResult<std::vector<std::string>> load_ids(Connection& connection, const char* sql, std::string_view id) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(id));
  std::vector<std::string> ids;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return ids;
    KESTRABEL_TRY(std::string text, statement.text(0));
    ids.push_back(std::move(text));
  }
}

}  // namespace

StoreResult<std::vector<PreferenceEvent>> load_preference_events(Connection& connection,
                                                                 std::string_view decision_id) {
  // Required by the call below, then dropped: a full load has no use for the position.
  std::int64_t last_seq = 0;
  return load_preference_events_after(connection, decision_id, 0, last_seq);
}

// With after_seq 5 and rows at 6 and 8, both events are returned and last_seq becomes 8; with no
// newer rows it stays 5. Use last_seq only when the call succeeds, since it moves with each row
// taken, even if a later one fails the load.
StoreResult<std::vector<PreferenceEvent>> load_preference_events_after(Connection& connection,
                                                                       std::string_view decision_id,
                                                                       std::int64_t after_seq, std::int64_t& last_seq) {
  std::vector<PreferenceEvent> events;
  last_seq = after_seq;
  auto read = read_event_rows(connection, decision_id, after_seq, [&](const EventRow& row) {
    last_seq = row.seq;
    PreferenceEvent& event = events.emplace_back();
    // The row's texts are views that end with the next step, so the event takes its own copies
    // here.
    event.id = row.id;
    event.left = row.left;
    event.right = row.right;
    event.outcome = *row.outcome;
    event.source = row.source;
    if (row.context_snapshot_id) event.context_snapshot_id = std::string(*row.context_snapshot_id);
    event.blind = row.blind;
    if (row.judged_by != nullptr) event.judged_by = *row.judged_by;
  });
  if (!read.ok()) return fail(std::move(read.error()));
  return events;
}

// Reads and decodes as a full load does, and so fails on the same rows, but builds no events.
StoreResult<void> check_preference_events(Connection& connection, std::string_view decision_id) {
  return read_event_rows(connection, decision_id, 0, [](const EventRow&) {});
}

StoreResult<RetireReason> parse_retire_reason(std::string_view text) { return parse_enum_text<RetireReason>(text); }

// Each row puts its event among the retired, and the undone are a subset of those. A reason that
// does not parse is no failure here: the event still counts as retired, just not as undone.
StoreResult<RetirementSets> load_retirement_sets(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT event_id, reason FROM retired_events WHERE decision_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::vector<std::pair<std::string, std::string>> rows;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) break;
    KESTRABEL_TRY(std::string event_id, statement.text(0));
    KESTRABEL_TRY(std::string reason, statement.text(1));
    rows.emplace_back(std::move(event_id), std::move(reason));
  }
  RetirementSets sets;
  for (auto& [event_id, reason] : rows) {
    auto parsed = parse_retire_reason(reason);
    if (parsed.ok() && *parsed == RetireReason::Undone) {
      sets.undone.insert(event_id);
    } else {
      // Matters if an event has more than one row: the last one read decides whether it is undone.
      sets.undone.erase(event_id);
    }
    // Comes last because it moves the id out, which the lines above still need.
    sets.retired.insert(std::move(event_id));
  }
  return sets;
}

StoreResult<std::vector<std::string>> load_candidate_ids(Connection& connection, std::string_view decision_id) {
  return load_ids(connection, "SELECT id FROM candidates WHERE decision_id = ?1 ORDER BY id", decision_id);
}

StoreResult<std::vector<std::string>> load_active_candidate_ids(Connection& connection,
                                                                std::string_view decision_id) {
  return load_ids(connection, "SELECT id FROM candidates WHERE decision_id = ?1 AND archived = 0 ORDER BY id",
                  decision_id);
}

// Uses active candidates only. With a and b active and c archived, an event between a and b stays
// while one between a and c is dropped before the graph is built. Retirements are loaded for the
// whole decision, so the sets may name events dropped here.
StoreResult<PreferenceGraph> current_graph(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(std::vector<std::string> active, load_active_candidate_ids(connection, decision_id));
  // Views into the strings of active, which must therefore stay unchanged while this set is in
  // use.
  const std::unordered_set<std::string_view> members(active.begin(), active.end());
  KESTRABEL_TRY(std::vector<PreferenceEvent> events, load_preference_events(connection, decision_id));
  std::erase_if(events, [&](const PreferenceEvent& e) { return !members.contains(e.left) || !members.contains(e.right); });
  KESTRABEL_TRY(RetirementSets sets, load_retirement_sets(connection, decision_id));
  auto graph = kernel::build_graph(active, events, sets);
  if (!graph.ok()) return fail(StoreError::kernel(graph.error()));
  return std::move(graph).value();
}

// The expectation is stored only when given; otherwise the column is null and the event stays out
// of the cross-check tally. The seq that loading orders by is not among the inserted columns, so
// the table has to supply it.
StoreResult<void> insert_preference_event(Connection& connection, std::string_view decision_id,
                                          const PreferenceEvent& event, const std::optional<Outcome>& expected) {
  const std::string outcome_json = detail::write_json_column(event.outcome);
  const std::string source = write_enum_text(event.source);
  const std::int64_t created_at = now_millis();
  std::optional<std::string> expectation;
  if (expected) expectation = detail::write_json_column(*expected);
  std::optional<std::string> judged_by;
  if (event.judged_by) judged_by = detail::write_json_column(*event.judged_by);
  KESTRABEL_TRY(auto statement,
                connection.prepare("INSERT INTO preference_events (id, decision_id, left_candidate_id,"
                                   " right_candidate_id, outcome_json, source, context_snapshot_id, blind,"
                                   " created_at, inferred_expectation, judged_by)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  KESTRABEL_TRY_VOID(statement.bind_all(event.id, decision_id, event.left, event.right, outcome_json, source,
                                        event.context_snapshot_id, std::int64_t{event.blind ? 1 : 0}, created_at,
                                        expectation, judged_by));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

// An event with no retirement is no failure: the statement then deletes nothing.
StoreResult<void> delete_retirement(Connection& connection, std::string_view event_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("DELETE FROM retired_events WHERE event_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(event_id));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

// An empty optional means the event is not retired. Unlike load_retirement_sets, a reason that
// does not parse fails the call.
StoreResult<std::optional<RetireReason>> load_retire_reason(Connection& connection, std::string_view event_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT reason FROM retired_events WHERE event_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(event_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<RetireReason>();
  KESTRABEL_TRY(std::string reason, statement.text(0));
  KESTRABEL_TRY(RetireReason parsed, parse_retire_reason(reason));
  return std::optional<RetireReason>(parsed);
}

// The answer's kind picks the case. Preferring a matches only an expected preference for a; an
// expected b, tie or skip gives Reversed. A tie matches an expected tie and otherwise gives Equal.
// A skipped answer gives Skipped whatever was expected.
CrossCheck cross_check_of(const Outcome& answer, const Outcome& expectation) {
  switch (answer.kind) {
    case Outcome::Kind::Preferred:
      return expectation.kind == Outcome::Kind::Preferred && expectation.candidate == answer.candidate
                 ? CrossCheck::Matched
                 : CrossCheck::Reversed;
    case Outcome::Kind::Tie: return expectation.kind == Outcome::Kind::Tie ? CrossCheck::Matched : CrossCheck::Equal;
    case Outcome::Kind::Skip: break;
  }
  return CrossCheck::Skipped;
}

// Only Reversed and Equal record the pair, with the flag true for Reversed, so disagreements grows
// by one exactly when one of those two counters does.
void count_cross_check(CrossCheckTally& tally, CrossCheck check, std::string left, std::string right) {
  switch (check) {
    case CrossCheck::Matched: ++tally.matched; break;
    case CrossCheck::Reversed:
      ++tally.reversed;
      tally.disagreements.push_back({std::move(left), std::move(right), true});
      break;
    case CrossCheck::Equal:
      ++tally.equal;
      tally.disagreements.push_back({std::move(left), std::move(right), false});
      break;
    case CrossCheck::Skipped: ++tally.skipped; break;
  }
}

StoreResult<CrossCheckTally> load_cross_check_events(Connection& connection, std::string_view decision_id) {
  // The left join with the null test keeps events that have no retirement row. Ordering by time
  // and then id gives disagreements a fixed order even where times are equal.
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT e.left_candidate_id, e.right_candidate_id, e.outcome_json,"
                                   " e.inferred_expectation FROM preference_events e"
                                   " LEFT JOIN retired_events r ON r.event_id = e.id"
                                   " WHERE e.decision_id = ?1 AND e.inferred_expectation IS NOT NULL"
                                   " AND r.event_id IS NULL ORDER BY e.created_at, e.id"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  struct Row {
    std::string left, right, answer, expectation;
  };
  // Rows are read in full before decoding starts, so a row that cannot be read is reported ahead
  // of a text that does not decode.
  std::vector<Row> rows;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) break;
    Row row;
    KESTRABEL_TRY(row.left, statement.text(0));
    KESTRABEL_TRY(row.right, statement.text(1));
    KESTRABEL_TRY(row.answer, statement.text(2));
    KESTRABEL_TRY(row.expectation, statement.text(3));
    rows.push_back(std::move(row));
  }
  CrossCheckTally tally;
  detail::DecodedTexts<Outcome> outcomes;
  for (Row& row : rows) {
    KESTRABEL_TRY(const Outcome* answer, outcomes.get(row.answer, detail::read_json_column<Outcome>));
    KESTRABEL_TRY(const Outcome* expectation, outcomes.get(row.expectation, detail::read_json_column<Outcome>));
    count_cross_check(tally, cross_check_of(*answer, *expectation), std::move(row.left), std::move(row.right));
  }
  return tally;
}

// Consumes events from the front of remaining up to and including the one returned, so repeated
// calls walk the list once. An event that is not retired is returned even if it does not resolve,
// leaving that failure to the caller; a retired one is passed over unless it resolves.
std::optional<PreferenceEvent> next_usable_event(std::span<const PreferenceEvent>& remaining,
                                                 const std::set<std::string>& retired,
                                                 const kernel::IndexMap& index_of) {
  while (!remaining.empty()) {
    const PreferenceEvent& event = remaining.front();
    // Shrinks only the view, so the reference to the event stays valid.
    remaining = remaining.subspan(1);
    if (!retired.contains(event.id)) return event;
    if (kernel::resolve_event(event, index_of).ok()) return event;
  }
  return std::nullopt;
}

// Counts retired events too. The OR sits in one condition, so a row naming the candidate on both
// sides would count once.
StoreResult<std::int64_t> count_candidate_events(Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT COUNT(*) FROM preference_events"
                                                   " WHERE left_candidate_id = ?1 OR right_candidate_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::int64_t{0};
  KESTRABEL_TRY(std::int64_t count, statement.integer(0));
  return count;
}

std::string new_event_id() { return new_id("ev-"); }

}  // namespace kestrabel::store
