// Undo, redo and the decision's history, over the operation log.

#include "handler_kit.hpp"
#include "kestrabel/records/ranking_json.hpp"
#include "kestrabel/oplog/historical_conflicts.hpp"
#include "kestrabel/oplog/history.hpp"
#include "kestrabel/oplog/undo.hpp"

namespace kestrabel::core::kit {

namespace {

// Takes the lock, runs `read` on the store and answers what `write` makes
// of its value.
template <class Read, class Write>
CommandRow reading_row(std::string_view name, Read read, Write write) {
  return row(name, [read, write](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    KESTRABEL_TRY(auto held, ws->lock());
    KESTRABEL_TRY(auto value, text_of(read(held.store(), decision)));
    return write(value);
  });
}

// Undo or redo under the lock, then the view built afresh: also when there
// was nothing to take.
template <class Step>
CommandRow stepping_row(std::string_view name, Step step) {
  return row(name, [step](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    {
      KESTRABEL_TRY(auto held, ws->lock());
      KESTRABEL_TRY(bool stepped, text_of(step(held.store(), decision)));
      (void)stepped;
    }
    return view_reply(s, *ws, decision);
  });
}

}  // namespace

std::vector<CommandRow> history_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(stepping_row("undo_last", oplog::undo_last_command));
  rows.push_back(stepping_row("redo_last", oplog::redo_last_command));
  rows.push_back(reading_row("history_state", oplog::history_state, [](const oplog::HistoryState& state) -> Answer {
    return Answer::value(oplog::write_history_state_json(state));
  }));
  rows.push_back(reading_row("decision_history", oplog::decision_history,
                             [](const std::vector<oplog::HistoryEntry>& entries) -> Answer {
                               return Answer::value(oplog::write_history_json(entries));
                             }));
  rows.push_back(reading_row("historical_conflicts", oplog::historical_conflicts,
                             [](const std::vector<kernel::Conflict>& conflicts) -> Answer {
                               return written([&](json::Writer& w) { records::write_conflicts(w, conflicts); });
                             }));
  return rows;
}

}  // namespace kestrabel::core::kit
