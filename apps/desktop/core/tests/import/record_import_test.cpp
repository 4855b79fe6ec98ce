/*
 * Checks how file names are matched to candidates, how a folder is surveyed, and how the records
 * of a CSV or JSON file become candidates of a decision. The first two tests call the library
 * functions directly; the rest send JSON commands through the fixture and look at the answer, and
 * where an import must be stored or undone, at the tables as well. An import works on an existing
 * decision, so decision() comes first. Files, recognised texts and the recogniser are fixture
 * members that the commands read when they run, so a test sets them before its call.
 */
#include "kestrabel/core/import/record_import.hpp"

#include <filesystem>
#include <map>
#include <thread>

#include "import/import_fixture.hpp"
#include "kestrabel/core/import/survey.hpp"
#include "kestrabel/foundation/ids.hpp"

namespace kestrabel::core::testing {
namespace {

using namespace importing;

TEST(RelatedFiles, FilesGoToTheCandidateTheirNamesName) {
  struct Case {
    std::string relative;
    std::vector<std::string> titles;
    // Empty when no title wins, whether because nothing matches well enough or because two titles
    // match equally well.
    std::optional<std::string> expected;
  };
  // The longest run of shared words wins, counted in words and then in letters: "Oak Table" beats
  // "Oak" by two words to one, "Pine" beats "Oak" by four letters to three, and "Red" and "Tan"
  // tie at one word of three letters, so neither is chosen. Folder names count too. A title may
  // match in part, as two of the three words of "Hotel Alpha Resort" do, but one word of the two
  // in "Hotel A" is not enough, and "a" does not match the start of "alpha".
  const Case cases[] = {
      {"Oak Table - front.jpg", {"Oak Table", "Oak"}, "Oak Table"},
      {"oak-pine.jpg", {"Oak", "Pine"}, "Pine"},
      {"red tan.jpg", {"Red", "Tan"}, std::nullopt},
      {"photos/Oak Table/1.jpg", {"Oak Table", "Photos"}, "Oak Table"},
      {"alpha-resort-pool.jpg", {"Hotel Alpha Resort"}, "Hotel Alpha Resort"},
      {"hotel-alpha.jpg", {"Hotel A"}, std::nullopt},
      {"..", {"X"}, std::nullopt},
      {"x.jpg", {"!!!"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_related_file(c.relative, c.titles), c.expected) << c.relative;
  // The pair is words, then letters: "alpha" and "resort" are two words of 5 + 6 = 11 letters, and
  // the space between them is not counted.
  EXPECT_EQ(longest_shared_run(name_words("Hotel Alpha Resort"), name_words("alpha-resort-pool")),
            (std::pair<std::size_t, std::size_t>{2, 11}));
  // Lower-casing reaches beyond ASCII, and a Roman numeral character stays inside its word, while
  // spaces and punctuation divide words and are dropped.
  EXPECT_EQ(name_words("Ça va, 2Ⅻ!"), (std::vector<std::string>{"ça", "va", "2ⅻ"}));
}

TEST(FolderSurvey, CountsExamplesAndPairingChecks) {
  struct Case {
    std::vector<std::string> files;
    std::string expected;
  };
  // Text documents are the ambiguous files, since their content might be split up; pictures and
  // sound are not. Both example lists stop at three. Equal file stems in several folders give
  // pair_by_name, and a picture beside a document in each folder gives pair_by_kind. The last case
  // has the stem "x" in two folders and is still not pairable, so that flag needs more than a
  // shared name. There "d/e/f/z.jpg" counts under its top folder "d".
  const Case cases[] = {
      {{}, R"({"unambiguous":0,"ambiguous":0,"images":0,"examples":[],"folders":0,"pairable":false,"pair_by_name":false,"pair_by_kind":false,"loose":0,"folder_examples":[]})"},
      {{"1.txt", "2.txt", "3.md", "4.pdf", "5.txt", "a.png", "b.jpg"},
       R"({"unambiguous":2,"ambiguous":5,"images":2,"examples":["1.txt","2.txt","3.md"],"folders":0,"pairable":false,"pair_by_name":false,"pair_by_kind":false,"loose":7,"folder_examples":[]})"},
      {{"a/front.jpg", "a/back.jpg", "b/front.jpg", "b/back.jpg"},
       R"({"unambiguous":4,"ambiguous":0,"images":4,"examples":[],"folders":2,"pairable":true,"pair_by_name":true,"pair_by_kind":false,"loose":0,"folder_examples":["a","b"]})"},
      {{"a/photo.jpg", "a/note.txt", "b/shot.png", "b/memo.pdf"},
       R"({"unambiguous":2,"ambiguous":2,"images":2,"examples":["a/note.txt","b/memo.pdf"],"folders":2,"pairable":true,"pair_by_name":false,"pair_by_kind":true,"loose":0,"folder_examples":["a","b"]})"},
      {{"a/x.jpg", "b/x.png", "c/y.mp3", "d/e/f/z.jpg"},
       R"({"unambiguous":4,"ambiguous":0,"images":3,"examples":[],"folders":4,"pairable":false,"pair_by_name":true,"pair_by_kind":false,"loose":0,"folder_examples":["a","b","c"]})"},
  };
  for (const auto& c : cases) {
    ImportFolder folder;
    // Made even when the case lists no files, so that the first case surveys an existing empty
    // folder instead of failing on a missing one.
    std::filesystem::create_directories(folder.root() / "empty");
    for (const auto& f : c.files) folder.write("empty/" + f, "x");
    auto preview = inspect_folder(folder.root() / "empty");
    ASSERT_TRUE(preview.ok()) << preview.error();
    json::Writer w;
    write_folder_preview(w, preview.value());
    EXPECT_EQ(w.take(), c.expected);
  }
  ImportFolder folder;
  auto file = folder.write("one.txt", "x");
  EXPECT_EQ(source_is_folder(folder.root()).value(), true);
  EXPECT_EQ(source_is_folder(file).value(), false);
  // The two functions refuse a missing path differently: this one passes on the system's error,
  // while inspect_folder gives its own message with the path in it. Given a single file,
  // inspect_folder succeeds and counts it as one loose file.
  EXPECT_EQ(source_is_folder(folder.root() / "none").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(inspect_folder(folder.root() / "none").error(), (folder.root() / "none").string() + " is not a folder");
  EXPECT_EQ(inspect_folder(file).value().loose, 1u);
}

class RecordImportTest : public ImportTest {
 protected:
  // Only the path is escaped for JSON. The decision and the name field go in as they are, so they
  // must not hold quotes or backslashes.
  std::string import_args(const std::string& d, const std::filesystem::path& path, bool related, bool ocr = false,
                          std::string_view name = "name") {
    return "{\"decision\":\"" + d + "\",\"path\":" + quoted(path) + ",\"nameField\":\"" + std::string(name) +
           "\",\"relatedFiles\":" + (related ? "true" : "false") + ",\"ocrImages\":" + (ocr ? "true" : "false") + "}";
  }
  // Gives a query's result as text, so that two states of a table can be compared whole. It reads
  // exactly four columns, so a shorter query has to pad itself, and NULL looks the same as empty
  // text. The statement is declared after the lock and therefore destroyed before it, while the
  // store is still held.
  std::string rows(const std::string& sql) {
    std::string out;
    auto held = workspace_->lock();
    auto statement = held.value().store().prepare(sql);
    EXPECT_TRUE(statement.ok());
    while (statement.value().step().value()) {
      for (int i = 0; i < 4; ++i) out += statement.value().text(i).value_or("") + "|";
      out += "\n";
    }
    return out;
  }
};

TEST_F(RecordImportTest, RecordsBecomeCandidatesWithFactsMediaAndReadings) {
  std::string d = decision();
  auto csv = files_.write("desks.csv", "name,price,colour\nOak Table,$120,blue\nPine,80 EUR,red\n");
  files_.write("Oak Table - front.jpg", "1");
  files_.write("oak table.mp4", "2");
  files_.write("pine.csv", "other,x\n");
  files_.write("pine.txt", "text");
  auto prose = files_.write("photos/Pine/scan.png", "3");
  ingest::DocumentText read;
  // The leading space should be gone from the candidate's content, which is compared further down.
  read.text = std::string(" ") + "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                                 "fifteen sixteen seventeen eighteen nineteen twenty";
  // The reader looks texts up by exact path, so the key is the path that write returned.
  given_[prose] = read;

  // With related files off, asking for picture text has no effect: no picture is read and Oak
  // Table keeps just its own record as content. The view is copied because the answer holding it
  // ends with this statement.
  json::Value plain = *ok("import_structured_file", import_args(d, csv, false, true)).find("view");
  EXPECT_EQ(recognised_, 0);
  const json::Value* oak = candidate_titled(plain, "Oak Table");
  ASSERT_NE(oak, nullptr);
  EXPECT_TRUE(oak->find("media")->as_array().empty());
  EXPECT_EQ(oak->find("content")->as_string(), "Oak Table,$120,blue");
  EXPECT_EQ(oak->find("blocks")->as_array().size(), 1u);

  // A second decision, so that the candidates of the first import do not mix with these.
  std::string e = decision("E");
  // The whole answer is kept here because the references and pointers taken below point into it.
  json::Value answer = ok("import_structured_file", import_args(e, csv, true, true));
  EXPECT_TRUE(answer.find("recognition")->is_null());
  const json::Value& related = *answer.find("view");
  oak = candidate_titled(related, "Oak Table");
  const auto& media = oak->find("media")->as_array();
  ASSERT_EQ(media.size(), 2u);
  EXPECT_TRUE(media[0].find("path")->as_string().ends_with("front.jpg"));
  EXPECT_EQ(media[0].find("role")->as_string(), "PRIMARY");
  EXPECT_EQ(media[1].find("role")->as_string(), "DETAIL");
  const auto& attributes = oak->find("attributes")->as_array();
  // Price and colour; the name column became the title and is not repeated as a fact. Each entry
  // is an array whose second element holds the fact, and "$120" is stored as 12000 minor units of
  // USD.
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(json::to_json(*attributes[1].as_array()[1].find("value")),
            R"({"type":"currency","value":{"code":"USD","minor_units":12000}})");
  EXPECT_EQ(attributes[1].as_array()[1].find("source")->as_string(), "EXTRACTED");
  EXPECT_EQ(attributes[0].as_array()[1].find("source_ref")->as_string(), "desks.csv:2-2");
  const json::Value* pine = candidate_titled(related, "Pine");
  ASSERT_EQ(pine->find("media")->as_array().size(), 2u);  // pine.csv as OTHER, and the scan
  // The record itself and the text of the scan. The scan's text is trimmed and follows the record
  // after a blank line; pine.txt adds neither a block nor a medium, although its name matches.
  EXPECT_EQ(pine->find("blocks")->as_array().size(), 2u);
  EXPECT_TRUE(pine->find("content")->as_string().ends_with("\n\none two three four five six seven eight nine ten "
                                                           "eleven twelve thirteen fourteen fifteen sixteen seventeen "
                                                           "eighteen nineteen twenty"));

  EXPECT_EQ(err("import_structured_file", import_args(e, files_.write("one.csv", "name\nA\n"), false)),
            "A comparison needs at least two named records.");
}

TEST_F(RecordImportTest, RelatedPicturesThatCannotBeReadForTextAreToldOnceAndStillAttached) {
  // Replacing the member after SetUp works because the reader's callback returns a reference to it
  // at the time of the call.
  recogniser_ = ingest::Recogniser{nullptr, "character recognition could not start."};
  auto csv = files_.write("desks.csv", "name\nOak\nPine\n");
  files_.write("oak.png", "1");
  files_.write("pine.jpg", "2");
  json::Value answer = ok("import_structured_file", import_args(decision(), csv, true, true));
  EXPECT_EQ(json::to_json(*answer.find("recognition")),
            R"({"pictures":2,"why":"character recognition could not start."})");
  EXPECT_EQ(recognised_, 0);
  EXPECT_EQ(candidate_titled(*answer.find("view"), "Oak")->find("media")->as_array().size(), 1u);
  // When picture text is not asked for, a recogniser that cannot start is not reported.
  json::Value unasked = ok("import_structured_file", import_args(decision("E"), csv, true, false));
  EXPECT_TRUE(unasked.find("recognition")->is_null());
}

TEST_F(RecordImportTest, AnImportUndoesAsOneStepAndGivesBackWhatItTookOver) {
  std::string d = decision();
  auto csv = files_.write("p.csv", "name,price\nOak,1\nPine,2\n");
  ok("import_structured_file", import_args(d, csv, false));
  std::string blocks_sql = "SELECT id, document, position, text FROM document_blocks ORDER BY id";
  // The empty fourth column is there for rows(), which reads four. The fixed order keeps the
  // comparison independent of how the store returns the rows.
  std::string owners_sql = "SELECT block_id, candidate_id, placed_by, '' FROM block_owners ORDER BY block_id, candidate_id";
  // Taken between the two imports. The rows include their ids, so the undo has to bring back the
  // very same blocks and owners, not equal copies under new ids.
  std::string blocks_before = rows(blocks_sql);
  std::string owners_before = rows(owners_sql);
  ok("import_structured_file", import_args(d, csv, false));
  // Names must be unique within a file but not across imports: the second import adds another Oak
  // and another Pine.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 4);
  ok("undo_last", "{\"decision\":\"" + d + "\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 2);
  EXPECT_EQ(rows(blocks_sql), blocks_before);
  EXPECT_EQ(rows(owners_sql), owners_before);
  ok("undo_last", "{\"decision\":\"" + d + "\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_blocks"), 0);
  ok("redo_last", "{\"decision\":\"" + d + "\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 2);
}

TEST_F(RecordImportTest, TheSmallCommandsAnswerTheirForms) {
  auto json = files_.write("a.json", R"([{"price":1.50,"name":" Oak ","tags":["a","b"],"ok":true,"note":"  "}])");
  // Field names come back sorted, not in file order, and a field with a blank value is still
  // listed. One record is enough to inspect a file, though an import needs two.
  EXPECT_EQ(call("inspect_structured_file", "{\"path\":" + quoted(json) + "}"),
            Answer::value(R"({"fields":["name","note","ok","price","tags"],"records":1})"));
  EXPECT_EQ(call("inspect_structured_file", "{\"path\":" + quoted(files_.write("x.txt", "")) + "}"),
            Answer::error("Choose a .csv or .json file."));
  EXPECT_EQ(call("read_list_file", "{\"path\":" + quoted(files_.write("n.txt", "Oak\n\"Pine\"")) + "}"),
            Answer::value(R"("Oak\n\"Pine\"")"));
  EXPECT_EQ(call("source_is_folder", "{\"path\":" + quoted(files_.root()) + "}"), Answer::value("true"));
  EXPECT_EQ(call("inspect_folder", "{}"),
            Answer::error("invalid args `path` for command `inspect_folder`: command inspect_folder missing required key path"));
  // Only the start is compared, as the counts depend on the files written above.
  EXPECT_TRUE(call("inspect_folder", "{\"path\":" + quoted(files_.root()) + "}").text.starts_with(R"({"unambiguous":)"));
}

TEST_F(RecordImportTest, ARecordFileWithoutAFolderHasNoRelatedFiles) {
  std::string d = decision();
  files_.write("p.csv", "name\nOak\nPine\n");
  files_.write("oak.png", "x");
  // Puts the working directory back, which the whole process shares. It must be built before the
  // directory changes, since it notes the old one when built, and it is destroyed at the end of
  // the body, before the fixture's temporary folder.
  struct Back {
    std::filesystem::path was = std::filesystem::current_path();
    ~Back() { std::filesystem::current_path(was); }
  } back;
  std::filesystem::current_path(files_.root());
  ::testing::internal::CaptureStderr();
  // The bare name "p.csv" has no folder part, so oak.png is not attached although it lies beside
  // it. The import still succeeds and prints nothing to standard error.
  json::Value view = *ok("import_structured_file", import_args(d, "p.csv", true)).find("view");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(view.find("candidates")->as_array().size(), 2u);
  EXPECT_TRUE(candidate_titled(view, "Oak")->find("media")->as_array().empty());
}

// A large file's records are made into candidates in runs; the first faulty
// record still refuses the file, wherever the runs divide it.
TEST_F(RecordImportTest, TheFirstFaultyRecordOfALargeFileRefusesIt) {
  struct Case {
    std::map<int, std::string> names;  // record -> its name, in place of "Desk i"
    std::string refusal;
  };
  // Keys count from 0 while messages give the line in the file, so key 5 is reported as record 7:
  // one for the header and one for counting from 1. Whichever fault comes first in the file is
  // told, blank or duplicate. Duplicates are found regardless of case and however far apart, and
  // the message uses the later spelling: key 1190, "DESK 2", clashes with "Desk 2" at key 2.
  const Case cases[] = {
      {{{5, " "}, {1190, "Desk 3"}}, "Record 7 has no value in name."},
      {{{5, "desk 3"}, {1190, ""}}, "The candidate name desk 3 appears more than once."},
      {{{1190, "DESK 2"}, {1195, ""}}, "The candidate name DESK 2 appears more than once."},
      {{{700, ""}, {1199, "Desk 0"}}, "Record 702 has no value in name."},
      {{{1199, ""}}, "Record 1201 has no value in name."},
  };
  std::string d = decision();
  for (const auto& c : cases) {
    std::string text = "name,price\n";
    for (int i = 0; i < 1200; ++i) {
      auto named = c.names.find(i);
      text += (named == c.names.end() ? "Desk " + std::to_string(i) : named->second) + "," + std::to_string(i) + "\n";
    }
    auto csv = files_.write("faulty.csv", text);
    EXPECT_EQ(err("import_structured_file", import_args(d, csv, false)), c.refusal);
  }
  // All the cases used this one decision, so zero shows that no refused file left candidates
  // behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE decision_id = '" + d + "'"), 0);
}

// A large file's candidates are given random ids in the order of its
// records, so that read back in id order they come in that order.
TEST_F(RecordImportTest, ALargeFilesCandidatesComeInTheOrderOfItsRecords) {
  std::string d = decision();
  std::string text = "name,price\n";
  for (int i = 0; i < 1200; ++i) text += "Desk " + std::to_string(i) + "," + std::to_string(i) + "\n";
  json::Value view = *ok("import_structured_file", import_args(d, files_.write("many.csv", text), false)).find("view");
  const auto& listed = view.find("candidates")->as_array();
  ASSERT_EQ(listed.size(), 1200u);
  std::string before;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string& id = listed[i].find("id")->as_string();
    ASSERT_EQ(listed[i].find("title")->as_string(), "Desk " + std::to_string(i));
    ASSERT_TRUE(id.starts_with("cand-") && is_uuid_text(id.substr(5))) << id;
    // Strictly rising ids are also distinct. The empty starting value sorts before any id, so the
    // first one passes.
    ASSERT_LT(before, id);
    before = id;
  }
}

// An import large enough to fill the store's log is answered before the log
// is copied into the workspace file; the copy follows on the blocking pool,
// under the workspace lock, and is never left out.
TEST_F(RecordImportTest, ALargeImportReachesTheWorkspaceFileAfterItsAnswer) {
  std::string d = decision();
  std::string text = "name,price\n";
  for (int i = 0; i < 3000; ++i) text += "Desk " + std::to_string(i) + "," + std::to_string(i) + " EUR\n";
  auto csv = files_.write("many.csv", text);
  const std::string file = temp_.workspace_file();
  // Measured before the import, because the growth of this file is what shows that the log was
  // copied into it.
  const auto before = std::filesystem::file_size(file);
  json::Value answer = ok("import_structured_file", import_args(d, csv, false));
  EXPECT_EQ(answer.find("view")->find("candidates")->as_array().size(), 3000u);
  // The checkpoint holds the lock while it copies: once the lock is ours and
  // nothing is due, it has run.
  for (int tries = 0; tries < 1'000'000; ++tries) {
    // Taken anew in each round and released at its end. Held across rounds, it would keep the
    // checkpoint from ever running.
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    if (!workspace_->checkpoint_due()) break;
    std::this_thread::yield();
  }
  // The loop also ends when its tries run out, so this tells a finished checkpoint from one that
  // never came, without the test hanging.
  EXPECT_FALSE(workspace_->checkpoint_due());
  EXPECT_GT(std::filesystem::file_size(file), before + 4'000'000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE decision_id = '" + d + "'"), 3000);
}

}  // namespace
}  // namespace kestrabel::core::testing
