/*
 * Checks that importing a folder creates candidates, and that importing it again refreshes them
 * without losing what a person changed. A few tests call the fact, document and import functions
 * directly, but most go through the ingest_folder command and then compare the report's counts,
 * the candidates in the returned view and the rows in the store. The usual course is to write
 * files, import, change files or rows, and import again into the same decision, since a refresh
 * depends on what the earlier import stored. The number of recorded commands is the main sign of
 * whether an import wrote anything. The readings given for pictures and the recogniser are set by
 * the tests, so no real recognition runs.
 */
#include "kestrabel/core/import/folder_import.hpp"

#include <sys/stat.h>

#include <cmath>

#include "import/import_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

using namespace importing;

// The text of a candidate's fact, or "" when it has none.
std::string fact(const json::Value& candidate, std::string_view key) {
  // Attributes are an array of key and record pairs, and the value lies two "value" levels down in
  // the record. Text comes back without quotes, while other kinds come back as their JSON text.
  for (const auto& pair : candidate.find("attributes")->as_array()) {
    if (pair.as_array()[0].as_string() == key) {
      const json::Value& v = *pair.as_array()[1].find("value");
      const json::Value& inner = *v.find("value");
      return inner.is_string() ? inner.as_string() : json::to_json(inner);
    }
  }
  return "";
}

// Joins n words with single spaces and none at either end, so it can be compared directly with
// trimmed content.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string("word");
  return out;
}

ingest::ScanRecord record_of(std::uint64_t size, std::optional<std::uint32_t> w = std::nullopt,
                             std::optional<std::uint32_t> h = std::nullopt) {
  ingest::ScanRecord r;
  r.size = size;
  r.width = w;
  r.height = h;
  return r;
}

TEST(MediaFacts, SizesDimensionsAndAudioFacts) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // 1280 bytes is exactly 1.25 KB and shows as 1.2, because an exact half goes to the even digit.
  // GB is the largest unit, so 2 to the power 40 shows as 1024.0 GB.
  const Case sizes[] = {{1023, "1023 B"}, {1024, "1.0 KB"}, {1280, "1.2 KB"}, {1536, "1.5 KB"},
                        {1048576, "1.0 MB"}, {1ull << 40, "1024.0 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(size_text(c.bytes), c.text);

  // A width without a height makes no dimensions fact; the size is all that is left.
  auto only_width = media_facts(record_of(10, 640));
  ASSERT_EQ(only_width.size(), 1u);
  EXPECT_EQ(only_width[0].first, "file_size");
  auto picture = media_facts(record_of(10, 640, 480));
  EXPECT_EQ(picture[0].second.value, (records::AttrValue{records::AttrValue::Text{"640 \u00d7 480"}}));

  auto audio = record_of(2048);
  // 59.5 seconds round to 60 and 44100 becomes "44.1 kHz". The checks below go by index, so they
  // also fix the order of the facts.
  audio.media = ingest::MediaFacts{59.5, 44100, 2, 120.5, std::nullopt, std::nullopt, std::nullopt, "A minor"};
  auto facts = media_facts(audio);
  ASSERT_EQ(facts.size(), 5u);
  EXPECT_EQ(facts[1].second.value, (records::AttrValue{records::AttrValue::Duration{60}}));
  EXPECT_EQ(facts[2].second.value, (records::AttrValue{records::AttrValue::Text{"44.1 kHz"}}));
  EXPECT_EQ(facts[3].second.value, (records::AttrValue{records::AttrValue::Number{120.5}}));
  EXPECT_EQ(facts[4].first, "key");
  EXPECT_EQ(facts[0].second.source, records::ValueSource::Imported);
  EXPECT_EQ(facts[0].second.review_state, records::ReviewState::Confirmed);
  // A duration that is not a number must come out as 0, with its fact still in the same place.
  audio.media->duration = std::nan("");
  EXPECT_EQ(media_facts(audio)[1].second.value, (records::AttrValue{records::AttrValue::Duration{0}}));

  // A name that starts with its only dot has no extension, so ".csv" is not a record file, and
  // neither is "..". Letter case makes no difference to a real extension.
  EXPECT_FALSE(is_record_file(".csv"));
  EXPECT_TRUE(is_record_file("x/y.JSON"));
  EXPECT_FALSE(is_record_file("x/.."));
}

TEST(CandidateDocuments, TextsAreReadWithinTheBudgetAndDocumentsThroughTheReader) {
  ImportFolder folder;
  auto record = [](const std::filesystem::path& p, records::MediaKind kind) {
    ingest::ScanRecord r;
    r.path = p;
    r.kind = kind;
    return r;
  };
  auto big = folder.write("big.txt", "");
  // Resizing gives a file of the wanted length without writing its contents. This one is a single
  // byte over the cap and gets no reading, while the next is exactly at the cap and is read whole.
  std::filesystem::resize_file(big, ingest::TEXT_FILE_CAP + 1);
  auto whole = folder.write("whole.txt", "");
  std::filesystem::resize_file(whole, ingest::TEXT_FILE_CAP);
  auto blank_pdf = folder.write("blank.pdf", "x");
  auto pdf = folder.write("full.pdf", "x");
  // Stands in for the PDF reader: one file has text and any other path gives white space, which
  // has to count as no text at all.
  DocumentReader reader = [&](const std::filesystem::path& p) {
    ingest::DocumentText d;
    d.text = p == pdf ? "Text of the PDF\n" : " \n\t ";
    return d;
  };
  EXPECT_FALSE(read_candidate_documents(record(big, records::MediaKind::Text), {}, reader));
  auto read = read_candidate_documents(record(whole, records::MediaKind::Text), {}, reader);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text.size(), ingest::TEXT_FILE_CAP);
  EXPECT_FALSE(read_candidate_documents(record(blank_pdf, records::MediaKind::Document), {}, reader));
  EXPECT_EQ(read_candidate_documents(record(pdf, records::MediaKind::Document), {}, reader)->text, "Text of the PDF\n");
  // The kind is Other, yet a CSV file is read as text. Had it gone through the reader above, the
  // answer would have been blank.
  auto csv = folder.write("x.csv", "a,b\n");
  EXPECT_EQ(read_candidate_documents(record(csv, records::MediaKind::Other), {}, reader)->text, "a,b\n");
  EXPECT_FALSE(read_candidate_documents(record(folder.write("p.png", "x"), records::MediaKind::Image), {}, reader));
}

