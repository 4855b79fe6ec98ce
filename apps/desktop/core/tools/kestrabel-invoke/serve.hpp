#pragma once

// kestrabel-invoke --serve: the same commands over HTTP on 127.0.0.1 only.

#include <filesystem>
#include <optional>

#include "kestrabel/assembly/assemble_core.hpp"

namespace kestrabel::invoke {

// Serves the core assembled from `options` until the process is stopped;
// answers the exit code. Its events go to every open event stream. `data`
// is the application data folder, whose own files are never served.
int serve(assembly::CoreOptions options, const std::filesystem::path& data,
          const std::optional<std::filesystem::path>& assets);

}  // namespace kestrabel::invoke
