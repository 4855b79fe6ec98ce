/*
 * Tests how annotations are stored and read back against a real database in a temporary folder.
 * Small builders make notes that differ in id, sides, time and superseded note; the tests insert
 * them through the store and compare the ids that come back, order included. Raw SQL is used to
 * look at stored columns and to create states that the store's own calls would not produce, such
 * as loops and unreadable JSON.
 */
#include "kestrabel/store/annotations.hpp"

#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT
using records::AnnotationLocus;
using records::AnnotationSubject;

// The sides are kept in the order given, so tests can tell the written order from the sorted pair.
// The criterion version is fixed at 2, which the stored-column check relies on.
Annotation comparison_note(const std::string& id, const std::string& left, const std::string& right,
                           std::int64_t created, std::optional<std::string> supersedes = std::nullopt) {
  return Annotation{id,
                    AnnotationSubject{AnnotationSubject::Comparison{left, right, 2}},
                    AnnotationLocus{AnnotationLocus::WholeComparison{}},
                    "note " + id,
                    "",
                    std::move(supersedes),
                    created};
}

// With `media` the subject is that item of the candidate, otherwise the candidate itself.
Annotation candidate_note(const std::string& id, const std::string& candidate, std::int64_t created,
                          std::optional<std::string> media = std::nullopt) {
  AnnotationSubject subject = media ? AnnotationSubject{AnnotationSubject::Media{candidate, *media}}
                                    : AnnotationSubject{AnnotationSubject::Candidate{candidate}};
  return Annotation{id, std::move(subject), AnnotationLocus{AnnotationLocus::TimeRange{0, 1.5}}, "n", "mcp:m",
                    std::nullopt, created};
}

std::vector<std::string> ids_of(const std::vector<Annotation>& notes) {
  std::vector<std::string> ids;
  for (const Annotation& n : notes) ids.push_back(n.id);
  return ids;
}

class AnnotationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    add_decision(connection_, "d");
  }
  void insert(const Annotation& note) {
    // A failed assertion leaves this helper only; the calling test goes on.
    auto done = insert_annotation(connection_, "d", note);
    ASSERT_TRUE(done.ok()) << done.error().display();
  }
  // Declared before the connection, so it is destroyed after it and the database is closed by
  // then.
  TempFolder folder_;
  Connection connection_;
};

// The order is by bytes: a prefix comes first, and "B" (0x42) comes before "a" (0x61). Two equal
// ids are kept as they are.
TEST_F(AnnotationsTest, CanonicalPairs) {
  EXPECT_EQ(canonical_pair("b", "a"), std::make_pair(std::string("a"), std::string("b")));
  EXPECT_EQ(canonical_pair("xab", "xa"), std::make_pair(std::string("xa"), std::string("xab")));
  EXPECT_EQ(canonical_pair("B", "a"), std::make_pair(std::string("B"), std::string("a")));
  EXPECT_EQ(canonical_pair("s", "s"), std::make_pair(std::string("s"), std::string("s")));
}

