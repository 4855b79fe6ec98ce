#pragma once

// The originals export: collect_originals decides which files go into the
// archive and under which entry names; pack_originals writes the archive
// into the waiting area; render_originals is the command body.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::exports {

inline constexpr std::string_view kStoreBusy = "the store is busy";

struct Original {
  std::string path;   // as stored; read from there
  std::string entry;  // unique ignoring case
  bool operator==(const Original&) const = default;
};

struct OriginalsList {
  std::vector<Original> originals;
  std::uint64_t expected = 0;  // may exceed the list's length
};

// `home` is the home folder as the platform gives it (empty for none).
store::StoreResult<OriginalsList> collect_originals(store::Connection& connection, std::string_view decision,
                                                    std::optional<std::uint64_t> limit, std::string_view home);

struct PackedOriginals {
  std::filesystem::path archive;
  std::string decision_name;
  std::uint64_t count = 0;
  std::uint64_t expected = 0;
};

// Reads the store under the lock, releases it, then packs. A failure after
// the archive was created deletes it.
Result<PackedOriginals> pack_originals(AppStates& states, WorkspaceState& workspace, const std::string& decision,
                                       const std::filesystem::path& archive, std::optional<std::uint64_t> limit);

Result<RenderedExport> render_originals(AppStates& states, const std::string& decision,
                                        std::optional<std::uint64_t> limit);

}  // namespace kestrabel::core::exports
