#pragma once

// The real dialogs and launcher of the desktop session: GTK's native file
// choosers and message boxes, and GIO's default-application launcher.

#include <gtk/gtk.h>

#include "kestrabel/core/platform.hpp"
#include "kestrabel/shell/dialogs.hpp"
#include "kestrabel/shell/launcher.hpp"

namespace kestrabel::desktop {

class GtkDialogs final : public shell::Dialogs {
 public:
  // Dialogs are attached to `parent` when one is given.
  explicit GtkDialogs(GtkWindow* parent = nullptr) : parent_(parent) {}
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  std::optional<std::vector<std::filesystem::path>> open(const shell::OpenOptions& options) override;
  std::optional<std::filesystem::path> save(const shell::SaveOptions& options) override;
  void message(shell::MessageLevel level, const std::string& title, const std::string& text) override;
  bool confirm(shell::MessageLevel level, const std::string& title, const std::string& text) override;

 private:
  GtkWindow* parent_;
};

// Addresses (the shell's) and files (the core's) in their default
// applications; a file is handed over as its file address, never through a
// command line.
class GioLauncher final : public shell::Launcher, public core::Launcher {
 public:
  Result<void> open_uri(const std::string& uri) override;
  Result<void> open_path(const std::string& path) override;
};

}  // namespace kestrabel::desktop