TEST_F(ImportTest, FlatImportMakesCandidatesAndASecondImportRecordsNothing) {
  std::string d = decision();
  // The file is 23 bytes: 3 for the byte-order mark and 20 for the text. The size fact counts what
  // is on disk, while the content leaves the mark out.
  files_.write("a.txt", "\xEF\xBB\xBFOak desk\n\nSolid oak.");
  files_.write("b.png", "not really a picture");
  // These three make up skipped_hidden, with .git counted once.
  files_.write(".hidden", "x");
  files_.write("Thumbs.db", "x");
  files_.write(".git/config", "x");
  Answer answer = call("ingest_folder", "{\"decision\":\"" + d + "\",\"path\":" + quoted(files_.root()) +
                                            ",\"plan\":" + kFlat + ",\"ocrImages\":false}");
  ASSERT_TRUE(answer.ok) << answer.text;
  // Compared as raw text, so the names and the order of the report's fields are held fixed too.
  EXPECT_TRUE(answer.text.starts_with(
      R"({"report":{"created":2,"unchanged":0,"updated":0,"needs_interpretation":0,"skipped_hidden":3,"unreadable":[],"recognition":null},"view":{)"))
      << answer.text.substr(0, 200);
  json::Value first = json::parse(answer.text).value();
  const json::Value* a = candidate_titled(*first.find("view"), "A");
  ASSERT_NE(a, nullptr);
  // A leading byte-order mark is no part of the text.
  EXPECT_EQ(a->find("content")->as_string(), "Oak desk\n\nSolid oak.");
  EXPECT_EQ(a->find("subtitle")->as_string(), "a.txt");
  EXPECT_TRUE(a->find("media")->as_array().empty());
  ASSERT_EQ(a->find("blocks")->as_array().size(), 2u);
  EXPECT_EQ(fact(*a, "file_size"), "23 B");
  const json::Value* b = candidate_titled(*first.find("view"), "B");
  ASSERT_EQ(b->find("media")->as_array().size(), 1u);
  // A picture that can't be decoded still becomes a candidate with its media item; it merely has
  // no content.
  EXPECT_TRUE(b->find("content")->is_null());
  // The whole import is one command however many candidates it makes.
  EXPECT_EQ(commands(d), 1);

  // Nothing changed: nothing is created or recorded, text files included.
  json::Value second = ingest(d, files_.root(), kFlat);
  EXPECT_EQ(field(second, "created"), 0u);
  EXPECT_EQ(field(second, "unchanged"), 2u);
  EXPECT_EQ(commands(d), 1);

  // A changed text file refreshes its candidate in place.
  files_.write("a.txt", "Oak desk\n\nSolid oak, oiled.");
  json::Value third = ingest(d, files_.root(), kFlat);
  EXPECT_EQ(field(third, "updated"), 1u);
  EXPECT_EQ(candidate_titled(*third.find("view"), "A")->find("content")->as_string(), "Oak desk\n\nSolid oak, oiled.");
  // The refresh must find the candidate it made before; a second one titled A would mean it was
  // matched by something that changes with the text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE decision_id = '" + d + "' AND title = 'A'"), 1);
}

