// render_document, commit_export and discard_export through the dispatcher;
// the waiting area and the part file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core_fixture.hpp"
#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/export/report.hpp"
#include "kestrabel/foundation/ids.hpp"

namespace kestrabel::core {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;

using testing::read_file;

// Counts the entries directly in the folder, subfolders included. A folder that does not exist
// counts as 0, so tests can ask before the first export has made it.
std::size_t files_in(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class ExportRunTest : public CoreTest {
 protected:
  // format is put in as raw JSON, so callers bring their own quotes or an object. The fixed date
  // makes the report's heading predictable.
  std::string render(const std::string& decision, const std::string& format) {
    return R"({"decision":")" + decision + R"(","format":)" + format + R"(,"generated":"2026-12-26"})";
  }
  // The export_progress payloads since the mark.
  std::vector<std::string> progress() {
    std::vector<std::string> stages;
    const auto all = events_.events();
    for (std::size_t i = mark_; i < all.size(); ++i) {
      if (all[i].name == "export_progress") stages.push_back(all[i].payload);
    }
    return stages;
  }
  // Call this just before the run to be examined. With no call the mark is 0 and progress answers
  // for all recorded events.
  void mark() { mark_ = events_.events().size(); }
  std::size_t mark_ = 0;
  fs::path exports() const { return folder_ / "exports"; }
};

TEST_F(ExportRunTest, MarkdownAndCsvRunsSendThreeEventsAndWaitUnderTheirName) {
  const std::string d = decision("Q3 laptops");
  const std::string a = candidate(d, "Alpha");
  candidate(d, "Beta");
  // Media on the candidate: the text formats never start the media task.
  exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at) VALUES "
       "('m1', '" + a + "', '/nowhere/take.mp3', 'abc', 'AUDIO', 'PRIMARY', 0, 1)");
  mark();
  // The format is accepted in two shapes, a plain string and an object whose one key is the format
  // with a null value.
  for (const auto& [format, extension] : {std::pair{"\"markdown\"", "md"}, {"{\"csv\":null}", "csv"}}) {
    json::Value rendered = ok("render_document", render(d, format));
    EXPECT_EQ(rendered.find("suggested")->as_string(), std::string("Q3 laptops.") + extension);
    EXPECT_EQ(rendered.find("count")->as_unsigned(), 1u);
    EXPECT_EQ(rendered.find("expected")->as_unsigned(), 1u);
    const fs::path temp = rendered.find("temp")->as_string();
    // The suggested name is only for the user to see. The waiting file is named by a fresh id and
    // keeps just the extension.
    EXPECT_EQ(temp.parent_path(), exports());
    EXPECT_EQ(temp.extension().string(), std::string(".") + extension);
    EXPECT_TRUE(is_uuid_text(temp.stem().string())) << temp;
    const std::string text = read_file(temp);
    // rfind with position 0 can match only at the start, so this tests how the text begins.
    if (std::string(extension) == "md") EXPECT_EQ(text.rfind("# Q3 laptops\n\n2 candidates \u00b7 2026-12-26\n", 0), 0u);
    else EXPECT_EQ(text.rfind("position,certainty,title,", 0), 0u);
    EXPECT_EQ(progress(), (std::vector<std::string>{R"({"stage":"reading","done":0,"total":0})",
                                                    R"({"stage":"composing","done":0,"total":0})",
                                                    R"({"stage":"done","done":1,"total":1})"}));
    // Moved on so that the csv round does not see the markdown events again.
    mark();
  }
}

