#include "run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrabel/assembly/assemble_core.hpp"
#include "kestrabel/core/export/report_printer.hpp"
#include "gtk_platform.hpp"
#include "kestrabel/shell/folders.hpp"
#include "kestrabel/shell/setup.hpp"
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
  // The core's events go to the page.
  struct PageEvents final : core::EventSink {
    MainWindow& window;
    explicit PageEvents(MainWindow& w) : window(w) {}
    void emit(std::string_view event, std::string payload_json) override {
      window.emit(std::string(event), std::move(payload_json));
    }
  } events(window);
  WebKitReportEngine report_engine;  // pdf exports print through hidden report windows
  core::exports::ReportPrinter printer = core::exports::report_printer(report_engine);
  const Asset* notices = find_asset(notices_assets(), "/notices.json");

  assembly::CoreOptions core_options;
  core_options.workspace = states->workspace.get();
  // Page pictures of imports are kept beside the workspace; none when the
  // folder is unknown.
  core_options.application_data = application_data ? *application_data : std::filesystem::path();
  core_options.local_data = shell::local_data_folder();
  core_options.named = states->named.get();
  core_options.updates = states->updates.get();
  core_options.files = &files;
  core_options.launcher = &launcher;
  core_options.browser = &launcher;
  core_options.events = &events;
  core_options.printer = &printer;
  core_options.responder = network::mdns::start_socket_responder;  // announce and browse on this network
  core_options.notices = notices != nullptr ? notices->bytes : std::string_view("{}");
  auto assembled = assembly::assemble_core(core_options);
  window.set_dispatcher(&assembled->dispatcher());
  window.load();
  gtk_main();
  end_process(0);
}

}  // namespace kestrabel::desktop