TEST_F(AnnotationsTest, CurrentNotesOfAPairAndOfACandidate) {
  insert(comparison_note("n1", "b", "a", 10));
  insert(comparison_note("n2", "a", "b", 20));
  // From here on n2 counts as replaced, so it must be missing from the current notes although it
  // stays in the table.
  insert(comparison_note("n3", "a", "b", 30, "n2"));  // an edit of n2
  insert(comparison_note("n0", "a", "b", 20));        // same time as n2's successor's parent
  insert(candidate_note("c1", "a", 5));
  insert(candidate_note("c2", "a", 6, "m1"));
  insert(candidate_note("c3", "b", 7));
  // n1 was written with b on the left. The pair columns hold the sorted a and b for lookup, while
  // the JSON keeps the sides as written.
  EXPECT_EQ(scalar(connection_, "SELECT pair_left || pair_right || criterion_version || subject_json"
                                " FROM annotations WHERE id = 'n1'"),
            R"(ab2{"kind":"comparison","left":"b","right":"a","criterion_version":2})");
  // A candidate note has no criterion version, and a note on a media item also fills media_id.
  EXPECT_EQ(scalar(connection_, "SELECT coalesce(criterion_version, 'null') || subject_kind || media_id"
                                " FROM annotations WHERE id = 'c2'"),
            "nullMEDIAm1");
  // Both orders of the pair must give the same list, newest first: n3 at 30, n0 at 20, n1 at 10.
  for (auto [x, y] : {std::pair{"a", "b"}, std::pair{"b", "a"}}) {
    auto notes = load_comparison_annotations(connection_, "d", x, y);
    ASSERT_TRUE(notes.ok());
    EXPECT_EQ(ids_of(*notes), (std::vector<std::string>{"n3", "n0", "n1"}));
  }
  auto n1 = load_annotation(connection_, "n1");
  ASSERT_TRUE(n1.ok());
  EXPECT_EQ(*n1, comparison_note("n1", "b", "a", 10));  // sides as written
  // Notes on a candidate's media belong to its list as well; c3 is about b and stays out.
  EXPECT_EQ(ids_of(*load_candidate_annotations(connection_, "d", "a")), (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(*load_annotation(connection_, "nope"), std::nullopt);
  EXPECT_EQ(*load_annotation_decision(connection_, "n1"), "d");
  EXPECT_EQ(*find_superseding_annotation(connection_, "n2"), "n3");
  EXPECT_EQ(*find_superseding_annotation(connection_, "n3"), std::nullopt);
  // Canonical pairs with a note, edited or not; candidate notes and other
  // decisions' notes are not among them.
  add_decision(connection_, "d2");
  ASSERT_TRUE(insert_annotation(connection_, "d2", comparison_note("x", "c", "a", 1)).ok());
  insert(comparison_note("n4", "c", "b", 40));
  // The notes n0 to n3 all fall on (a, b), which appears once, and n4, written as c and b, gives
  // (b, c). The pair of a and c exists in d2 alone.
  EXPECT_EQ(*comparison_note_pairs(connection_, "d"),
            (std::set<std::pair<std::string, std::string>>{{"a", "b"}, {"b", "c"}}));

  // The database refuses a note that supersedes itself or a missing note.
  auto self = insert_annotation(connection_, "d", comparison_note("s", "a", "b", 1, "s"));
  EXPECT_EQ(self.error().kind(), StoreError::Kind::Sqlite);
  auto dangling = insert_annotation(connection_, "d", comparison_note("t", "a", "b", 1, "gone"));
  EXPECT_EQ(dangling.error().display(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(AnnotationsTest, ChainsWalkOldestFirstAndStopAtLoopsAndGaps) {
  insert(comparison_note("n1", "a", "b", 1));
  insert(comparison_note("n2", "a", "b", 2, "n1"));
  insert(comparison_note("n3", "a", "b", 3, "n2"));
  // The walk starts at the newest note and follows supersedes back, yet the result begins with the
  // oldest. An unknown id gives an empty chain, not an error.
  EXPECT_EQ(ids_of(*annotation_chain(connection_, "n3")), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_TRUE(annotation_chain(connection_, "none")->empty());
  // Deleting a link leaves the newer row without supersedes: the walk ends.
  exec(connection_, "DELETE FROM annotations WHERE id = 'n1'");
  EXPECT_EQ(ids_of(*annotation_chain(connection_, "n3")), (std::vector<std::string>{"n2", "n3"}));
  // A loop, made behind the store's back, is walked once around.
  exec(connection_, "UPDATE annotations SET supersedes = 'n3' WHERE id = 'n2'");
  // From n3 the walk reaches n2, which points to n3 again; it stops there and lists both once.
  EXPECT_EQ(ids_of(*annotation_chain(connection_, "n3")), (std::vector<std::string>{"n2", "n3"}));
}

// An unreadable row must surface as an error instead of being left out of the list. The exact
// messages are compared, so a change in their wording fails the test.
TEST_F(AnnotationsTest, AnUnreadableNoteFailsTheWholeList) {
  struct Case {
    std::string subject;
    std::string locus;
    std::string error;
  };
  // The cases are a missing field, a wrong type for the kind, a null where a number is needed, and
  // 4294967296, which is one more than a u32 can hold. In {"kind":3} the 3 is the ninth character,
  // hence column 9.
  const Case cases[] = {
      {R"({"kind":"comparison","right":"b","criterion_version":1})", R"({"kind":"whole_comparison"})",
       "stored data could not be read: missing field `left`"},
      {R"({"kind":3})", R"({"kind":"whole_comparison"})",
       "stored data could not be read: invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"candidate","candidate":"a"})", R"({"kind":"time_range","start":null,"end":1})",
       "stored data could not be read: invalid type: null, expected f64"},
      {R"({"kind":"comparison","left":"a","right":"b","criterion_version":4294967296})",
       R"({"kind":"whole_comparison"})",
       "stored data could not be read: invalid value: integer `4294967296`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + c.locus);
    // A fresh database per case, since the ids repeat and one bad row would spoil the later cases.
    TempFolder folder;
    Connection connection = open_new(folder);
    add_decision(connection, "d");
    ASSERT_TRUE(insert_annotation(connection, "d", candidate_note("good1", "a", 1)).ok());
    // Inserted by SQL to get past the store's own writing of the JSON. The candidate_id column is
    // valid, so the query picks the row up and the failure comes from reading its JSON. Readable
    // notes stand before and after it in time.
    exec(connection, "INSERT INTO annotations (id, decision_id, subject_kind, candidate_id, subject_json,"
                     " locus_json, note, author, created_at) VALUES ('bad', 'd', 'CANDIDATE', 'a', '" +
                         c.subject + "', '" + c.locus + "', 'x', '', 2)");
    ASSERT_TRUE(insert_annotation(connection, "d", candidate_note("good2", "a", 3)).ok());
    auto notes = load_candidate_annotations(connection, "d", "a");
    ASSERT_FALSE(notes.ok());
    EXPECT_EQ(notes.error().display(), c.error);
  }
}

}  // namespace
}  // namespace kestrabel::store