// A candidate compared and then archived is set aside in every report: not
// counted among the candidates, not "never compared", certainty "archived".
TEST_F(ExportRunTest, ArchivedCandidatesAreSetApart) {
  const std::string d = decision("Chairs");
  const std::string a = candidate(d, "Alpha");
  const std::string b = candidate(d, "Beta");
  candidate(d, "Gamma");
  // Beta is compared before it is archived, which gives it a history that the reports must not
  // rank.
  ok("record_choice", R"({"decision":")" + d + R"(","left":")" + a + R"(","right":")" + b + R"(","winner":")" + a +
                          R"(","blind":false,"inPlace":false})");
  ok("set_candidate_archived", R"({"decision":")" + d + R"(","candidate":")" + b + R"(","archived":true})");
  const auto text = [&](const char* format) {
    return read_file(ok("render_document", render(d, format)).find("temp")->as_string());
  };

  const std::string md = text("\"markdown\"");
  // Three candidates exist, but Beta is archived, so the heading counts 2.
  EXPECT_EQ(md.rfind("# Chairs\n\n2 candidates \u00b7 2026-12-26\n", 0), 0u) << md;
  EXPECT_NE(md.find("\n### Archived\n\nSet aside, so not ranked.\n\n- Beta\n\n## Decision summary"), std::string::npos)
      << md;
  EXPECT_EQ(md.find("Not placed"), std::string::npos) << md;

  const std::string csv = text("{\"csv\":null}");
  // The row starts with a comma because an archived candidate has an empty position; its certainty
  // column reads archived.
  EXPECT_NE(csv.find("\n,archived,Beta,,Inbox,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("never compared"), std::string::npos) << csv;

  // The pdf's content is gathered and composed directly, since a full pdf run needs a printer
  // state that this fixture does not register.
  AppStates states(workspace_.get(), nullptr, nullptr, folder_);
  auto input = exports::gather_report_input(states, d, exporting::ReportFormat::pdf, std::nullopt);
  ASSERT_TRUE(input) << input.error();
  const std::string html = exporting::compose_report(input.value()).text;
  // No date was given to gather_report_input, so the line ends after the count, unlike the
  // markdown heading above.
  EXPECT_NE(html.find("<p class=\"meta\">2 candidates</p>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"note\">archived</div></div><div class=\"members\"><article class=\"member\">"
                      "<div class=\"picture\"></div><div class=\"about\"><h3>Beta</h3>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("unplaced"), std::string::npos);
}

TEST_F(ExportRunTest, RefusalsLeaveNoFile) {
  EXPECT_EQ(err("render_document", render("dec-missing", "\"markdown\"")), "decision dec-missing not found");
  // An unknown decision is noticed only once reading has begun, so that one event has already gone
  // out.
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"stage":"reading","done":0,"total":0})"}));
  EXPECT_EQ(files_in(exports()), 0u);
  const std::string d = decision();
  // Leaves out the reading event of the first refusal, so the empty list below speaks for the next
  // two calls alone.
  mark();
  EXPECT_EQ(err("render_document", render(d, "\"word\"")).rfind("invalid args `format` for command `render_document`", 0), 0u);
  // A missing printer is refused before any stage is reported, and so is an unknown format.
  EXPECT_EQ(err("render_document", render(d, "\"pdf\"")),
            "state not managed for field `printer` on command `render_document`");
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(files_in(exports()), 0u);
}

TEST_F(ExportRunTest, CommitMovesOnlyWaitingFiles) {
  const std::string d = decision();
  const std::string temp = ok("render_document", render(d, "\"markdown\"")).find("temp")->as_string();
  const std::string content = read_file(temp);
  fs::create_directories(exports() / "sub");
  std::ofstream(exports() / "sub" / "x.md") << "x";
  std::ofstream(folder_ / "outside.md") << "x";
  const fs::path out = folder_ / "out.md";
  auto commit = [&](const fs::path& from) {
    return R"({"temp":")" + from.string() + R"(","destination":")" + out.string() + "\"}";
  };
  // In turn: a file outside, a folder, a file one level too deep, a name that does not exist, and
  // a path that begins in exports but leads out through "..". The last one names a real file, so
  // comparing the start of the path would not be enough.
  for (const fs::path& refused : {folder_ / "outside.md", exports() / "sub", exports() / "sub" / "x.md",
                                  exports() / "missing.md", exports() / ".." / "outside.md"}) {
    EXPECT_EQ(err("commit_export", commit(refused)), "that is not a waiting export") << refused;
  }
  EXPECT_FALSE(fs::exists(out));
  // The old text is there to be replaced; any of it left behind would make the comparison with
  // content fail.
  std::ofstream(out) << "an older, longer file that is replaced";
  json::Value outcome = ok("commit_export", commit(temp));
  EXPECT_EQ(outcome.find("path")->as_string(), out.string());
  EXPECT_EQ(outcome.find("count")->as_unsigned(), 1u);
  EXPECT_EQ(read_file(out), content);
  EXPECT_FALSE(fs::exists(temp));
  // The first commit moved the file away, so the same path no longer names a waiting export.
  EXPECT_EQ(err("commit_export", commit(temp)), "that is not a waiting export");

  // discard_export answers null and removes only waiting files.
  EXPECT_EQ(call("discard_export", R"({"temp":")" + (folder_ / "outside.md").string() + "\"}"), Answer::null());
  EXPECT_TRUE(fs::exists(folder_ / "outside.md"));
  const std::string second = ok("render_document", render(d, "\"csv\"")).find("temp")->as_string();
  EXPECT_EQ(call("discard_export", R"({"temp":")" + second + "\"}"), Answer::null());
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(ExportRunTest, NoLocalDataFolder) {
  // Only the workspace is given, so these states have no folder for exports. Each call reports
  // that, and none complains about the made-up paths.
  AppStates bare(workspace_.get());
  EXPECT_EQ(exports::commit_export(bare, "/x", "/y").error(), "no exports directory");
  EXPECT_EQ(exports::discard_export(bare, "/x").error(), "no exports directory");
  const std::string d = decision();
  EXPECT_EQ(exports::build_export(bare, d, exporting::ReportFormat::markdown, std::nullopt).error(),
            "this machine offered nowhere to hold a finished export");
}

