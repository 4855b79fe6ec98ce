#pragma once

// The set-up hook: runs once on the main thread before any command. It sizes
// and shows the window, records the models and local data folders, creates
// the application data folder, opens the workspace, builds the application
// states and starts the update check.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/random.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/shell/dialogs.hpp"
#include "kestrabel/shell/fetcher.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/folders.hpp"
#include "kestrabel/shell/instance.hpp"
#include "kestrabel/shell/tasks.hpp"
#include "kestrabel/shell/updates.hpp"
#include "kestrabel/shell/window_size.hpp"

namespace kestrabel::shell {

inline constexpr std::string_view kWorkspaceErrorTitle = "Kestrabel cannot open your workspace";

// The main window as set-up drives it. A request the window refuses is
// ignored by the window itself.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The monitor the window is on, else the primary one, else nothing.
  virtual std::optional<MonitorSize> monitor() = 0;
  virtual void set_minimum_size(LogicalSize size) = 0;
  virtual void set_size(LogicalSize size) = 0;
  virtual void centre() = 0;
  virtual void show() = 0;
};

// Records every request, in order ("minimum 1200x720", "size 1920x1080",
// "centre", "show").
class RecordingWindow final : public WindowHost {
 public:
  explicit RecordingWindow(std::optional<MonitorSize> monitor) : monitor_(monitor) {}
  std::optional<MonitorSize> monitor() override { return monitor_; }
  void set_minimum_size(LogicalSize size) override;
  void set_size(LogicalSize size) override;
  void centre() override { requests.emplace_back("centre"); }
  void show() override { requests.emplace_back("show"); }

  std::vector<std::string> requests;

 private:
  std::optional<MonitorSize> monitor_;
};

// The states set-up registers, in registration order (the joining,
// gathering, presence and pending states start empty and belong to their
// subsystems).
struct AppStates {
  std::unique_ptr<core::WorkspaceState> workspace;
  std::unique_ptr<Named> named;
  std::unique_ptr<Updates> updates;
};

struct SetupEnv {
  WindowHost* window = nullptr;  // none: the sizing step is skipped
  const Folders& folders;
  Files& files;
  UpdateFetcher& fetcher;
  RandomSource& random;
  Tasks& tasks;
  // Sends an event to the page ("update" with the view's JSON text).
  std::function<void(std::string_view name, std::string payload)> emit;
};

struct SetupFailure {
  // True only for a workspace written by a newer program.
  bool newer_workspace = false;
  std::string text;
};

// The window sizing step alone.
void size_and_show_window(WindowHost& window);

Result<AppStates, SetupFailure> setup_application(SetupEnv& env);

// The line written to the error stream for a workspace that cannot be opened.
std::string workspace_error_line(std::string_view refusal);

// The first two steps of the exit for a workspace that cannot be opened: the
// error dialog (waiting until it is closed), then the line on `err`. The
// caller ends the process with exit code 1.
void report_workspace_error(Dialogs& dialogs, std::FILE* err, std::string_view refusal);

}  // namespace kestrabel::shell
