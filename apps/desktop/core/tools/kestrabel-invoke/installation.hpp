#pragma once

// The installation as the tool keeps it in its data folder: the identity
// (DIR/instance.json, read or made and written at start) and the update
// preference (DIR/updates.json), through the disk; an update check that
// never leaves the machine, and a launcher that opens nothing. Two tool
// processes on two folders are two installations.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kestrabel/core/instance.hpp"
#include "kestrabel/core/platform.hpp"
#include "kestrabel/shell/fetcher.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "kestrabel/shell/updates.hpp"

namespace kestrabel::invoke {

// Every update check finds the server unreachable: the tool asks no server.
class OfflineFetcher final : public shell::UpdateFetcher {
 public:
  shell::Fetched get(const std::string& url) override;
};

struct Installation {
  shell::LocalFiles files;
  OfflineFetcher fetcher;
  std::unique_ptr<core::Named> named;
  std::unique_ptr<shell::Updates> updates;
};

std::unique_ptr<Installation> load_installation(const std::filesystem::path& data);

// Files and addresses handed to "the default application" are only named on
// standard error, as "kestrabel-invoke: open WHAT".
class NamingLauncher final : public core::Launcher, public shell::Launcher {
 public:
  Result<void> open_path(const std::string& path) override;
  Result<void> open_uri(const std::string& uri) override;
};

}  // namespace kestrabel::invoke
