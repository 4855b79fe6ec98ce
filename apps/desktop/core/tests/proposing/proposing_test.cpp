// Proposing candidates from documents and keeping them, through the
// dispatcher as kestrabel-invoke sends the requests.

#include "kestrabel/core/proposing/proposing.hpp"

#include <future>
#include <thread>

#include "import/import_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

using proposing::PendingState;

// Twenty words, enough for a small document to count as read: short.txt in UnreadReasons has
// nineteen and is turned down.
constexpr std::string_view kWords =
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
    "seventeen eighteen nineteen twenty";

// Runs propose_candidates and keep_candidates on files in a temporary folder. A proposal carries a
// reading id, and keep_candidates takes that id together with the ids of the candidates to keep.
// Through give() a test sets the text a path is read as, so a .docx or .jpg needs no real content.
class ProposingTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    // The base SetUp has to come first, since it provides the dispatcher. The state managed here
    // holds the last reading between the two commands.
    dispatcher_->states().manage(pending_);
    decision_ = decision();
  }
  std::string propose_args(const std::filesystem::path& path, std::string_view listed = "[]", bool ocr = false,
                           bool related = false) {
    // listed goes in as it stands, so it must already be a JSON array; only the path is quoted
    // here.
    return "{\"decision\":\"" + decision_ + "\",\"path\":" + quoted(path) + ",\"listed\":" + std::string(listed) +
           ",\"relatedFiles\":" + (related ? "true" : "false") + ",\"ocrImages\":" + (ocr ? "true" : "false") + "}";
  }
  json::Value propose(const std::filesystem::path& path, std::string_view listed = "[]", bool ocr = false) {
    return ok("propose_candidates", propose_args(path, listed, ocr));
  }
  static std::string keep_args(const std::string& reading, std::string_view keep, std::string_view add = "[]") {
    std::string args = "{\"reading\":";
    // The reading id contains a file path and needs escaping, while keep and add are passed as
    // finished JSON arrays.
    json::append_json_string(args, reading);
    return args + ",\"keep\":" + std::string(keep) + ",\"add\":" + std::string(add) + "}";
  }
  static std::vector<std::string> strings(const json::Value& array, const char* key = nullptr) {
    std::vector<std::string> out;
    // With a key, takes that field of each object; without one, the elements must be strings
    // themselves.
    for (const auto& v : array.as_array()) out.push_back(key ? v.find(key)->as_string() : v.as_string());
    return out;
  }
  std::vector<std::string> interpret_events() {
    std::vector<std::string> out;
    // Events pile up over the whole test, so a second proposal's events follow those of the first.
    for (const auto& e : events_.events()) {
      if (e.name == "interpret") out.push_back(e.payload);
    }
    return out;
  }
  static std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> out;
    // Keeps the order in which the fields stand, so the tests fix the layout of an answer as well
    // as its names.
    for (const auto& [k, v] : object.as_object()) out.push_back(k);
    return out;
  }
  void give(const std::filesystem::path& p, std::string text, std::optional<std::string> note = std::nullopt) {
    ingest::DocumentText t;
    t.text = std::move(text);
    t.note = std::move(note);
    // Giving a text for the same path again replaces the earlier one.
    given_[p] = std::move(t);
  }

  PendingState pending_;
  std::string decision_;
};

const std::string kNotes = "# Hotels\n\nA guide to the places.\n\n## Alpha\n\nAlpha has a pool and a view of the sea " +
                           std::string(kWords) + "\n\n## Beta\n\nBeta is near the station.";
const std::string kPrices = "name,price\nAlpha,10\nBeta,20\nGamma,30\n";

