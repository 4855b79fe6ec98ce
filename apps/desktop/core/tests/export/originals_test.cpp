// collect_originals and render_originals: entry names, what is counted,
// files gone or refused, the limit and a poisoned lock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core_fixture.hpp"
#include "kestrabel/core/export/originals.hpp"

namespace kestrabel::core {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;

// Lists the original files behind a decision and packs them into an archive, checking the names,
// the counts and what happens when a file cannot be used. The fixture writes real files, inserts
// media and document rows by SQL, and records two choices that fix the ranking. Tests then either
// call collect(), which lists under the workspace lock, or send render_originals, which also reads
// the files and writes to the exports folder. Listing and packing are separate steps, so a file
// can vanish or change its kind between them.
class OriginalsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    d = decision("Trips");
    // The colon and the slash are there to be replaced: the entry name shows a "-" for each.
    a = candidate(d, "Hotel: Alpha / Beta");
    b = candidate(d, "Beach");
    c = candidate(d, "Camp");
    files = folder_ / "files";
    fs::create_directories(files / "day 2");
    for (const char* name : {"x.JPG", "a.jpg", "day 2/b.jpg", "noext", "Report.pdf"}) std::ofstream(files / name) << name;
    media(a, 0, files / "x.JPG");
    media(b, 0, files / "a.jpg");
    media(b, 1, files / "day 2" / "b.jpg");
    // gone.jpg is never written to disk, and its row is marked missing to match.
    media(b, 2, files / "gone.jpg", true);
    media(c, 0, files / "noext");
    // x.JPG is also A's picture, so it is a document that a candidate already brings along.
    // Report.pdf belongs to no candidate.
    exec("INSERT INTO document_blocks (id, decision_id, document, position, line_start, line_end, text, read_at) "
         "VALUES ('blk-1', '" + d + "', '" + (files / "Report.pdf").string() + "', 0, 1, 1, 't', 1), "
         "('blk-2', '" + d + "', '" + (files / "x.JPG").string() + "', 0, 1, 1, 't', 1)");
    // A beats B and B beats C, which gives the ranks 01, 02 and 03 seen in the entry names.
    choose(a, b, a);
    choose(b, c, b);
  }
  // The row id joins candidate and position, so a position can be used once per candidate. Values
  // are spliced into the SQL as they are and must hold no single quote.
  void media(const std::string& candidate_id, int position, const fs::path& path, bool missing = false) {
    exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, missing, position, created_at) "
         "VALUES ('m-" + candidate_id + std::to_string(position) + "', '" + candidate_id + "', '" + path.string() +
         "', NULL, 'IMAGE', 'PRIMARY', " + (missing ? "1" : "0") + ", " + std::to_string(position) + ", 1)");
  }
  void choose(const std::string& left, const std::string& right, const std::string& winner) {
    ok("record_choice", R"({"decision":")" + d + R"(","left":")" + left + R"(","right":")" + right +
                            R"(","winner":")" + winner + R"(","blind":false,"inPlace":false})");
  }
  exports::OriginalsList collect(std::optional<std::uint64_t> limit) {
    auto held = workspace_->lock();
    auto list = exports::collect_originals(held.value().store(), d, limit, "");
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and an empty list is returned.
    EXPECT_TRUE(list) << list.error().display();
    return list ? std::move(list).value() : exports::OriginalsList{};
  }
  // limit is inserted as raw JSON, which lets a test pass a fraction or a quoted string as well as
  // a number or null.
  std::string render(const std::string& limit = "null") {
    return R"({"decision":")" + d + R"(","limit":)" + limit + "}";
  }
  std::string d, a, b, c;
  fs::path files;
};

TEST_F(OriginalsTest, EntriesInRankedOrder) {
  const auto list = collect(std::nullopt);
  std::vector<std::string> entries;
  for (const auto& o : list.originals) entries.push_back(o.entry);
  // A has one file, so the entry is its rank and title with the extension's case kept. B has two,
  // so they go in a folder and keep their subfolder. C's file has no extension and gets .bin.
  EXPECT_EQ(entries, (std::vector<std::string>{"01 Hotel- Alpha - Beta.JPG", "02 Beach/a.jpg", "02 Beach/day 2/b.jpg",
                                               "03 Camp.bin", "Sources/Report.pdf"}));
  EXPECT_EQ(list.expected, 6u);  // the missing media counted, the shared document not
  const auto none = collect(0);
  // No candidate is taken, so both documents are sources now.
  ASSERT_EQ(none.originals.size(), 2u);
  EXPECT_EQ(none.originals[0].entry, "Sources/Report.pdf");
  EXPECT_EQ(none.originals[1].entry, "Sources/x.JPG");
  EXPECT_EQ(none.expected, 2u);
}

