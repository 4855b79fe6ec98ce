#include "kestrabel/core/composition/commands.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrabel/core/composition/layered_view.hpp"
#include "kestrabel/core/composition/policy.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/records/command.hpp"

namespace kestrabel::core::composition {

namespace {

// Records set_composition with the rule's stored form (none for unanimous)
// and recomputes the view, both under one hold of the workspace lock, so the
// answer shows exactly the recorded state. A failure of the recomputation
// leaves the recorded step in place.
Result<Layered> record_composition(WorkspaceState& workspace, std::string_view decision, const Policy& policy) {
  std::optional<json::Value> stored;
  if (!policy.is_unanimous()) stored = policy_to_value(policy);
  KESTRABEL_TRY(auto held, workspace.lock());
  auto recorded = oplog::record_command(held.store(), std::string(decision),
                                        records::Command{records::Command::SetComposition{std::move(stored)}});
  if (!recorded) return fail(error_text(recorded.error()));
  return build_layered_view(held.store(), decision);
}

// The answer, written after the lock is released.
Answer write_result(const Result<Layered>& result) {
  if (!result) return Answer::error(result.error());
  return Answer::value(layered_view_json(result.value()));
}

Answer layered_view(AppStates& states, const Args& args) {
  auto workspace = take_workspace(states, args);
  if (!workspace) return Answer::error(workspace.error());
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  Result<Layered> result = [&]() -> Result<Layered> {
    KESTRABEL_TRY(auto held, workspace.value()->lock());
    return build_layered_view(held.store(), decision.value());
  }();
  return write_result(result);
}

Answer set_composition(AppStates& states, const Args& args) {
  auto workspace = take_workspace(states, args);
  if (!workspace) return Answer::error(workspace.error());
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  auto policy =
      args.required_with<Policy>("policy", [](json::Source& s) -> json::Read<Policy> { return read_policy(s); });
  if (!policy) return Answer::error(policy.error());
  return write_result(record_composition(*workspace.value(), decision.value(), policy.value()));
}

}  // namespace

std::vector<CommandRow> composition_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(CommandRow{"layered_view", Runs::main, layered_view});
  rows.push_back(CommandRow{"set_composition", Runs::main, set_composition});
  return rows;
}

}  // namespace kestrabel::core::composition