TEST_F(ProposingTest, FolderReadingEventsProposalAndIds) {
  // The file must exist for the folder reading to find it, but its text comes from give() below.
  auto notes = files_.write("notes.docx", "placeholder");
  files_.write("prices.csv", kPrices);
  files_.write("song.mp3", "ID3");
  auto photo = files_.write("photo.jpg", "jpeg");
  give(notes, kNotes);
  give(photo, std::string(kWords) + " thirty-one words of a sign in the window here now");

  json::Value proposal = propose(files_.root());
  // The first event announces the total before anything is read, then one follows each finished
  // document. The total is 2 because the song, and the photo while ocrImages is false, are not
  // read.
  EXPECT_EQ(interpret_events(), (std::vector<std::string>{R"({"done":0,"title":null,"total":2})",
                                                          R"({"done":1,"title":"notes.docx","total":2})",
                                                          R"({"done":2,"title":"prices.csv","total":2})"}));
  EXPECT_EQ(keys(proposal), (std::vector<std::string>{"reading", "decision", "listed", "candidates", "unread"}));
  EXPECT_TRUE(proposal.find("reading")->as_string().starts_with(files_.root().string() + "#"));
  // An id is the document's index, a colon and the candidate's index within it: notes.docx is 0
  // and prices.csv is 1, with one candidate for each data row.
  EXPECT_EQ(strings(*proposal.find("candidates"), "id"), (std::vector<std::string>{"0:0", "0:1", "1:0", "1:1", "1:2"}));
  EXPECT_EQ(strings(*proposal.find("candidates"), "title"),
            (std::vector<std::string>{"Alpha", "Beta", "Alpha", "Beta", "Gamma"}));
  // The song and the photo that were passed over are not reported as unread either.
  EXPECT_TRUE(proposal.find("unread")->as_array().empty());
  const json::Value& alpha = proposal.find("candidates")->as_array()[0];
  EXPECT_EQ(keys(alpha), (std::vector<std::string>{"id", "title", "extract", "document", "sheet", "line_start",
                                                   "line_end", "state", "listed"}));
  EXPECT_EQ(alpha.find("document")->as_string(), "notes.docx");
  EXPECT_EQ(alpha.find("state")->as_string(), "ACCEPTED");
  EXPECT_EQ(alpha.find("line_start")->as_unsigned(), 5u);
  EXPECT_EQ(alpha.find("line_end")->as_unsigned(), 7u);

  proposal = propose(files_.root(), "[]", true);
  auto events = interpret_events();
  // Three events of the first run and four of the second, so index 3 opens the second run.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[3], R"({"done":0,"title":null,"total":3})");
  EXPECT_EQ(events[5], R"({"done":2,"title":"photo.jpg","total":3})");
  // photo.jpg sorts between notes.docx and prices.csv, which puts it third after the two
  // candidates of the notes. It has no headings and becomes one candidate named after the file.
  EXPECT_EQ(strings(*proposal.find("candidates"), "title")[2], "photo");
}

TEST_F(ProposingTest, UnreadReasons) {
  auto short_text = files_.write("short.txt",
                                 "one two three four five six seven eight nine ten eleven twelve "
                                 "thirteen fourteen fifteen sixteen seventeen eighteen nineteen");
  auto unread = [&](const std::filesystem::path& p) {
    json::Value proposal = propose(p);
    // A document that yields a reason must yield no candidates at the same time.
    EXPECT_TRUE(proposal.find("candidates")->as_array().empty());
    auto why = strings(*proposal.find("unread"), "why");
    return why.empty() ? std::string("(none)") : why[0];
  };
  // The reader's own note, or ours when it gave none.
  EXPECT_EQ(unread(short_text), "no text came out of this, and nothing on it could be recognised as text either.");
  auto given = files_.write("given.md", "x");
  give(given, "nothing much");
  EXPECT_EQ(unread(given), "there was nothing in this file to read");

  auto sheet = files_.write("table.xlsx", "not a workbook");
  int before = recognised_;
  EXPECT_EQ(unread(sheet), "Spreadsheets can be added as files, but not read as documents.");
  // The counter must stand still: a spreadsheet is refused without any attempt to recognise text
  // in it.
  EXPECT_EQ(recognised_, before);

  auto one = files_.write("one.md", "x");
  // A document proposed by itself needs two subheadings to choose between. In the folder below,
  // the message asks for one.
  give(one, "# Title\n\n## Only\n\n" + std::string(kWords));
  EXPECT_EQ(unread(one), "Add at least two candidate subheadings directly below the document title.");

  // A folder of its own keeps the files written above out of this reading. The .bin file is passed
  // over without a reason, so exactly one remains.
  ImportFolder folder;
  auto bare = folder.write("bare.md", "x");
  folder.write("other.bin", "x");
  give(bare, "# Title\n\n" + std::string(kWords));
  json::Value proposal = propose(folder.root());
  EXPECT_EQ(strings(*proposal.find("unread"), "why"),
            (std::vector<std::string>{"Add a candidate subheading directly below the document title."}));
}