// Files that leave no passage are still found again: a second import of an
// unchanged folder creates nothing, whatever the layout, and text written
// into an empty file later reaches its candidate.
TEST_F(ImportTest, FilesWithNothingToReadAreFoundAgainInEveryLayout) {
  // The order matters: the loop pairs each name with the bytes at the same index, treats index 4
  // as the recognised picture and later fills index 0.
  struct Case {
    const char* plan;
    std::vector<std::string> files;  // empty.txt, blank.md, empty.csv, bad.txt, photo.png, in that order
  };
  const std::vector<Case> cases = {
      {kFlat, {"empty.txt", "blank.md", "empty.csv", "bad.txt", "photo.png"}},
      {kFolders, {"a/empty.txt", "b/blank.md", "c/empty.csv", "d/bad.txt", "e/photo.png"}},
      {kStems, {"a.txt", "b.md", "c.csv", "d.txt", "e.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    ImportFolder folder;
    // In turn: empty, white space alone, empty, bytes that are not UTF-8, and a picture that can't
    // be decoded.
    const std::vector<std::string> bytes = {"", " \n\t\n", "", "\xFF\xFE\xFD", "not really a picture"};
    for (std::size_t i = 0; i < c.files.size(); ++i) folder.write(c.files[i], bytes[i]);
    given_[folder.root() / c.files[4]] = ingest::DocumentText{};  // recognised, and no text on it
    std::string d = decision(c.plan);

    EXPECT_EQ(field(ingest(d, folder.root(), c.plan, true), "created"), 5u);
    // Kept as the base for the later checks: the second import must leave it as it is, and filling
    // the empty file must add exactly one.
    const auto recorded = commands(d);
    json::Value again = ingest(d, folder.root(), c.plan, true);
    EXPECT_EQ(field(again, "created"), 0u);
    EXPECT_EQ(field(again, "updated"), 0u);
    EXPECT_EQ(commands(d), recorded);
    EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE decision_id = '" + d + "'"), 5);

    folder.write(c.files[0], "Now with a line of text.");
    json::Value filled = ingest(d, folder.root(), c.plan, true);
    EXPECT_EQ(field(filled, "created"), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE decision_id = '" + d + "'"), 5);
    // The new text has to arrive both as the candidate's content and as a block, and the candidate
    // count above shows that it went to the old candidate.
    EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE decision_id = '" + d +
                    "' AND content = 'Now with a line of text.'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document_blocks WHERE decision_id = '" + d +
                    "' AND text = 'Now with a line of text.'"),
              1);
    EXPECT_EQ(field(ingest(d, folder.root(), c.plan, true), "created"), 0u);
    // One command for the filled file and none for the import after it, so the refreshed state is
    // itself recognised as unchanged.
    EXPECT_EQ(commands(d), recorded + 1);
  }
}

TEST_F(ImportTest, FlatRefreshOfAChangedFileTouchesOnlyChecksumAndFacts) {
  std::string d = decision();
  files_.write("photo.png", "one");
  ingest(d, files_.root(), kFlat);
  // Stands for a person's edits. The refresh below has to find the candidate through its file,
  // since its title no longer matches the name.
  exec("UPDATE candidates SET title = 'Renamed', content = 'mine'");
  files_.write("photo.png", "one and more");
  json::Value again = ingest(d, files_.root(), kFlat);
  EXPECT_EQ(field(again, "updated"), 1u);
  const json::Value* c = candidate_titled(*again.find("view"), "Renamed");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->find("content")->as_string(), "mine");
  EXPECT_EQ(fact(*c, "file_size"), "12 B");

  // A checksum stored empty counts as updated; a fact a person typed stays.
  exec("UPDATE media_items SET checksum = NULL");
  exec("UPDATE attribute_values SET source = 'USER' WHERE key = 'file_size'");
  files_.write("photo.png", "one and more and more");
  json::Value third = ingest(d, files_.root(), kFlat);
  EXPECT_EQ(field(third, "updated"), 1u);
  EXPECT_EQ(fact(*candidate_titled(*third.find("view"), "Renamed"), "file_size"), "12 B");
}

TEST_F(ImportTest, SourcesLeaveTextAndDocumentsForLater) {
  std::string d = decision();
  for (const char* name : {"1.png", "2.jpg", "3.gif", "a.pdf", "b.pdf"}) files_.write(name, "x");
  // Under this plan the three pictures become candidates, while the two PDFs are only counted as
  // needing interpretation.
  json::Value sources = ingest(d, files_.root(), kSources);
  EXPECT_EQ(field(sources, "created"), 3u);
  EXPECT_EQ(field(sources, "needs_interpretation"), 2u);
  // A fresh decision, so that nothing from the first import is found again: under the flat plan
  // all five files become candidates.
  std::string e = decision("E");
  EXPECT_EQ(field(ingest(e, files_.root(), kFlat), "created"), 5u);
}