// A Linux file name may hold "\"; its entry never does, nor a ".." segment
// that would climb out of its folder when unpacked on Windows.
TEST_F(OriginalsTest, BackslashesNeverReachAnEntry) {
  const fs::path evil = files / "..\\..\\evil.txt";
  std::ofstream(evil) << "x";
  exec("INSERT INTO document_blocks (id, decision_id, document, position, line_start, line_end, text, read_at) "
       "VALUES ('blk-3', '" + d + "', '" + evil.string() + "', 0, 1, 1, 't', 1)");
  // The row is not marked missing and no such file exists, yet it is still listed. Its extension
  // holds a backslash, so the entry falls back to .bin.
  exec("UPDATE media_items SET path = '" + (files / "x\\..\\..\\y.J\\PG").string() + "' WHERE candidate_id = '" + a + "'");
  const auto list = collect(std::nullopt);
  for (const auto& o : list.originals) {
    EXPECT_EQ(o.entry.find('\\'), std::string::npos) << o.entry;
    // The added slashes let one search also catch a ".." at the very start or end: "../x" becomes
    // "/../x/".
    EXPECT_EQ(("/" + o.entry + "/").find("/../"), std::string::npos) << o.entry;
  }
  EXPECT_EQ(list.originals.front().entry, "01 Hotel- Alpha - Beta.bin");
  // Found by path, not by index, because x.JPG is no longer A's picture and may now stand among
  // the sources as well.
  const auto found = std::find_if(list.originals.begin(), list.originals.end(),
                                  [&](const auto& o) { return o.path == evil.string(); });
  ASSERT_NE(found, list.originals.end());
  EXPECT_EQ(found->entry, "Sources/evil.txt");
}

TEST_F(OriginalsTest, AFileGoneAfterListingIsSkippedAndStillCounted) {
  fs::remove(files / "a.jpg");
  json::Value rendered = ok("render_originals", render());
  // Five originals are listed and a.jpg is gone, which leaves 4. The expected 6 still includes
  // a.jpg and the missing gone.jpg.
  EXPECT_EQ(rendered.find("count")->as_unsigned(), 4u);
  EXPECT_EQ(rendered.find("expected")->as_unsigned(), 6u);
  EXPECT_EQ(rendered.find("suggested")->as_string(), "Trips originals.zip");
  std::size_t packing = 0;
  for (const auto& e : events_.events()) packing += e.payload.find("\"packing\"") != std::string::npos;
  // Five events for four packed files: the number matches the listed originals, not the files
  // written.
  EXPECT_EQ(packing, 5u);
  const std::string temp = rendered.find("temp")->as_string();
  // unzip -t reads the archive through and checks its sums. It has to be installed where the tests
  // run.
  EXPECT_EQ(std::system(("unzip -tq '" + temp + "' > /dev/null").c_str()), 0);
}

// A pipe never ends; it fails the export as a refused file, and the partial
// archive is deleted.
TEST_F(OriginalsTest, APipeFailsTheExportAndLeavesNoArchive) {
  // mkfifo fails if the path exists, so the ordinary file goes first. The pipe is C's, listed
  // after the files of A and B.
  fs::remove(files / "noext");
  ASSERT_EQ(mkfifo((files / "noext").c_str(), 0644), 0);
  const std::string error = err("render_originals", render());
  EXPECT_NE(error.find("is not an ordinary file"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(folder_ / "exports"));
}

TEST_F(OriginalsTest, LimitArgumentsAndAPoisonedLock) {
  // The limit must be written as a whole number of zero or more: "2.0" is refused although its
  // value is whole.
  for (const char* limit : {"-1", "1.5", "2.0", "\"2\""}) {
    EXPECT_EQ(err("render_originals", render(limit)).rfind("invalid args `limit` for command `render_originals`", 0), 0u)
        << limit;
  }
  // The arguments are checked before anything is made on disk, so not even the folder exists yet.
  EXPECT_FALSE(fs::exists(folder_ / "exports"));
  // The limit counts candidates in ranked order, not files. C falls outside it, and its file is
  // left out.
  json::Value two = ok("render_originals", render("2"));
  EXPECT_EQ(two.find("count")->as_unsigned(), 4u);  // A's one, B's two, the document
  EXPECT_EQ(err("render_originals", R"({"decision":"dec-none"})"), "decision dec-none not found");
  // The exception unwinds through the held guard, and that is what marks the lock as poisoned; an
  // ordinary release would not.
  try {
    auto held = workspace_->lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(workspace_->poisoned());
  EXPECT_EQ(err("render_originals", render()), "the store is busy");
  EXPECT_EQ(fs::file_size(fs::path(two.find("temp")->as_string())) > 0, true);
  std::size_t archives = 0;
  for (const auto& entry : fs::directory_iterator(folder_ / "exports")) archives += entry.is_regular_file();
  // Only the successful export left an archive. Neither the unknown decision nor the poisoned lock
  // added one or removed the first.
  EXPECT_EQ(archives, 1u);
}

}  // namespace
}  // namespace kestrabel::core
