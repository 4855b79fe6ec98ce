/*
 * Collects the command rows of each area of the core into one table and hands it to the
 * dispatcher. Each area builds its own rows, so a new command goes into its area's list, and a new
 * area needs a loop here before its commands can be reached.
 */
#include "kestrabel/core/commands.hpp"

#include "handler_kit.hpp"
#include "kestrabel/core/composition/commands.hpp"
#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/core/gathering/commands.hpp"
#include "kestrabel/core/hosting/hosting.hpp"
#include "kestrabel/core/import/commands.hpp"
#include "kestrabel/core/joining/joining_commands.hpp"
#include "kestrabel/core/media/commands.hpp"
#include "kestrabel/core/presence/commands.hpp"
#include "kestrabel/core/proposing/proposing.hpp"

namespace kestrabel::core {

std::vector<CommandRow> decision_commands() {
  std::vector<CommandRow> rows;
  // These functions share one signature, which lets them stand in a single braced list; they are
  // called one by one in this order.
  for (auto part : {kit::view_and_list_rows, kit::settings_rows, kit::candidate_rows, kit::file_rows,
                    kit::judgement_rows, kit::pair_rows, kit::history_rows}) {
    // The returned vector lives until its loop ends, so its rows can be moved out.
    for (auto& r : part()) rows.push_back(std::move(r));
  }
  for (auto& r : composition::composition_commands()) rows.push_back(std::move(r));
  for (auto& r : media::media_rows()) rows.push_back(std::move(r));
  for (auto& r : importing::import_rows()) rows.push_back(std::move(r));
  for (auto& r : exports::export_rows()) rows.push_back(std::move(r));
  for (auto& r : proposing::proposing_rows()) rows.push_back(std::move(r));
  for (auto& r : hosting::hosting_rows()) rows.push_back(std::move(r));
  for (auto& r : joining::joining_rows()) rows.push_back(std::move(r));
  for (auto& r : presence::presence_rows()) rows.push_back(std::move(r));
  for (auto& r : gathering::gathering_rows()) rows.push_back(std::move(r));
  return rows;
}

void add_decision_commands(Dispatcher& dispatcher) { dispatcher.add(decision_commands()); }

}  // namespace kestrabel::core