TEST_F(ImportTest, PlansAreReadBeforeAnythingIsScanned) {
  std::string d = decision();
  // The folder doesn't exist, which shows the order of the checks: a bad plan must be reported as
  // such before anyone looks at the path. The good plan further down then gets the folder's own
  // error.
  auto missing = files_.root() / "missing";
  std::string prefix = "invalid args `plan` for command `ingest_folder`: ";
  // Four ways to be wrong: a layout in the wrong case, no text field, a bare string instead of an
  // object, and a text value in the wrong case.
  for (const char* plan : {R"({"layout":"Flat","text":"candidates"})", R"({"layout":"flat"})", R"("flat")",
                           R"({"layout":"flat","text":"Sources"})"}) {
    std::string e = err("ingest_folder", "{\"decision\":\"" + d + "\",\"path\":" + quoted(missing) +
                                             ",\"plan\":" + plan + ",\"ocrImages\":false}");
    EXPECT_TRUE(e.starts_with(prefix)) << plan << ": " << e;
  }
  EXPECT_EQ(err("ingest_folder", "{\"decision\":\"" + d + "\",\"path\":" + quoted(missing) + ",\"plan\":" + kFolders +
                                     ",\"ocrImages\":false}"),
            missing.string() + " is not a folder");
  // The array form.
  files_.write("x.png", "x");
  // As an array the plan gives its layout first and its text choice second.
  EXPECT_EQ(field(ingest(d, files_.root(), R"(["flat","candidates"])"), "created"), 1u);
}

TEST_F(ImportTest, FoldersAndStemsGroupFiles) {
  std::string d = decision();
  // Two files of 1 MB each, one of them in a subfolder, both belong to the top folder "a", which
  // gives "2.0 MB across 2 files". The picture is its one media item, as the text file is not
  // media.
  files_.write("a/1.jpg", std::string(1048576, 'a'));
  files_.write("a/b/2.txt", std::string(1048576, 'b'));
  files_.write("c/3.jpg", "c");
  files_.write("loose.jpg", "l");
  json::Value folders = ingest(d, files_.root(), kFolders);
  EXPECT_EQ(field(folders, "created"), 2u);
  // loose.jpg lies in no subfolder, so there is no candidate for it to join.
  EXPECT_EQ(field(folders, "needs_interpretation"), 1u);
  const json::Value* a = candidate_titled(*folders.find("view"), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(fact(*a, "file_size"), "2.0 MB across 2 files");
  ASSERT_EQ(a->find("media")->as_array().size(), 1u);
  EXPECT_EQ(a->find("media")->as_array()[0].find("role")->as_string(), "PRIMARY");
  // With a single file the size is given without "across".
  EXPECT_EQ(fact(*candidate_titled(*folders.find("view"), "c"), "file_size"), "1 B");

  ImportFolder stems;
  // The first three share a stem once case and outer spaces are set aside, so they make one
  // candidate. "a.b.c" loses just its last part and becomes "A.b". The last name has a blank stem,
  // which leaves nothing to group by, so it is counted as needing interpretation.
  stems.write("Photo.JPG", "1");
  stems.write("photo.raw", "2");
  stems.write(" photo .txt", "3");
  stems.write("a.b.c", "4");
  stems.write("   .txt", "5");
  std::string e = decision("E");
  json::Value grouped = ingest(e, stems.root(), kStems);
  EXPECT_EQ(field(grouped, "created"), 2u);
  EXPECT_EQ(field(grouped, "needs_interpretation"), 1u);
  const json::Value* photo = candidate_titled(*grouped.find("view"), "Photo");  // " photo .txt" sorts first
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->find("media")->as_array().size(), 2u);
  EXPECT_EQ(photo->find("content")->as_string(), "3");
  EXPECT_NE(candidate_titled(*grouped.find("view"), "A.b"), nullptr);

  // Unchanged: nothing recorded, each media file counted once.
  auto before = commands(e);
  json::Value again = ingest(e, stems.root(), kStems);
  // Three for two candidates: the count goes by file here, not by candidate.
  EXPECT_EQ(field(again, "unchanged"), 3u);
  EXPECT_EQ(field(again, "created"), 0u);
  EXPECT_EQ(commands(e), before);
}