TEST(ProposingRules, ParseHeading) {
  // The closing # is dropped from the title even with no space before it, so "C#" becomes "C".
  auto heading = proposing::parse_heading("## C#");
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->first, 2u);
  EXPECT_EQ(heading->second, "C");
  // In turn: no space after the mark, no title, a second line, and no mark at all.
  for (std::string_view no : {"#abc", "###", "# one\ntwo", "plain"}) EXPECT_FALSE(proposing::parse_heading(no)) << no;
  // Case is ignored and a hyphen separates words, but the words must follow one another in the
  // given order, as the next line shows.
  EXPECT_TRUE(proposing::contains_words("The Hotel-ALPHA rooms", "hotel alpha"));
  EXPECT_FALSE(proposing::contains_words("Alpha hotel", "hotel alpha"));
  // The double space adds no word and the comma is not counted, while the number is: Hotel, Alpha
  // and 2.
  EXPECT_EQ(proposing::count_words("Hotel  Alpha, 2"), 3u);
}

TEST_F(ProposingTest, SectionOfTheTitle) {
  auto guide = files_.write("guide.md", "x");
  // Candidates are the subheadings directly under the title. "### Rooms" is deeper and stays in
  // Alpha's text, while "# Appendix" opens a new top section, which ends Beta and keeps Gamma out.
  give(guide,
       "# Guide\n\nIntro " + std::string(kWords) +
           "\n\n## Alpha\n\nA text\n\n### Rooms\n\nRooms text\n\n## Beta\n\nB text\n\n# Appendix\n\n## Gamma\n\nG");
  json::Value proposal = propose(guide);
  const auto& rows = proposal.find("candidates")->as_array();
  EXPECT_EQ(strings(*proposal.find("candidates"), "title"), (std::vector<std::string>{"Alpha", "Beta"}));
  // The candidate's own heading is left out and the remaining lines are joined by single spaces.
  EXPECT_EQ(rows[0].find("extract")->as_string(), "A text ### Rooms Rooms text");
  EXPECT_EQ(rows[1].find("extract")->as_string(), "B text");
}

TEST_F(ProposingTest, ListedNamesWithNothingRead) {
  auto missing = files_.root() / "missing.md";
  // Names are trimmed, blank ones dropped and repeats found without regard to case, so four
  // entries become two.
  json::Value proposal = propose(missing, R"(["  Alpha ", "alpha", "", "Beta"])");
  EXPECT_EQ(strings(*proposal.find("listed")), (std::vector<std::string>{"Alpha", "Beta"}));
  const auto& rows = proposal.find("candidates")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].find("id")->as_string(), "0:" + std::to_string(i));
    EXPECT_EQ(rows[i].find("state")->as_string(), "NEEDS_REVIEW");
    EXPECT_TRUE(rows[i].find("listed")->as_bool());
    // Nothing was read, so there is no place to point to: the line is 0 and the extract empty, but
    // the names still become candidates to look over.
    EXPECT_EQ(rows[i].find("line_start")->as_unsigned(), 0u);
    EXPECT_EQ(rows[i].find("extract")->as_string(), "");
    EXPECT_EQ(rows[i].find("document")->as_string(), "missing.md");
  }
}

