#pragma once

// A workspace file in a temporary folder of its own, for a test to open
// (only tests that link the store include this).

#include <string>

#include "kestrabel/store/open.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::testing {

class TempWorkspace : public TempFolder {
 public:
  static constexpr const char* kFileName = "workspace.kesta";

  // The workspace file's path.
  std::string workspace_file() const { return file(kFileName); }
  // Opens (and on first use creates) the workspace file.
  store::StoreResult<store::Connection> open() const { return store::open_workspace(workspace_file()); }
};

}  // namespace kestrabel::testing