TEST_F(ImportTest, ARefreshKeepsWhatAPersonChanged) {
  std::string d = decision();
  files_.write("oak/notes.txt", "Oak is heavy.\n\nOak is brown.");
  files_.write("oak/photo.png", "p");
  files_.write("pine/notes.txt", "Pine is light.");
  json::Value first = ingest(d, files_.root(), kFolders);
  std::string oak = candidate_titled(*first.find("view"), "oak")->find("id")->as_string();
  std::string pine = candidate_titled(*first.find("view"), "pine")->find("id")->as_string();
  // A person moves the second oak block to pine and edits pine's content.
  std::string moved = text("SELECT id FROM document_blocks WHERE text = 'Oak is brown.'");
  // The move is marked as the person's own placement, which is what the refresh has to respect
  // when it reads the oak file again.
  exec("UPDATE block_owners SET candidate_id = '" + pine + "', placed_by = 'USER' WHERE block_id = '" + moved + "'");
  exec("UPDATE candidates SET content = 'Edited by hand' WHERE id = '" + pine + "'");

  // The first two paragraphs stay as they were, so the moved block is met again in oak's file and
  // could be wrongly handed back to oak.
  files_.write("oak/notes.txt", "Oak is heavy.\n\nOak is brown.\n\nOak is new.");
  files_.write("pine/notes.txt", "Pine is lighter.");
  // Sorts before photo.png, so it takes over as PRIMARY and the older picture becomes CONTEXT.
  files_.write("oak/a-first.png", "new first");
  json::Value second = ingest(d, files_.root(), kFolders);
  EXPECT_EQ(field(second, "created"), 0u);
  // One string with owner and placer: it would differ if the block had gone back to oak or if the
  // placement had lost its USER mark.
  EXPECT_EQ(text("SELECT candidate_id || ' ' || placed_by FROM block_owners WHERE block_id = '" + moved + "'"),
            pine + " USER");
  const json::Value* p = candidate_titled(*second.find("view"), "pine");
  EXPECT_EQ(p->find("content")->as_string(), "Edited by hand");
  const json::Value* o = candidate_titled(*second.find("view"), "oak");
  EXPECT_EQ(o->find("id")->as_string(), oak);
  const auto& media = o->find("media")->as_array();
  ASSERT_EQ(media.size(), 2u);
  for (const auto& m : media) {
    EXPECT_EQ(m.find("role")->as_string(), m.find("path")->as_string().ends_with("a-first.png") ? "PRIMARY" : "CONTEXT");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_blocks WHERE text = 'Oak is new.'"), 1);
}

// A candidate that also holds a block of another decision's document has
// its content composed from all it holds: content that is no longer that
// composition is a person's and stays, while the changed file's blocks are
// read again.
// Alone, and among enough files to be compared on several threads, where
// each holder's block of the other decision is asked of the store from
// whichever thread compares its file.
TEST_F(ImportTest, ARefreshComposesContentFromBlocksOfOtherDecisionsToo) {
  // With 0 the folder holds one file and one holder. With 600 there are 601 files and 13 holders:
  // "note" and every fiftieth from n0 to n550.
  for (std::uint64_t notes : {std::uint64_t{0}, std::uint64_t{600}}) {
    SCOPED_TRACE(notes);
    // Both rounds share one temporary folder, so each gets its own subfolders, and its own text in
    // else.txt to look the block up by.
    const std::string here = "here" + std::to_string(notes);
    const std::string there = "there" + std::to_string(notes);
    std::string d = decision("Here " + std::to_string(notes));
    std::string other = decision("There " + std::to_string(notes));
    std::vector<std::string> holders{"note"};
    for (std::uint64_t i = 0; i < notes; ++i) {
      files_.write(here + "/n" + std::to_string(i) + ".txt", "Note " + std::to_string(i) + ".");
      if (i % 50 == 0) holders.push_back("n" + std::to_string(i));
    }
    // Runs after the loop on purpose: the holders' files replace the one-line notes written under
    // the same names.
    for (const auto& name : holders) files_.write(here + "/" + name + ".txt", "One.\n\nTwo.");
    files_.write(there + "/else.txt", "Else " + there + ".");
    json::Value first = ingest(d, files_.root() / here, kFlat);
    ingest(other, files_.root() / there, kFlat);
    std::string elsewhere = text("SELECT id FROM document_blocks WHERE text = 'Else " + there + ".'");
    std::vector<std::string> ids;
    for (auto name : holders) {
      // A flat import starts a title with a capital, so file n50 is looked up as N50.
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      ids.push_back(candidate_titled(*first.find("view"), name)->find("id")->as_string());
      // From here on the candidate holds a block from the other decision, while its content is
      // still what its own file gave.
      exec("INSERT INTO block_owners (block_id, candidate_id, placed_by, placed_at) VALUES ('" + elsewhere + "', '" +
           ids.back() + "', 'USER', 0)");
    }

    json::Value again = ingest(d, files_.root() / here, kFlat);
    // The extra block alone must not make a file look changed.
    EXPECT_EQ(field(again, "unchanged"), notes + 1);
    for (const auto& name : holders) files_.write(here + "/" + name + ".txt", "One.\n\nThree.");
    json::Value changed = ingest(d, files_.root() / here, kFlat);
    EXPECT_EQ(field(changed, "updated"), holders.size());
    // With 600 notes that is 601 less 13, so 588 files are unchanged.
    EXPECT_EQ(field(changed, "unchanged"), notes + 1 - holders.size());
    for (const auto& id : ids) {
      // Composed from all its blocks the content would include the other decision's text. It
      // doesn't, so it is taken for a person's and kept, even though the file now says "Three."
      EXPECT_EQ(text("SELECT content FROM candidates WHERE id = '" + id + "'"), "One.\n\nTwo.");
      EXPECT_EQ(count("SELECT COUNT(*) FROM block_owners WHERE block_id = '" + elsewhere + "' AND candidate_id = '" +
                      id + "'"),
                1);
    }
    // Each holder's file gives its own block although the text is the same in all of them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM document_blocks WHERE text = 'Three.' AND decision_id = '" + d + "'"),
              static_cast<std::int64_t>(holders.size()));
  }
}

