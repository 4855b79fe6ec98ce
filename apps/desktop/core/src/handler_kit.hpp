#pragma once

// What the handlers of the window commands share: an answer is the JSON
// text of the result or an error text; a decision-changing handler records
// one command and answers the view built afterwards.

#include <string>
#include <utility>
#include <vector>

#include "kestrabel/core/decision_view.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/command.hpp"

namespace kestrabel::core::kit {

// The answer whose JSON `write` writes.
template <class F>
Answer written(F&& write) {
  json::Writer w;
  write(w);
  return Answer::value(w.take());
}

using core::text_of;

// The decision's view, built (taking the lock) and written.
inline Result<std::string> view_json(AppStates& states, WorkspaceState& workspace, std::string decision) {
  KESTRABEL_TRY(DecisionView view, build_decision_view(workspace, std::move(decision), states.local_data_folder));
  return decision_view_json(std::move(view));
}
inline Answer view_reply(AppStates& states, WorkspaceState& workspace, std::string decision) {
  KESTRABEL_TRY(std::string view, view_json(states, workspace, std::move(decision)));
  return Answer::value(std::move(view));
}

// Records the command for the decision, then answers the view.
inline Answer record_and_view(AppStates& states, WorkspaceState& workspace, const std::string& decision,
                              records::Command command) {
  KESTRABEL_TRY_VOID(record_for_decision(workspace, decision, std::move(command)));
  return view_reply(states, workspace, decision);
}

// A row of the table.
inline CommandRow row(std::string_view name, Handler body, Runs runs = Runs::main) {
  return CommandRow{name, runs, std::move(body)};
}

std::vector<CommandRow> view_and_list_rows();
std::vector<CommandRow> settings_rows();
std::vector<CommandRow> candidate_rows();
std::vector<CommandRow> file_rows();
std::vector<CommandRow> judgement_rows();
std::vector<CommandRow> pair_rows();
std::vector<CommandRow> history_rows();

}  // namespace kestrabel::core::kit
