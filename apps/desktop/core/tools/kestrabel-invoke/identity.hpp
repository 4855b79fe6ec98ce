#pragma once

// The installation's identity as the program keeps it, for the tool:
// DIR/instance.json loaded at start, and the window's two commands on it,
// this_instance and name_this_instance. Two tool processes on two folders
// are two installations.

#include <filesystem>
#include <memory>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/instance.hpp"

namespace kestrabel::invoke {

struct Identity {
  shell::LocalFiles files;
  std::unique_ptr<core::Named> named;
};

// Reads (or makes and writes) DIR/instance.json.
std::unique_ptr<Identity> load_identity(const std::filesystem::path& data);

// Registers the identity's Named state and adds this_instance and
// name_this_instance to the dispatcher.
void add_identity_commands(core::Dispatcher& dispatcher, Identity& identity);

}  // namespace kestrabel::invoke