TEST_F(ImportTest, RecognisedPicturesAreReadWhenAskedAndTheirPagesKept) {
  std::string d = decision();
  auto prose = files_.write("scan.png", "p");
  auto caption = files_.write("caption.png", "c");
  ingest::DocumentText text;
  // Twenty words are enough for recognised text to become the content, and the outer spaces are
  // trimmed away. The caption below has nineteen and stays without content, so the two files sit
  // on either side of the limit.
  text.text = "  " + words(20) + "  ";
  text.regions = {{0.95f, 2, 20, 1, std::array<float, 4>{0, 0, 10, 10}, std::array<float, 2>{100, 100}}};
  given_[prose] = text;
  ingest::DocumentText short_text;
  short_text.text = words(19);
  given_[caption] = short_text;

  json::Value without = ingest(d, files_.root(), kFlat, false);
  // Recognition was not asked for, so no picture may be read, even though readings are waiting in
  // given_.
  EXPECT_EQ(recognised_, 0);
  EXPECT_TRUE(candidate_titled(*without.find("view"), "Scan")->find("content")->is_null());

  // A new decision, so that the pictures are imported for the first time and not matched to the
  // candidates made above.
  std::string e = decision("E");
  json::Value with = ingest(e, files_.root(), kFlat, true);
  EXPECT_EQ(recognised_, 2);
  const json::Value* scan = candidate_titled(*with.find("view"), "Scan");
  EXPECT_EQ(scan->find("content")->as_string(), words(20));
  const auto& blocks = scan->find("blocks")->as_array();
  ASSERT_EQ(blocks.size(), 1u);
  const json::Value& provenance = *blocks[0].find("provenance");
  // For a picture file the provenance points at the file itself, not at a stored page picture.
  EXPECT_EQ(provenance.find("picture")->as_string(), prose.string());
  EXPECT_TRUE(candidate_titled(*with.find("view"), "Caption")->find("content")->is_null());
}

// Recognition that cannot start is said once, in the recogniser's own
// words, and only when a picture was to be read.
TEST_F(ImportTest, RecognitionThatCannotStartIsToldOnceWithItsSentence) {
  const std::string sentence = "character recognition is part of this installation and its files are missing.";
  int asked = 0;
  // Counts how often the recogniser is asked for, and returns it by reference from the fixture, so
  // the replacement made below is what the import gets.
  reading_.recogniser = [&]() -> const ingest::Recogniser& {
    ++asked;
    return recogniser_;
  };
  // No recogniser, just the sentence that says why.
  recogniser_ = ingest::Recogniser{nullptr, sentence};
  files_.write("a.png", "a");
  files_.write("b.jpg", "b");
  files_.write("notes.txt", "Some notes.");
  std::string d = decision();
  json::Value without = ingest(d, files_.root(), kFlat, false);
  EXPECT_TRUE(report(without).find("recognition")->is_null());
  EXPECT_EQ(asked, 0);

  std::string e = decision("E");
  json::Value with = ingest(e, files_.root(), kFlat, true);
  // Two pictures were to be read, and the report holds one entry with their number and the
  // sentence, not one for each picture.
  EXPECT_EQ(json::to_json(*report(with).find("recognition")), "{\"pictures\":2,\"why\":" + json::to_json(sentence) + "}");
  // The failure costs the pictures their text but not their candidates.
  EXPECT_EQ(field(with, "created"), 3u);
  EXPECT_EQ(recognised_, 0);  // no picture is read only to fail the same way
  EXPECT_EQ(asked, 1);

  ImportFolder text_only;
  text_only.write("notes.txt", "Some notes.");
  json::Value no_pictures = ingest(decision("F"), text_only.root(), kFlat, true);
  EXPECT_TRUE(report(no_pictures).find("recognition")->is_null());
  // Still 1 from the import before: a folder without pictures doesn't ask for the recogniser even
  // when recognition is wanted.
  EXPECT_EQ(asked, 1);
}

