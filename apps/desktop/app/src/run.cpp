#include "run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_table.hpp"
#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/core/hosting/hosting.hpp"
#include "kestrabel/core/import/commands.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/proposing/proposing.hpp"
#include "gtk_platform.hpp"
#include "kestrabel/shell/folders.hpp"
#include "kestrabel/shell/instance.hpp"
#include "kestrabel/shell/setup.hpp"
#include "kestrabel/shell/shell_commands.hpp"
#include "main_window.hpp"
#include "report_engine.hpp"

namespace kestrabel::desktop {

namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);  // no code of the program runs at exit
}

}  // namespace

void start_program(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  // The desktop entry and the icon are named by the identifier; the window
  // gives it as its class (X11) and application id (Wayland), so that the
  // desktop puts the two together.
  const std::string identifier(shell::kIdentifier);
  g_set_prgname(identifier.c_str());
  gtk_init(&argc, &argv);
  gtk_window_set_default_icon_name(identifier.c_str());

  shell::ProcessEnvironment environment;
  shell::XdgFolders folders(environment);
  shell::LocalFiles files;
  shell::CurlFetcher fetcher;
  SystemRandom random;
  shell::ThreadTasks tasks;
  GioLauncher launcher;
  GtkDialogs dialogs;

  auto application_data = folders.application_data();
  auto local_data = folders.local_data();
  WindowOptions options{page_assets(), application_data ? *application_data : std::filesystem::path(),
                        local_data ? std::optional<std::filesystem::path>(*local_data / "webview") : std::nullopt,
                        nullptr};
  MainWindow window(std::move(options), launcher, dialogs);
  dialogs.set_parent(window.window());
  g_signal_connect(window.window(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     end_process(0);
                   }),
                   nullptr);

  shell::SetupEnv env{&window, folders, files, fetcher, random, tasks,
                      [&window](std::string_view name, std::string payload) {
                        window.emit(std::string(name), std::move(payload));
                      }};
  auto states = shell::setup_application(env);
  if (!states) {
    // The refusal of a newer workspace, and every other set-up failure,
    // end the same way: the dialog (not attached to the window), the line,
    // exit code 1.
    GtkDialogs detached;
    shell::report_workspace_error(detached, stderr, states.error().text);
    end_process(1);
  }
  const Asset* notices = find_asset(notices_assets(), "/notices.json");
  shell::ShellCommands commands(*states->named, *states->updates, files, launcher, tasks,
                                notices != nullptr ? notices->bytes : std::string_view("{}"));
  // The core's events go to the page.
  struct PageEvents final : core::EventSink {
    MainWindow& window;
    explicit PageEvents(MainWindow& w) : window(w) {}
    void emit(std::string_view event, std::string payload_json) override {
      window.emit(std::string(event), std::move(payload_json));
    }
  } events(window);
  core::AppStates core_states(states->workspace.get(), &launcher, &events, shell::local_data_folder());
  core_states.manage(*states->named);
  core_states.manage(*states->updates);
  core::joining::JoinedState joined;  // empty until this machine joins a decision
  core_states.manage(joined);
  // Page pictures of imports are kept beside the workspace; none when the
  // folder is unknown.
  core::importing::ApplicationDataFolder picture_home{application_data ? *application_data : std::filesystem::path()};
  core_states.manage(picture_home);
  core::proposing::PendingState pending;  // the reading waiting for keep_candidates
  core_states.manage(pending);
  // Reports name the installation as it is called when they are made.
  core::exports::ExportOwner owner{[named = states->named.get()] { return shell::current_instance(*named).name; }};
  core_states.manage(owner);
  WebKitReportEngine report_engine;  // pdf exports print through hidden report windows
  core::exports::ReportPrinter printer = core::exports::report_printer(report_engine);
  core_states.manage(printer);
  core::hosting::HostingStates hosting;  // the host server, once start_hosting runs
  hosting.presence.starter = network::mdns::start_socket_responder;  // announce and browse on this network
  hosting.manage_in(core_states);
  core::Dispatcher core_dispatcher(std::move(core_states));
  core::add_decision_commands(core_dispatcher);
  CommandTable table(commands, &core_dispatcher);
  window.set_dispatcher(&table);
  window.load();
  gtk_main();
  end_process(0);
}

}  // namespace kestrabel::desktop
