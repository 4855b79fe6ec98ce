#pragma once

// What the handlers of the window commands share: a reply is the answer's
// JSON text or an error text; a decision-changing handler records one
// command and answers the view built afterwards.

#include <string>
#include <utility>
#include <vector>

#include "kestrabel/core/decision_view.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/command.hpp"

namespace kestrabel::core::kit {

struct Json {
  std::string text;
};
using Reply = Result<Json>;

inline Answer to_answer(Reply reply) {
  if (!reply) return Answer::error(std::move(reply).error());
  return Answer::value(std::move(reply).value().text);
}

inline Json null_json() { return Json{"null"}; }

template <class F>
Json written(F&& write) {
  json::Writer w;
  write(w);
  return Json{w.take()};
}

// The store's error as an error text.
template <class T>
Result<T> text_of(store::StoreResult<T> r) {
  if (!r) return fail(error_text(r.error()));
  if constexpr (std::is_void_v<T>) {
    return ok_result;
  } else {
    return std::move(r).value();
  }
}

// The decision's view, built (taking the lock) and written.
inline Reply view_reply(AppStates& states, WorkspaceState& workspace, std::string decision) {
  KESTRABEL_TRY(DecisionView view, build_decision_view(workspace, std::move(decision), states.local_data_folder));
  return Json{decision_view_json(view)};
}

// Records the command for the decision, then answers the view.
inline Reply record_and_view(AppStates& states, WorkspaceState& workspace, const std::string& decision,
                             records::Command command) {
  KESTRABEL_TRY_VOID(record_for_decision(workspace, decision, std::move(command)));
  return view_reply(states, workspace, decision);
}

// A row whose handler returns a Reply.
template <class F>
CommandRow row(std::string_view name, F body, Runs runs = Runs::main) {
  return CommandRow{name, runs, [body](AppStates& states, const Args& args) { return to_answer(body(states, args)); }};
}

std::vector<CommandRow> view_and_list_rows();
std::vector<CommandRow> settings_rows();
std::vector<CommandRow> candidate_rows();
std::vector<CommandRow> file_rows();
std::vector<CommandRow> judgement_rows();
std::vector<CommandRow> pair_rows();
std::vector<CommandRow> history_rows();

}  // namespace kestrabel::core::kit