TEST(ProposingRules, Extracts) {
  std::string a130(130, 'a');
  struct Case {
    std::string text;
    std::string extract;
  };
  // Texts up to 260 characters stay whole, and the ellipsis comes on top of that limit. Both texts
  // of a and b are 261 long, and the cut backs up to a space only in the second, where it lies
  // past the middle. The last row shows the name's own line being dropped and runs of white space
  // becoming one space.
  std::vector<Case> cases = {
      {std::string(260, 'x'), std::string(260, 'x')},
      {std::string(261, 'x'), std::string(260, 'x') + "\u2026"},
      {a130 + " " + std::string(130, 'b'), a130 + " " + std::string(129, 'b') + "\u2026"},
      {a130 + "a " + std::string(129, 'b'), a130 + "a\u2026"},
      {"Name\n\n  many   words\nhere", "many words here"},
  };
  // Spaces: "a130 b130" has its space at byte 130 (kept whole); "a131 b129"
  // has it at 131 (cut there).
  for (const auto& c : cases) EXPECT_EQ(proposing::extract_of("Name", c.text), c.extract);
}

TEST_F(ProposingTest, SubheadingWithNothingUnderItNeedsReview) {
  auto doc = files_.write("doc.md", "x");
  give(doc, "# Places\n\n" + std::string(kWords) + "\n\n## Alpha\n\n## Beta\n\nBeta has rooms.");
  json::Value proposal = propose(doc);
  const auto& rows = proposal.find("candidates")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  // With no text below it, the heading line itself serves as the extract. Alpha is still proposed,
  // but marked for review.
  EXPECT_EQ(rows[0].find("state")->as_string(), "NEEDS_REVIEW");
  EXPECT_EQ(rows[0].find("extract")->as_string(), "## Alpha");
  EXPECT_EQ(rows[1].find("state")->as_string(), "ACCEPTED");
}

// Three hotels under one title, and a second document that mentions Delta.
class KeepTest : public ProposingTest {
 protected:
  void SetUp() override {
    ProposingTest::SetUp();
    // a.md sorts before b.md, so its candidates are 0:0 Alpha, 0:1 Spurious and 0:2 Beta, and
    // those of b.md are 1:0 Gamma and 1:1 Epsilon.
    first_ = files_.write("a.md", "x");
    second_ = files_.write("b.md", "x");
    give(first_, "# Hotels\n\n" + std::string(kWords) +
                     "\n\n## Alpha\n\nAlpha text.\n\n## Spurious\n\nSpurious text.\n\n## Beta\n\nBeta text.");
    // The Delta paragraphs stand under Epsilon without a heading of their own, so Delta is not
    // proposed and has to be added by name.
    give(second_, "# More\n\n" + std::string(kWords) +
                      "\n\n## Gamma\n\nGamma text.\n\n## Epsilon\n\nEpsilon.\n\n"
                      "Delta: the one forgotten.\n\nDelta's pool.");
    // The proposal is made once here. A test that proposes again makes this id stale.
    reading_id_ = propose(files_.root()).find("reading")->as_string();
  }
  std::vector<std::string> history_kinds() {
    std::vector<std::string> out;
    // The lock is held in a local so that it lasts while the statement steps through its rows.
    auto held = workspace_->lock();
    auto statement = held.value().store().prepare(
        "SELECT json_extract(command_json, '$.op') FROM command_log WHERE decision_id = '" + decision_ +
        "' ORDER BY seq");
    while (statement.value().step().value()) out.push_back(statement.value().text(0).value());
    return out;
  }
  std::int64_t candidates_titled(std::string_view title) {
    return count("SELECT COUNT(*) FROM candidates WHERE decision_id = '" + decision_ + "' AND title = '" +
                 std::string(title) + "'");
  }
  std::string content_of(std::string_view title) {
    json::Value view = ok("get_decision_view", "{\"decision\":\"" + decision_ + "\"}");
    const json::Value* c = candidate_titled(view, title);
    if (c == nullptr || c->find("content") == nullptr || c->find("content")->is_null()) return "(none)";
    return c->find("content")->as_string();
  }

