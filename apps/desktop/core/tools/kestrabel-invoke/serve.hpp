#pragma once

// kestrabel-invoke --serve: the same commands over HTTP on 127.0.0.1 only.

#include <filesystem>
#include <optional>

#include "kestrabel/core/platform.hpp"
#include "kestrabel/core/workspace_state.hpp"

namespace kestrabel::invoke {

// Serves until the process is stopped; answers the exit code.
int serve(core::WorkspaceState& workspace, core::Launcher& launcher, const std::filesystem::path& data,
          const std::optional<std::filesystem::path>& assets);

}  // namespace kestrabel::invoke
