// A pdf export through the real window's bridge, under a virtual display:
// the page asks for the Documents folder, renders through the core with the
// WebKit report engine, saves through the dialog and commits; the PDF must
// pass qpdf's check.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "assets.hpp"
#include "kestrabel/assembly/assemble_core.hpp"
#include "kestrabel/core/decision_list.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/shell/dialogs.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "kestrabel/store/open.hpp"
#include "main_window.hpp"
#include "report_engine.hpp"

namespace kestrabel::desktop {

std::span<const Asset> report_page_assets();

namespace {

namespace fs = std::filesystem;

fs::path g_root;  // made by main, before GLib reads the user's folders

// Answers every save dialog with one path and keeps the starting places.
class SavingDialogs final : public shell::Dialogs {
 public:
  explicit SavingDialogs(fs::path answer) : answer_(std::move(answer)) {}
  std::optional<std::vector<fs::path>> open(const shell::OpenOptions&) override { return std::nullopt; }
  std::optional<fs::path> save(const shell::SaveOptions& options) override {
    std::lock_guard held(lock_);
    starts.push_back(options.default_path ? options.default_path->string() : "(none)");
    return answer_;
  }
  void message(shell::MessageLevel, const std::string&, const std::string&) override {}
  bool confirm(shell::MessageLevel, const std::string&, const std::string&) override { return false; }
  std::vector<std::string> starts;

 private:
  std::mutex lock_;
  fs::path answer_;
};

// The page's "fixture" (the decision) and "report", which ends the main
// loop, added to the core's commands.
class PageCommands {
 public:
  PageCommands(core::Dispatcher& core, const std::string& decision, GMainLoop* loop) {
    std::string fixture;
    json::append_json_string(fixture, decision);
    core.add({
        {"fixture", core::Runs::main,
         [fixture](core::AppStates&, const core::Args&) { return core::Answer::value(fixture); }},
        {"report", core::Runs::main,
         [this, loop](core::AppStates&, const core::Args& args) {
           auto results = args.optional<json::Value>("results");
           json::Writer w;
           w.value(results && *results ? **results : json::Value());
           report = w.take();
           g_main_loop_quit(loop);
           return core::Answer::null();
         }},
    });
  }
  std::optional<std::string> report;
};

TEST(ReportWindow, APdfExportThroughTheBridgePassesQpdf) {
  auto opened = store::open_workspace((g_root / "workspace.kesta").string());
  ASSERT_TRUE(opened.ok());
  core::WorkspaceState workspace(std::move(opened).value());
  auto decision = core::create_decision(workspace, "Q3 laptops");
  ASSERT_TRUE(decision.ok()) << decision.error();

  const fs::path saved = g_root / "Papers" / "Q3 laptops.pdf";
  SavingDialogs dialogs(saved);
  shell::FakeLauncher launcher;
  MainWindow window(WindowOptions{report_page_assets(), g_root, std::nullopt, nullptr}, launcher, dialogs);
  struct PageEvents final : core::EventSink {
    MainWindow& window;
    explicit PageEvents(MainWindow& w) : window(w) {}
    void emit(std::string_view event, std::string payload) override { window.emit(std::string(event), std::move(payload)); }
  } events(window);
  WebKitReportEngine engine;
  core::exports::ReportPrinter printer = core::exports::report_printer(engine);
  assembly::CoreOptions options;
  options.workspace = &workspace;
  options.local_data = g_root / "local";
  options.events = &events;
  options.printer = &printer;
  auto assembled = assembly::assemble_core(options);

  // The loop owns the main context throughout, as gtk_main does, so the
  // engine's posted steps run on this thread. A guard ends a stuck page.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  PageCommands commands(assembled->dispatcher(), decision.value().id, loop);
  window.set_dispatcher(&assembled->dispatcher());
  window.load();
  const guint guard = g_timeout_add_seconds(
      120, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
  g_main_loop_run(loop);
  g_source_remove(guard);
  g_main_loop_unref(loop);

  ASSERT_TRUE(commands.report.has_value()) << "the page never reported";
  const std::string papers = (g_root / "Papers").string();
  EXPECT_EQ(*commands.report, "{\"documents\":\"" + papers + "\",\"outcome\":{\"count\":1,\"path\":\"" + saved.string() +
                                  "\"},\"stages\":[\"reading\",\"composing\",\"page\",\"done\"],"
                                  "\"suggested\":\"Q3 laptops.pdf\"}");
  EXPECT_EQ(dialogs.starts, std::vector<std::string>{saved.string()});
  EXPECT_EQ(std::system(("qpdf --check '" + saved.string() + "' >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(fs::is_empty(g_root / "local" / "exports"));  // committed: nothing waits
}

}  // namespace
}  // namespace kestrabel::desktop

int main(int argc, char** argv) {
  // The user's folders of this run: Documents is "Papers" in a folder of
  // our own, named before GLib first reads them.
  char pattern[] = "/tmp/kestrabel-report-window-XXXXXX";
  kestrabel::desktop::g_root = ::mkdtemp(pattern);
  const auto& root = kestrabel::desktop::g_root;
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "Papers");
  std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (root / "Papers").string() << "\"\n";
  g_setenv("XDG_CONFIG_HOME", (root / "config").c_str(), TRUE);
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}