  std::filesystem::path first_;
  std::filesystem::path second_;
  std::string reading_id_;
};

TEST_F(KeepTest, KeepsAssignsAndRecordsOnce) {
  // Leaves out 0:1 Spurious and 1:1 Epsilon, and adds a name that is neither trimmed nor
  // capitalised as in the document.
  json::Value outcome = ok("keep_candidates", keep_args(reading_id_, R"(["0:0","0:2","1:0"])", R"(["  delta "])"));
  EXPECT_EQ(keys(outcome), (std::vector<std::string>{"view", "unread"}));
  EXPECT_TRUE(outcome.find("unread")->as_array().empty());
  const json::Value& view = *outcome.find("view");
  auto content = [&](std::string_view title) {
    const json::Value* c = candidate_titled(view, title);
    return c == nullptr ? std::string("(missing)") : c->find("content")->as_string();
  };
  // The removed proposal's paragraphs go to the kept one before it.
  EXPECT_EQ(content("Alpha"), "## Alpha\n\nAlpha text.\n\n## Spurious\n\nSpurious text.");
  EXPECT_EQ(content("Beta"), "## Beta\n\nBeta text.");
  // The added name goes to the document with a paragraph opening with it.
  EXPECT_EQ(content("delta"), "Delta: the one forgotten.\n\nDelta's pool.");
  EXPECT_EQ(candidate_titled(view, "Spurious"), nullptr);
  // One add_interpreted covers all four candidates, and one record_reading follows for each of the
  // two documents.
  EXPECT_EQ(history_kinds(), (std::vector<std::string>{"add_interpreted", "record_reading", "record_reading"}));

  // A successful keep uses the reading up, so sending it again cannot create Alpha twice.
  EXPECT_EQ(err("keep_candidates", keep_args(reading_id_, R"(["0:0"])")), "that reading is no longer being held");
  EXPECT_EQ(candidates_titled("Alpha"), 1);
}

TEST_F(KeepTest, AnOlderReadingIsRefused) {
  // Reading a.md alone is enough to replace the folder's reading; one reading is held at a time.
  std::string newer = propose(first_).find("reading")->as_string();
  EXPECT_EQ(err("keep_candidates", keep_args(reading_id_, "[]")), "that reading has been replaced by a later one");
  ok("keep_candidates", keep_args(newer, "[]"));
  // Keeping nothing is accepted and leaves no entry in the history.
  EXPECT_TRUE(history_kinds().empty());
}

TEST_F(KeepTest, RetryAfterAFailedBlockRecordMakesNothingTwice) {
  // The trigger makes every insert into document_blocks fail, which happens only after the
  // candidates have been stored.
  exec("CREATE TRIGGER no_blocks BEFORE INSERT ON document_blocks BEGIN SELECT RAISE(ABORT, 'blocks refused'); END;");
  std::string first = err("keep_candidates", keep_args(reading_id_, R"(["0:0","0:2"])"));
  EXPECT_NE(first.find("blocks refused"), std::string::npos) << first;
  exec("DROP TRIGGER no_blocks;");
  // The candidates exist by now, so the reading is not given back: a retry is refused instead of
  // making them again.
  EXPECT_EQ(err("keep_candidates", keep_args(reading_id_, R"(["0:0","0:2"])")), "that reading is no longer being held");
  EXPECT_EQ(candidates_titled("Alpha"), 1);
  EXPECT_EQ(candidates_titled("Beta"), 1);
}