TEST_F(ImportTest, FilesThatVanishOrTurnIntoPipesStillGetTheirCandidates) {
  std::string d = decision();
  auto gone = files_.write("gone.txt", "text");
  auto pipe = files_.write("pipe.txt", "text");
  files_.write("bad.txt", "\xFF\xFE\xFD");
  // Scanned first and changed afterwards, so the import works from records that are no longer
  // true. The command can't be used for this, as it scans and imports in one go.
  auto scanned = ingest::scan_folder(files_.root(), ingest::ScanOptions{2147483648, true, false});
  ASSERT_TRUE(scanned.ok());
  std::filesystem::remove(gone);
  std::filesystem::remove(pipe);
  // The pipe takes the place of a file that was scanned as text. A plain open for reading would
  // wait for a writer that isn't there and hang the import while it holds the workspace.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ImportEnv env{reading_.read, std::nullopt};
  {
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    auto report = carry_out_import(held.value().store(), d, scanned.value(), ImportAs::FLAT_CANDIDATES, {}, env);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(report.value().created, 3u);
  }
  // All three candidates exist, but the vanished file, the pipe and the file that is not UTF-8
  // have no text to give.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates WHERE content IS NULL"), 3);
}

TEST_F(ImportTest, ARefusedImportRecordsNothingAndARetryImportsOnce) {
  std::string d = decision();
  files_.write("a.png", "a");
  files_.write("b.png", "b");
  // Refuses one of the two candidates inside the store, so the import fails while it is writing
  // and not while it checks its arguments.
  exec("CREATE TRIGGER refuse_b BEFORE INSERT ON candidates WHEN NEW.title = 'B' BEGIN SELECT RAISE(ABORT, 'no b'); END;");
  std::string e = err("ingest_folder", "{\"decision\":\"" + d + "\",\"path\":" + quoted(files_.root()) +
                                           ",\"plan\":" + kFlat + ",\"ocrImages\":false}");
  EXPECT_NE(e.find("no b"), std::string::npos) << e;
  // Candidate A must be gone along with B, and no command may be left that records half an import.
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 0);
  EXPECT_EQ(commands(d), 0);
  exec("DROP TRIGGER refuse_b;");
  // Both count as created, which shows that nothing of the refused attempt was found again.
  EXPECT_EQ(field(ingest(d, files_.root(), kFlat), "created"), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 2);
  EXPECT_EQ(commands(d), 1);
}

// A stored block is the same as the one read again when its provenance reads
// back the same, however its text is written; one whose provenance says
// something else is read again, and one that cannot be read fails the import.
TEST_F(ImportTest, StoredBlocksAreComparedByWhatTheirProvenanceSays) {
  struct Case {
    const char* name;
    const char* provenance;  // SQL expression over the stored provenance_json
    std::uint64_t unchanged;
    std::uint64_t updated;
  };
  // The counts are those expected of the second import; two zeros mean that it must fail. White
  // space around the JSON changes nothing in what it says, a different quote does, and a lone
  // brace can't be parsed.
  const Case cases[] = {
      {"spaced", "' ' || provenance_json || '\n'", 1, 0},
      {"another quote", "replace(provenance_json, '\"quote\":\"Oak.\"', '\"quote\":\"Pine.\"')", 0, 1},
      {"unreadable", "'{'", 0, 0},
  };
  files_.write("note.txt", "Oak.\n\nMore oak.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file stays the same for every case, so each needs its own decision to begin with a first
    // import.
    std::string d = decision(c.name);
    ingest(d, files_.root(), kFlat);
    std::string fresh = text("SELECT provenance_json FROM document_blocks WHERE decision_id = '" + d +
                             "' AND text = 'Oak.'");
    exec(std::string("UPDATE document_blocks SET provenance_json = ") + c.provenance + " WHERE decision_id = '" + d +
         "' AND text = 'Oak.'");
    if (c.unchanged + c.updated == 0) {
      EXPECT_FALSE(err("ingest_folder", "{\"decision\":\"" + d + "\",\"path\":" + quoted(files_.root()) +
                                           ",\"plan\":" + kFlat + ",\"ocrImages\":false}")
                       .empty());
      // The failed import adds no command to that of the first import.
      EXPECT_EQ(commands(d), 1);
      continue;
    }
    json::Value again = ingest(d, files_.root(), kFlat);
    EXPECT_EQ(field(again, "unchanged"), c.unchanged);
    EXPECT_EQ(field(again, "updated"), c.updated);
    // A command is added just when the block was read again.
    EXPECT_EQ(commands(d), 1 + static_cast<std::int64_t>(c.updated));
    if (c.updated > 0) {
      // The altered provenance has been replaced by exactly what the first import wrote.
      EXPECT_EQ(text("SELECT provenance_json FROM document_blocks WHERE decision_id = '" + d + "' AND text = 'Oak.'"),
                fresh);
    }
  }
}

