/*
 * Runs setup_application as a whole on a temporary folder, with real files and a real SQLite
 * workspace but a fake window, fetcher and folder lookup. A test may first place files in the data
 * folder, then calls Fixture::run and examines the returned states or failure, the files on disk,
 * the window requests and the emitted events. A failure carries a text and the newer_workspace
 * flag, which separates a file from a later format from every other trouble tested here.
 */
#include "kestrabel/shell/setup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>

#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using ::kestrabel::testing::read_file;

// An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure here.
// Setting user_version on a path that does not exist yet also creates the database file.
void run_sql(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

struct Fixture {
  TempFolder tmp;
  FakeFolders folders;
  LocalFiles files;
  // The reply names the version that is already running, so the startup check finds nothing to
  // offer.
  FakeFetcher fetcher{{FetchReply{200, R"({"version":"1.0.3"})"}}};
  SystemRandom random;
  // The tests read events as soon as run() returns, without waiting, so the startup check has to
  // finish within that call.
  InlineTasks tasks;
  RecordingWindow window{MonitorSize{1600, 1000, 1}};
  std::vector<std::pair<std::string, std::string>> events;

  Fixture() {
    folders.application_data_folder = tmp.path() / "data" / "com.kestrabel.desktop";
    folders.local_data_folder = tmp.path() / "state" / "com.kestrabel.desktop";
    folders.resource_folder = tmp.path() / "program";
  }
  fs::path data() const { return *folders.application_data_folder; }
  Result<AppStates, SetupFailure> run() {
    SetupEnv env{&window, folders, files, fetcher, random, tasks,
                 [this](std::string_view name, std::string payload) { events.emplace_back(name, payload); }};
    return setup_application(env);
  }
};

TEST(Setup, AFirstStartCreatesTheWorkspaceAndTheIdentity) {
  Fixture f;
  auto states = f.run();
  ASSERT_TRUE(states.ok()) << states.error().text;
  // The order is part of the check: show comes last, so the window appears already sized and
  // centred. The size matches the fake monitor's 1600 by 1000.
  EXPECT_EQ(f.window.requests, (std::vector<std::string>{"minimum 1200x720", "size 1600x1000", "centre", "show"}));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((f.data() / "workspace.kesta").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT user_version FROM pragma_user_version), id, name FROM workspaces",
                               -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 21);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "ws-default");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "Kestrabel");
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);

  const Instance made = current_instance(*states->named);
  EXPECT_EQ(read_file(f.data() / "instance.json"), instance_file_text(made));
  EXPECT_TRUE(is_uuid_text(made.id));
  EXPECT_EQ(states->workspace->seats_path(), f.data() / "seats.json");
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].first, "update");
}

TEST(Setup, WithTheCheckOffNoRequestIsMadeAndOneEventArrives) {
  Fixture f;
  fs::create_directories(f.data());
  // The temporary stream closes at the end of the statement, so the preference is on disk before
  // setup reads it.
  std::ofstream(f.data() / "updates.json") << "{\"check\": false}";
  ASSERT_TRUE(f.run().ok());
  EXPECT_TRUE(f.fetcher.requests().empty());
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].second.substr(0, 18), "{\"checking\":false,");
}

TEST(Setup, ANewerWorkspaceIsRefusedAndLeftAsItWas) {
  Fixture f;
  fs::create_directories(f.data());
  const fs::path file = f.data() / "workspace.kesta";
  // 22 is one above the format 21 that a first start writes, the smallest number that must be
  // refused.
  run_sql(file, "PRAGMA user_version = 22");
  const std::string before = read_file(file);
  auto states = f.run();
  ASSERT_FALSE(states.ok());
  EXPECT_TRUE(states.error().newer_workspace);
  EXPECT_EQ(states.error().text,
            "this file was saved by a newer version of Kestrabel (format 22; this version reads up to 21). "
            "Update Kestrabel to open it.");
  EXPECT_EQ(read_file(file), before);
  // No identity file means setup stopped at the workspace, before the identity was loaded or
  // created.
  EXPECT_FALSE(fs::exists(f.data() / "instance.json"));
}

TEST(Setup, OtherFailuresAreNotTheNewerFormatRefusal) {
  Fixture f;
  fs::create_directories(f.data());
  // 4096 letters do not begin with the SQLite header, so the database library rejects the file and
  // the text starts with "database error: ".
  std::ofstream(f.data() / "workspace.kesta") << std::string(4096, 'x');
  auto states = f.run();
  ASSERT_FALSE(states.ok());
  EXPECT_FALSE(states.error().newer_workspace);
  EXPECT_EQ(states.error().text.substr(0, 16), "database error: ");

  Fixture g;
  // Without an application data folder there is no place for a workspace, and this too must not
  // pass for a newer format.
  g.folders.application_data_folder.reset();
  auto none = g.run();
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.error().newer_workspace);
}

TEST(WorkspaceError, ShowsTheDialogThenWritesTheLine) {
  FakeDialogs dialogs;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  report_workspace_error(dialogs, err, "refused.");
  // C requires repositioning between writing to a stream and reading from it, so the rewind is
  // needed for fread to see the line.
  std::rewind(err);
  char buffer[128] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(buffer, n), "Kestrabel cannot open your workspace: refused.\n");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].level, MessageLevel::error);
  EXPECT_EQ(dialogs.shown()[0].title, "Kestrabel cannot open your workspace");
  EXPECT_EQ(dialogs.shown()[0].text, "refused.");
}

}  // namespace
}  // namespace kestrabel::shell
