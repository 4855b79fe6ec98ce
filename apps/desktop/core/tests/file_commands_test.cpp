// Documents read into a decision, opening them, folders and small queries.

#include <fstream>

#include "core_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

// Seeds one decision with two candidates and two kinds of read document: a real text file with two
// blocks, and a folder recorded as if it were a document. The tests share these rows and paths.
class FileCommandsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    d = decision();
    a = candidate(d, "A");
    b = candidate(d, "B");
    doc = (folder_ / "report.txt").string();
    std::ofstream(doc) << "text";
    std::filesystem::create_directories(folder_ / "a-folder");
    // b2 goes in before b1 although its position is later, so a reply in the right order cannot
    // come from insertion order. b1 has both candidates as owners, placed by different hands, and
    // b2 has none.
    exec("INSERT INTO document_blocks (id, decision_id, document, position, line_start, line_end, text, read_at) "
         "VALUES ('b2', '" + d + "', '" + doc + "', 1, 3, 4, 'second', 1), ('b1', '" + d + "', '" + doc +
         "', 0, 0, 2, 'first', 1), ('b3', '" + d + "', '" + (folder_ / "a-folder").string() +
         "', 0, 0, 0, 'odd', 1);"
         "INSERT INTO block_owners (block_id, candidate_id, placed_by, placed_at) VALUES "
         "('b1', '" + b + "', 'USER', 1), ('b1', '" + a + "', 'READER', 1)");
  }
  // Splices rest in unescaped, so it must be empty or start with a comma: on("") gives an object
  // holding just the decision.
  std::string on(const std::string& rest) { return R"({"decision":")" + d + "\"" + rest + "}"; }
  std::string d, a, b, doc;
};

TEST_F(FileCommandsTest, BlocksOfADocumentWithTheirOwners) {
  // The ids are known only at run time, and owners are expected in order of candidate id. If a
  // sorts first, the READER placement leads; otherwise the USER one does.
  std::string first = a < b ? a : b, second = a < b ? b : a;
  std::string first_by = first == a ? "READER" : "USER", second_by = first == a ? "USER" : "READER";
  EXPECT_EQ(call("document_blocks", on(R"(,"document":")" + doc + "\"")).text,
            R"([{"id":"b1","document":")" + doc +
                R"(","position":0,"line_start":0,"line_end":2,"text":"first","provenance":null,"owners":[)"
                R"({"candidate":")" + first + R"(","placed_by":")" + first_by + R"("},{"candidate":")" + second +
                R"(","placed_by":")" + second_by + R"("}]},{"id":"b2","document":")" + doc +
                R"(","position":1,"line_start":3,"line_end":4,"text":"second","provenance":null,"owners":[]}])");
  // Three blocks name two documents, because b1 and b2 share one. "a-folder" sorts before
  // "report.txt", which puts doc at index 1.
  json::Value read = ok("documents_read", on(""));
  ASSERT_EQ(read.as_array().size(), 2u);
  EXPECT_EQ(read.as_array()[1].as_string(), doc);  // once, in byte order
  // An unknown decision is an empty list, not an error.
  EXPECT_EQ(call("documents_read", R"({"decision":"dec-none"})").text, "[]");
}

TEST_F(FileCommandsTest, OnlyReadDocumentsThatStillExistAreOpened) {
  EXPECT_EQ(call("open_document_externally", on(R"(,"document":")" + doc + "\"")), Answer::null());
  EXPECT_EQ(launcher_.opened(), std::vector<std::string>{doc});
  // No block of this decision names the path, so it is refused as not a source document, whether
  // or not it exists.
  EXPECT_EQ(err("open_document_externally", on(R"(,"document":"/etc/passwd")")),
            "That file is not a source document in this comparison.");
  // b3 makes the folder a read document, so it passes that check. It exists too, but it is not a
  // file and gets the same answer as a missing one.
  EXPECT_EQ(err("open_document_externally", on(R"(,"document":")" + (folder_ / "a-folder").string() + "\"")),
            "That source document is no longer where it was when it was imported.");
  std::filesystem::remove(doc);
  EXPECT_EQ(err("open_document_externally", on(R"(,"document":")" + doc + "\"")),
            "That source document is no longer where it was when it was imported.");
  // Neither the one successful open nor the three refused ones may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_opens"), 0);
}

TEST_F(FileCommandsTest, FoldersAreReadableWhenTheyCanBeListed) {
  struct Case {
    const char* command;
    std::string path;
    const char* answer;
  };
  // A folder counts when it exists and is a folder, so a missing path and a plain file are both
  // false. For a file's folder the parent decides: "/etc" is true through "/", while "/" and ""
  // have no parent to list.
  const std::vector<Case> cases = {
      {"remember_folder", folder_.string(), "true"},
      {"remember_folder", (folder_ / "none").string(), "false"},
      {"remember_folder", doc, "false"},
      {"folder_of_file_is_readable", doc, "true"},
      {"folder_of_file_is_readable", (folder_ / "none" / "x.txt").string(), "false"},
      {"folder_of_file_is_readable", "/", "false"},
      {"folder_of_file_is_readable", "", "false"},
      {"folder_of_file_is_readable", "/etc", "true"},
  };
  for (const Case& c : cases) {
    std::string args = "{\"path\":";
    // Quotes and escapes the path; the closing brace is added at the call.
    json::append_json_string(args, c.path);
    EXPECT_EQ(call(c.command, args + "}"), Answer::value(c.answer)) << c.command << " " << c.path;
  }
}

TEST_F(FileCommandsTest, NoticesAreOneDocumentWithSortedKeys) {
  Answer first = call("third_party_notices");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first, call("third_party_notices"));
  // The 14 characters reach through the closing bracket, so this pins both the first key and its
  // empty list.
  EXPECT_EQ(first.text.substr(0, 14), R"({"concerns":[])");
}

}  // namespace
}  // namespace kestrabel::core::testing
