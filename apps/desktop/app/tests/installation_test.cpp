// What the program finds from its own file, wherever it lies: the
// recognition models of its resource folder, and kestrabel-mcp, which the
// host's setup hands to a model's client. These run in the build tree and
// again from an installed bin/ (install.sh).

#include <cairo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kestrabel/assembly/assemble_core.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/instance.hpp"
#include "kestrabel/core/invoke_session.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/ocr/model_folder.hpp"
#include "kestrabel/shell/folders.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::desktop {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own, so that files left by one cannot affect another.
class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrabel-installation-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real name only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The error_code overload does not throw on a file system error, so a failed removal does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(Installation, RecognisesAPictureWithTheModelsOfItsResourceFolder) {
  ::unsetenv("KESTRABEL_MODELS");
  shell::ProcessEnvironment environment;
  shell::XdgFolders folders(environment);
  auto resources = folders.resources();
  ASSERT_TRUE(resources.ok()) << resources.error();
  ingest::set_resource_models_folder(*resources / "models");  // as the program's set-up does
  EXPECT_EQ(ingest::model_folder(), *resources / "models");

  const fs::path picture = folder_ / "offer.png";
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 900, 160);
  cairo_t* cr = cairo_create(surface);
  // A new surface starts out black, so it is painted white first; black text would otherwise be
  // invisible.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 56);
  // The point is the left end of the baseline: the letters stand above y = 100, and 60 of the 160
  // rows remain below it for descenders.
  cairo_move_to(cr, 30, 100);
  cairo_show_text(cr, "Harbour Hotel offer");
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(surface, picture.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);

  const ingest::DocumentText read = ingest::read_document(picture);
  // Words are looked for one by one, so differing spaces or line breaks between them do not
  // matter, though their case does.
  for (const char* word : {"Harbour", "Hotel", "offer"}) {
    EXPECT_NE(read.text.find(word), std::string::npos) << word << " in [" << read.text << "], note: " << read.note.value_or("none");
  }
}

// Goes the way a host does: create a decision, host it, ask for the client setup, then start the
// program that setup names, with its environment, and speak to it.
TEST_F(Installation, TheModelSetupNamesTheBridgeBesideTheProgram) {
  // The program's assembly of the hosting commands, over a workspace here.
  auto opened = store::open_workspace((folder_ / "workspace.kesta").string());
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  core::WorkspaceState workspace(std::move(opened).value(), folder_ / "seats.json");
  core::Named named(std::nullopt, core::Instance{"Host", "0b5a8d0e-9a8c-4f0e-8c55-3f2b9c1d7e11"});
  assembly::CoreOptions options;
  options.workspace = &workspace;
  options.local_data = folder_;
  options.named = &named;
  auto assembled = assembly::assemble_core(options);
  core::Dispatcher& dispatcher = assembled->dispatcher();
  auto ok = [&](const std::string& request) {
    const core::Answer answer = core::run_request(dispatcher, request);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has one to
    // return. An answer that does not parse becomes a default Value, which the checks on find then
    // catch.
    EXPECT_TRUE(answer.ok) << request << ": " << answer.text;
    auto value = json::parse(answer.text);
    return value ? std::move(value).value() : json::Value();
  };
  const json::Value created = ok(R"({"command":"create_decision","args":{"name":"Desks"}})");
  ASSERT_NE(created.find("id"), nullptr);
  const std::string decision = created.find("id")->as_string();
  // The raw string ends inside the opened quote and the last piece closes it: the id d1 gives
  // "args":{"decision":"d1"}}. The id is inserted unescaped, so it must hold no quotes or
  // backslashes.
  ok(R"({"command":"start_hosting","args":{"decision":")" + decision + "\"}}");
  const json::Value setup = ok(R"({"command":"mcp_setup","args":{"decision":")" + decision + "\"}}");
  ASSERT_NE(setup.find("command"), nullptr);
  const fs::path command = setup.find("command")->as_string();
  // The link resolves to this test's own executable, so run from /opt/k/bin the test expects the
  // command in /opt/k/bin. That holds for the build tree and an installed folder alike.
  EXPECT_EQ(command.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
  ASSERT_TRUE(fs::is_regular_file(command)) << command;
  ASSERT_EQ(::access(command.c_str(), X_OK), 0) << command;

  // Started as a model's client starts it, it answers the client's first
  // request.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE));
  // These are added to the environment inherited from the test, replacing variables of the same
  // name.
  for (const auto& [name, value] : setup.find("env")->as_object()) {
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.as_string().c_str(), TRUE);
  }
  GError* error = nullptr;
  // The argument list ends with nullptr; the command gets no arguments, so what it needs must come
  // from the environment.
  GSubprocess* bridge = g_subprocess_launcher_spawn(launcher, &error, command.c_str(), nullptr);
  g_object_unref(launcher);
  ASSERT_NE(bridge, nullptr) << error->message;
  // Each message is one line, and the newline stands in an ordinary string because a raw one would
  // keep the backslash and n as they are.
  const char* initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"installation-test","version":"1"}}})"
      "\n";
  char* out = nullptr;
  char* err = nullptr;
  // Writes the request, closes the input and reads both outputs until the process ends, so the
  // bridge has to stop at the end of its input or this call does not return.
  const gboolean talked = g_subprocess_communicate_utf8(bridge, initialize, nullptr, &out, &err, &error);
  ASSERT_TRUE(talked) << error->message;
  const std::string answer = out != nullptr ? out : "";
  const std::string errors = err != nullptr ? err : "";
  g_free(out);
  g_free(err);
  // True only for a process that exited by itself; one killed by a signal fails here.
  EXPECT_TRUE(g_subprocess_get_if_exited(bridge));
  g_object_unref(bridge);
  // Only the first line is parsed; without a newline find gives npos and the whole answer is
  // taken.
  auto reply = json::parse(answer.substr(0, answer.find('\n')));
  ASSERT_TRUE(reply.ok()) << answer << errors;
  // A JSON-RPC error reply has no "result", so server stays null and the check below prints the
  // answer with the bridge's error output.
  const json::Value* server = reply->find("result") != nullptr ? reply->find("result")->find("serverInfo") : nullptr;
  ASSERT_NE(server, nullptr) << answer << errors;
  EXPECT_EQ(server->find("name")->as_string(), "kestrabel");
}

}  // namespace
}  // namespace kestrabel::desktop
