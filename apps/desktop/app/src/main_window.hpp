#pragma once

// The one window "main": a GTK window holding the web view, the page scheme
// (built-in assets with the content security policy), the asset scheme
// (local files by path, with byte ranges), the bridge from the page's
// scripts to the command dispatcher, events to the page, file drops,
// dialogs and window calls.
//
// Security: the bridge answers only while the view shows the program's own
// page; every navigation away from the page scheme is refused (web
// addresses go to the launcher); a dropped file never replaces the page.
// Everything here runs on the main thread; answers and events from other
// threads are carried over to it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/shell/dialogs.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "kestrabel/shell/setup.hpp"

namespace kestrabel::desktop {

struct WindowOptions {
  std::span<const Asset> assets;
  // The asset scheme refuses the JSON files directly in this folder.
  std::filesystem::path application_data;
  // Where the page's local storage is kept; none: an ephemeral session.
  std::optional<std::filesystem::path> storage;
  // Told of every navigation the window refused (tests watch it).
  std::function<void(const std::string& uri)> refused;
};

class MainWindow final : public shell::WindowHost {
 public:
  MainWindow(WindowOptions options, shell::Launcher& launcher, shell::Dialogs& dialogs);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Commands go here from the first load on, a name outside its table
  // answered "command {name} not found"; the dispatcher must outlive the
  // window.
  void set_dispatcher(core::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  // Loads the page (its index.html).
  void load();
  // Sends an event to the page; callable from any thread. Events sent before
  // the page has loaded wait for it.
  void emit(std::string name, std::string payload_json);

  // WindowHost
  std::optional<shell::MonitorSize> monitor() override;
  void set_minimum_size(shell::LogicalSize size) override;
  void set_size(shell::LogicalSize size) override;
  void centre() override;
  void show() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  core::Dispatcher* dispatcher_ = nullptr;

  friend struct Callbacks;
};

}  // namespace kestrabel::desktop
