#pragma once

// kestrabel-invoke --serve: the same commands over HTTP on 127.0.0.1 only.

#include <filesystem>
#include <optional>

#include "kestrabel/core/export/report_printer.hpp"
#include "kestrabel/core/platform.hpp"
#include "kestrabel/core/workspace_state.hpp"

namespace kestrabel::invoke {

// Serves until the process is stopped; answers the exit code. With a
// printer, render_document prints pdf exports. With mdns, discovery and
// advertising use this machine's network; otherwise the in-memory stand-in.
int serve(core::WorkspaceState& workspace, core::Launcher& launcher, const std::filesystem::path& data,
          const std::optional<std::filesystem::path>& assets, core::exports::ReportPrinter* printer = nullptr,
          bool mdns = false);

}  // namespace kestrabel::invoke
