// decision_view and the decision list commands.

#include "handler_kit.hpp"
#include "kestrabel/core/decision_list.hpp"

namespace kestrabel::core::kit {

std::vector<CommandRow> view_and_list_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(row("decision_view", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    // The workspace is passed on with no lock held here. WorkspaceState guards itself with a plain
    // std::mutex, so a handler that held the lock while calling something that locks again would
    // hang.
    return view_reply(s, *ws, std::move(decision));
  }));
  rows.push_back(row("list_decisions", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(auto list, list_decisions(*ws));
    return written([&](json::Writer& w) { write_decision_rows(w, list); });
  }));
  rows.push_back(row("search_decisions", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string query, a.text("query"));
    KESTRABEL_TRY(auto list, search_decisions(*ws, query));
    // Search results use the same row writer as list_decisions, so both replies have one shape and
    // a change to the row format reaches both.
    return written([&](json::Writer& w) { write_decision_rows(w, list); });
  }));
  rows.push_back(row("create_decision", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string name, a.text("name"));
    KESTRABEL_TRY(auto created, create_decision(*ws, name));
    // Creating answers with the single new row, neither wrapped in a list nor expanded to a full
    // decision view.
    return written([&](json::Writer& w) { write_decision_row(w, created); });
  }));
  return rows;
}

}  // namespace kestrabel::core::kit
