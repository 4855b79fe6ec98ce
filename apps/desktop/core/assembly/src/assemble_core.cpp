#include "kestrabel/assembly/assemble_core.hpp"

#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/core/export/report_printer.hpp"
#include "kestrabel/core/gathering/gathered_state.hpp"
#include "kestrabel/core/gathering/links.hpp"
#include "kestrabel/core/hosting/hosting.hpp"
#include "kestrabel/core/import/commands.hpp"
#include "kestrabel/core/instance.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/joining/joining.hpp"
#include "kestrabel/core/joining/received_files.hpp"
#include "kestrabel/core/presence/presence.hpp"
#include "kestrabel/core/proposing/proposing.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "kestrabel/shell/shell_commands.hpp"
#include "kestrabel/shell/updates.hpp"
#include "notices_text.hpp"

namespace kestrabel::assembly {

using namespace kestrabel::core;

// Every state of a subsystem, each made empty and kept for the life of the
// core.
struct Core::Owned {
  explicit Owned(const CoreOptions& options)
      : notices(options.notices.value_or(kThirdPartyNoticesText)),
        presence(options.responder ? *options.responder : presence::stand_in_responder()),
        own_host{[workspace = options.workspace]() -> std::optional<std::uint16_t> {
                   if (workspace == nullptr) return std::nullopt;
                   return hosting::hosted_port(*workspace);
                 },
                 presence::local_address},
        application_data{options.application_data.value_or(std::filesystem::path())} {}

  shell::LocalFiles disk;
  shell::Notices notices;
  presence::PresenceState presence;  // announcing and browsing, started on first use
  joining::JoinedState joined;       // empty until this machine joins a decision
  joining::PlatformStreams streams;  // received files handed to the page
  joining::OwnHost own_host;         // whether an address is this program's host
  gathering::GatheredState gathered;
  gathering::JoiningLink joining_link{gathered};
  gathering::HostingLink hosting_link{gathered};
  proposing::PendingState pending;   // the reading waiting for keep_candidates
  importing::ApplicationDataFolder application_data;
  exports::ExportOwner owner;
  // The host server, once start_hosting runs. Last, so that it stops before
  // the states its tasks use go.
  hosting::HostingRuntime hosting;
};

Core::Core(CoreOptions options)
    : owned_(std::make_unique<Owned>(options)),
      dispatcher_(AppStates{options.workspace, options.launcher, options.events, options.local_data}) {
  AppStates& states = dispatcher_.states();
  states.manage(owned_->presence);
  states.manage(owned_->joined);
  states.manage<joining::FileStreams>(owned_->streams);
  states.manage(owned_->own_host);
  states.manage(owned_->hosting);
  states.manage(owned_->gathered);
  states.manage<joining::GatheredLink>(owned_->joining_link);
  states.manage<hosting::GatheringSide>(owned_->hosting_link);
  states.manage(owned_->pending);
  states.manage(owned_->application_data);
  states.manage(owned_->notices);
  states.manage<shell::Files>(options.files != nullptr ? *options.files : owned_->disk);
  if (options.named != nullptr) {
    states.manage(*options.named);
    // Reports name the installation as it is called when they are made.
    owned_->owner.current_name = [named = options.named] { return current_instance(*named).name; };
    states.manage(owned_->owner);
  }
  if (options.updates != nullptr) states.manage(*options.updates);
  if (options.browser != nullptr) states.manage<shell::Launcher>(*options.browser);
  if (options.printer != nullptr) states.manage(*options.printer);
  dispatcher_.add(command_table());
}

Core::~Core() = default;

std::unique_ptr<Core> assemble_core(CoreOptions options) { return std::make_unique<Core>(std::move(options)); }

std::vector<CommandRow> command_table() {
  std::vector<CommandRow> rows = decision_commands();
  for (auto& row : shell::shell_rows()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace kestrabel::assembly