TEST_F(KeepTest, RetryAfterAFailedCandidateRecordSucceedsOnce) {
  exec("CREATE TRIGGER no_candidates BEFORE INSERT ON candidates BEGIN SELECT RAISE(ABORT, 'no more'); END;");
  // This time the failure comes before anything is stored. The history stays empty and the reading
  // remains held, so the same request succeeds once the trigger is gone.
  err("keep_candidates", keep_args(reading_id_, R"(["0:0"])"));
  EXPECT_TRUE(history_kinds().empty());
  exec("DROP TRIGGER no_candidates;");
  ok("keep_candidates", keep_args(reading_id_, R"(["0:0"])"));
  EXPECT_EQ(candidates_titled("Alpha"), 1);
}

TEST_F(ProposingTest, FactsOfRecordsCarrySourceReferences) {
  std::string csv = "name,price,notes\n";
  for (int i = 0; i < 10; ++i) csv += "Filler " + std::to_string(i) + ",1,x\n";
  csv += "Single,2,x\nTriple,3,\"one\ntwo\nthree\"\n";
  auto path = files_.write("rows.csv", csv);
  json::Value proposal = propose(path);
  ok("keep_candidates", keep_args(proposal.find("reading")->as_string(), R"(["0:10","0:11"])"));
  auto ref = [&](std::string_view title) {
    return text(
        "SELECT a.source_ref FROM attribute_values a JOIN candidates c ON c.id = a.candidate_id WHERE c.title = '" +
        std::string(title) + "' AND a.key = 'price'");
  };
  EXPECT_EQ(ref("Single"), path.string() + ":12");
  EXPECT_EQ(ref("Triple"), path.string() + ":13-15");
}

TEST_F(ProposingTest, TheLastReadingToFinishHoldsTheSlot) {
  auto slow = files_.write("slow.md", "x");
  auto fast = files_.write("fast.md", "x");
  give(fast, "# T\n\n" + std::string(kWords) + "\n\n## A\n\n## B");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The original reader is copied first, because the replacement calls it; going through
  // reading_.read there would call itself without end.
  auto base = reading_.read;
  reading_.read = [base, slow, released](const std::filesystem::path& p) {
    // Only slow.md waits. The replacement has to be in place before the thread starts.
    if (p == slow) released.wait();
    return base(p);
  };
  // Written by the thread and read only after join, so it needs no lock.
  std::optional<Answer> slow_answer;
  std::thread first([&] { slow_answer = call("propose_candidates", propose_args(slow)); });
  // The fast reading and another command answer while the slow one waits.
  json::Value fast_proposal = propose(fast);
  // Would hang if a reading in progress kept the dispatcher or the workspace busy.
  ok("list_decisions");
  // The slow reading cannot finish before this, so it ends last whether or not it had begun when
  // the fast one ran.
  release.set_value();
  first.join();
  ASSERT_TRUE(slow_answer && slow_answer->ok);
  // The slot goes by the order of finishing: the fast reading, though answered first, has been
  // replaced.
  EXPECT_EQ(err("keep_candidates", keep_args(fast_proposal.find("reading")->as_string(), "[]")),
            "that reading has been replaced by a later one");
}

TEST_F(ProposingTest, RelatedFilesAreOnlyTheNonTextFilesBesideTheDocument) {
  auto doc = files_.write("hotels.md", "x");
  give(doc, "# Hotels\n\n" + std::string(kWords) + "\n\n## Alpha\n\nAlpha text.\n\n## Beta\n\nBeta text.");
  // Three files share Alpha's name. The .txt and .pdf count as documents in their own right, so
  // only the picture is attached.
  auto picture = files_.write("Alpha.jpg", "jpeg");
  files_.write("Alpha.txt", "a note");
  files_.write("Alpha.pdf", "%PDF");
  // The last argument turns relatedFiles on, which the propose() helper leaves off.
  json::Value proposal = ok("propose_candidates", propose_args(doc, "[]", false, true));
  ok("keep_candidates", keep_args(proposal.find("reading")->as_string(), R"(["0:0"])"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media_items"), 1);
  EXPECT_EQ(text("SELECT path FROM media_items"), picture.string());
}

}  // namespace
}  // namespace kestrabel::core::testing