// Every kind of file of a refreshed folder is told apart as before: the
// decision's rows are read once, and compared without being decoded where
// their stored text already says they are the same.
TEST_F(ImportTest, ARefreshTellsUnchangedChangedRemovedAndNewFilesApart) {
  std::string d = decision();
  // Enough files for a large folder's comparison on several threads.
  constexpr std::uint64_t kNotes = 600;
  for (std::uint64_t i = 0; i < kNotes; ++i) files_.write("n" + std::to_string(i) + ".txt", "Note " + std::to_string(i) + ".");
  files_.write("same.txt", "Same.\n\nStill the same.");
  files_.write("edited.txt", "Edited file.");
  files_.write("grows.txt", "Grows.");
  files_.write("gone.txt", "Gone soon.");
  files_.write("photo.png", "p");
  files_.write("retaken.png", "q");
  json::Value first = ingest(d, files_.root(), kFlat);
  // The 600 notes and the six files named above.
  ASSERT_EQ(field(first, "created"), kNotes + 6);
  std::string edited = candidate_titled(*first.find("view"), "Edited")->find("id")->as_string();
  // The edit is in the store, not in the file, so edited.txt must still count as unchanged below.
  exec("UPDATE candidates SET content = 'My own words' WHERE id = '" + edited + "'");
  std::string same_block = text("SELECT provenance_json FROM document_blocks WHERE text = 'Same.'");

  files_.write("grows.txt", "Grows.\n\nAnd grows.");
  files_.write("n7.txt", "Note 7, rewritten.");
  files_.write("retaken.png", "qq");
  std::filesystem::remove(files_.root() / "gone.txt");
  files_.write("new.txt", "New here.");
  json::Value again = ingest(d, files_.root(), kFlat);
  EXPECT_EQ(field(again, "created"), 1u);
  // All notes but n7, and also same.txt, edited.txt and photo.png. The three updated ones are
  // grows.txt, n7.txt and retaken.png, and the removed file appears in none of the counts.
  EXPECT_EQ(field(again, "unchanged"), kNotes - 1 + 3);
  EXPECT_EQ(field(again, "updated"), 3u);
  EXPECT_EQ(commands(d), 2);
  EXPECT_EQ(text("SELECT content FROM candidates WHERE id = '" + edited + "'"), "My own words");
  EXPECT_EQ(text("SELECT provenance_json FROM document_blocks WHERE text = 'Same.'"), same_block);
  const json::Value& view = *again.find("view");
  EXPECT_EQ(candidate_titled(view, "Grows")->find("content")->as_string(), "Grows.\n\nAnd grows.");
  EXPECT_EQ(candidate_titled(view, "N7")->find("content")->as_string(), "Note 7, rewritten.");
  // Removing a file doesn't remove its candidate.
  EXPECT_NE(candidate_titled(view, "Gone"), nullptr);
  EXPECT_NE(candidate_titled(view, "New"), nullptr);

  json::Value third = ingest(d, files_.root(), kFlat);
  EXPECT_EQ(field(third, "created"), 0u);
  // Again 606, but not the same files: new.txt has taken the place of gone.txt.
  EXPECT_EQ(field(third, "unchanged"), kNotes + 6);
  EXPECT_EQ(commands(d), 2);
}

// A large import applies with a larger page cache; the connection's own
// size is back once the import is answered, recorded or refused.
TEST_F(ImportTest, ALargeImportLeavesThePageCacheAsItWas) {
  std::string d = decision();
  for (int i = 0; i < 1000; ++i) files_.write("n" + std::to_string(i) + ".txt", "Note " + std::to_string(i) + ".");
  // SQLite reads a negative size as KiB and keeps it for the connection, not in the database file.
  // A value unlike the default shows whether this very setting comes back.
  exec("PRAGMA cache_size = -3000");
  // Picks out one file by its subtitle, which in a flat import is the file name, so that a large
  // import is refused while it is being applied.
  exec("CREATE TRIGGER refuse_last BEFORE INSERT ON candidates WHEN NEW.subtitle = 'n999.txt'"
       " BEGIN SELECT RAISE(ABORT, 'not the last'); END;");
  std::string e = err("ingest_folder", "{\"decision\":\"" + d + "\",\"path\":" + quoted(files_.root()) +
                                           ",\"plan\":" + kFlat + ",\"ocrImages\":false}");
  EXPECT_NE(e.find("not the last"), std::string::npos) << e;
  // Checked right after the refusal, since an error on the way out is where putting the size back
  // is most easily missed.
  EXPECT_EQ(count("PRAGMA cache_size"), -3000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM candidates"), 0);
  exec("DROP TRIGGER refuse_last;");
  EXPECT_EQ(field(ingest(d, files_.root(), kFlat), "created"), 1000u);
  // The same check after an import that was recorded.
  EXPECT_EQ(count("PRAGMA cache_size"), -3000);
  // One paragraph in each file gives one block each, with nothing left over from the refused
  // attempt.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_blocks WHERE decision_id = '" + d + "'"), 1000);
  EXPECT_EQ(commands(d), 1);
}

}  // namespace
}  // namespace kestrabel::core::testing
