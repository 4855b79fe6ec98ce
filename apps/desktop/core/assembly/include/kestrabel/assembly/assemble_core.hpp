#pragma once

// The core of one program, put together in one place: the states of every
// subsystem, registered once with one dispatcher whose table holds every
// command, the core's and the shell's. The desktop program, kestrabel-invoke,
// the export tool and the core's tests all start here; they differ only in
// the options they give.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/network/mdns/responder.hpp"

namespace kestrabel::core {
class Named;
}
namespace kestrabel::core::exports {
struct ReportPrinter;
}
namespace kestrabel::shell {
class Files;
class Launcher;
class Updates;
}  // namespace kestrabel::shell

namespace kestrabel::assembly {

// What a program gives its core: the states it keeps itself and its platform
// pieces, each outliving the core. A state or piece left out is not
// registered, and a command that takes it answers the dispatcher's
// unregistered-state text (a pdf export without a printer, say).
struct CoreOptions {
  core::WorkspaceState* workspace = nullptr;
  // The folder holding the workspace: page pictures of imports are kept in
  // its "pictures" folder. None: they are not kept.
  std::optional<std::filesystem::path> application_data;
  // The local data folder: previews and waiting exports.
  std::optional<std::filesystem::path> local_data;
  core::Named* named = nullptr;  // the installation's identity; reports name it
  shell::Updates* updates = nullptr;
  shell::Files* files = nullptr;        // the settings files; none: the disk
  core::Launcher* launcher = nullptr;   // files, in their default application
  shell::Launcher* browser = nullptr;   // addresses, in the browser
  core::EventSink* events = nullptr;
  core::exports::ReportPrinter* printer = nullptr;
  // Announcing and browsing; none: the in-memory stand-in, on one link for
  // the whole process.
  std::optional<network::mdns::ResponderStarter> responder;
  // The third-party notices document; none: the notices of the libraries
  // the core links.
  std::optional<std::string_view> notices;
};

// The states made here, with the dispatcher over them. The dispatcher goes
// first, waiting for the tasks that use the states.
class Core {
 public:
  explicit Core(CoreOptions options);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  core::Dispatcher& dispatcher() { return dispatcher_; }
  core::AppStates& states() { return dispatcher_.states(); }

 private:
  struct Owned;
  std::unique_ptr<Owned> owned_;
  core::Dispatcher dispatcher_;
};

std::unique_ptr<Core> assemble_core(CoreOptions options);

// Every command of the program: the core's rows and the shell's.
std::vector<core::CommandRow> command_table();

}  // namespace kestrabel::assembly