// A commit from another volume copies through a part file and leaves none.
TEST_F(ExportRunTest, CommitAcrossVolumesLeavesNoPartFile) {
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
  char pattern[] = "/dev/shm/kestrabel-export-XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path shm = pattern;
  // The export waits in shared memory while its destination is under folder_. A rename cannot
  // cross file systems, so the commit has to copy.
  AppStates states(workspace_.get(), nullptr, nullptr, shm);
  const std::string d = decision();
  auto rendered = exports::build_export(states, d, exporting::ReportFormat::csv, std::nullopt);
  ASSERT_TRUE(rendered) << rendered.error();
  const fs::path out = folder_ / "copied.csv";
  auto outcome = exports::commit_export(states, rendered.value().temp, out.string());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(read_file(out).rfind("position,", 0), 0u);
  for (const auto& entry : fs::directory_iterator(folder_)) {
    // An entry ending in .part is compared with ".never" and fails, with its extension in the
    // message. Other entries are compared with themselves and pass.
    EXPECT_EQ(entry.path().extension(), entry.path().extension() == ".part" ? ".never" : entry.path().extension());
  }
  EXPECT_FALSE(fs::exists(rendered.value().temp));
  // This folder was made here and not by the fixture, so the test removes it.
  fs::remove_all(shm);
}

// Runs `body` in a child process as the user nobody; answers its exit code.
template <class F>
int as_nobody(F body) {
  // A failed expectation in the child would not reach the parent's test run, so the body reports
  // through its exit code.
  const pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Code 90 marks a failed switch, apart from the 0 and 1 that the bodies return.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    // _exit skips the exit handlers and buffered output copied from the parent, which would
    // otherwise run or print twice.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // 99 stands for a child that did not exit normally, such as one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// The destination's folder refuses new files but the destination can be
// written: the export is copied in place, and ends exactly as long.
TEST_F(ExportRunTest, InPlaceCopyWhenTheFolderRefusesNewFiles) {
  const fs::path closed = folder_ / "closed";
  fs::create_directories(closed);
  const fs::path out = closed / "out.txt";
  std::ofstream(out) << "an older file, longer than the new text";
  // The other user has to pass through this folder to reach closed.
  fs::permissions(folder_, fs::perms::all);
  // Others may list and enter the folder but not create files in it, so a part file beside the
  // destination is refused.
  fs::permissions(closed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(out, fs::perms::all);
  // Only root can switch to another user, and the refusal depends on running without root's
  // rights.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int code = as_nobody([&] {
    // The caller gives the length and a function that writes to the descriptor it is handed;
    // place_file chooses where that descriptor leads.
    auto placed = exports::place_file(out, 3, [](int fd) -> Result<void> {
      return ::write(fd, "new", 3) == 3 ? Result<void>(ok_result) : fail(std::string("short"));
    });
    return placed ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  // The old text has 39 characters and the new one 3, so without cutting the file the rest of the
  // old text would follow "new".
  EXPECT_EQ(read_file(out), "new");
  EXPECT_EQ(files_in(closed), 1u);
  // A folder that is not writable and no destination: the system's error.
  const fs::path absent = closed / "absent.txt";
  EXPECT_EQ(as_nobody([&] {
              // This writer always succeeds, so the error can only come from place_file failing to
              // open a target.
              auto placed = exports::place_file(absent, 3, [](int) -> Result<void> { return ok_result; });
              return !placed && placed.error() == "Permission denied (os error 13)" ? 0 : 1;
            }),
            0);
  EXPECT_FALSE(fs::exists(absent));
}

}  // namespace
}  // namespace kestrabel::core
