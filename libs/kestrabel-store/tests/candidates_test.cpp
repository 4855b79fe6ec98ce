/*
 * Checks that candidates are read whole, with their tags, attribute values, media and blocks in
 * fixed orders, and that damaged data fails the read with an exact error. The same data is read in
 * several ways, one candidate alone, a decision at once, within a transaction, with reads started
 * ahead and one candidate at a time, and the results and first errors must agree. Most tests write
 * rows by plain SQL, because damaged values have to get past the functions that would write them
 * well. The last test covers writing attribute values and review states.
 */
#include "kestrabel/store/candidates.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/blocks.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT
using records::AttrValue;

class CandidatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    add_decision(connection_, "d");
    add_candidate(connection_, "d", "a");
  }
  // The focal region goes into the statement as it is, so it must be SQL: the word NULL or a
  // literal with its quotes. The items all belong to candidate "a".
  void media(const std::string& id, const std::string& kind, int position, const std::string& focal = "NULL",
             int missing = 0) {
    exec(connection_, "INSERT INTO media_items (id, candidate_id, path, kind, role, focal_json, missing, position,"
                      " created_at) VALUES ('" + id + "', 'a', '/p/" + id + "', '" + kind + "', 'PRIMARY', " + focal +
                          ", " + std::to_string(missing) + ", " + std::to_string(position) + ", 1)");
  }
  TempFolder folder_;
  Connection connection_;
};

TEST_F(CandidatesTest, ACandidateReadsWholeInItsOrders) {
  // The tags are written out of order. The archived flag is 2 here and the missing flag of m2 is
  // -1, since a flag must read as set for a number other than 0 and not just for 1.
  exec(connection_, "INSERT INTO candidate_tags VALUES ('a', 'beta'), ('a', 'Alpha'), ('a', 'alpha');"
                    "UPDATE candidates SET archived = 2, subtitle = 'S', content = 'C', variant_group = 'v' WHERE id = 'a'");
  media("m2", "AUDIO", 2, "NULL", -1);
  // The space after the closing brace must not disturb the read, whereas a letter there is an
  // error, as the next test shows.
  media("m0", "IMAGE", 0, "'{\"x\":0.5,\"y\":0,\"width\":1,\"height\":0.25} '");
  media("m1", "TEXT", 1);
  // The 0.0 must come back as a value that is present; the same field is absent in the weight
  // below.
  AttributeValue price{AttrValue{AttrValue::Currency{1999, "USD"}}, records::ValueSource::Extracted,
                       std::string(""), std::nullopt, 0.0, records::ReviewState::Unreviewed, std::nullopt};
  AttributeValue weight{AttrValue{AttrValue::Number{3.0}}, records::ValueSource::User, std::nullopt,
                        std::nullopt, std::nullopt, records::ReviewState::Corrected,
                        AttrValue{AttrValue::Number{4.0}}};
  ASSERT_TRUE(upsert_attribute_value(connection_, "a", "price", price).ok());
  ASSERT_TRUE(upsert_attribute_value(connection_, "a", "Weight", weight).ok());
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "b.txt", {SourceBlock{"b1", "", 0, 1, 2, "one", {}}}).ok());
  // The blocks of a.txt are given with position 1 first and stored after those of b.txt, so
  // neither the order of writing nor that of the list gives the expected result.
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "a.txt",
                                      {SourceBlock{"a2", "", 1, 3, 4, "two", {}}, SourceBlock{"a1", "", 0, 1, 2, "x", {}}})
                  .ok());
  for (const char* block : {"b1", "a1", "a2"}) {
    ASSERT_TRUE(place_block(connection_, block, {records::Holder{"a", records::PlacedBy::User}}).ok());
  }

  auto candidate = load_candidate(connection_, "a");
  ASSERT_TRUE(candidate.ok()) << candidate.error().display();
  EXPECT_EQ(candidate->title, "Title a");
  EXPECT_EQ(candidate->subtitle, "S");
  EXPECT_EQ(candidate->content, "C");
  EXPECT_EQ(candidate->variant_group, "v");
  EXPECT_TRUE(candidate->archived);
  EXPECT_EQ(candidate->status, Status::Inbox);
  EXPECT_EQ(candidate->eligibility, Eligibility::Eligible);
  EXPECT_EQ(candidate->tags, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  ASSERT_EQ(candidate->attributes.size(), 2u);
  // Keys are ordered by bytes, so the capital W comes before the small p, although price was
  // written first.
  EXPECT_EQ(candidate->attributes[0], std::make_pair(std::string("Weight"), weight));
  EXPECT_EQ(candidate->attributes[1], std::make_pair(std::string("price"), price));
  ASSERT_EQ(candidate->media.size(), 3u);
  EXPECT_EQ(candidate->media[0].id, "m0");
  // The JSON mixes whole numbers and fractions. These four are exact as floats, so they can be
  // compared for equality.
  EXPECT_EQ(candidate->media[0].focal_region, (FocalRegion{0.5f, 0.0f, 1.0f, 0.25f}));
  EXPECT_EQ(candidate->media[1].kind, MediaKind::Text);
  EXPECT_TRUE(candidate->media[2].missing);
  EXPECT_FALSE(candidate->media[0].missing);
  std::vector<std::string> blocks;
  for (const HeldBlock& held : candidate->blocks) blocks.push_back(held.block.id);
  // Blocks are ordered by document and then by position: a.txt at 0 and 1, then b.txt at 0.
  EXPECT_EQ(blocks, (std::vector<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(candidate->blocks[0].block.document, "a.txt");
  EXPECT_EQ(candidate->blocks[0].placed_by, PlacedBy::User);

  add_candidate(connection_, "d", "bare");
  auto bare = load_candidate(connection_, "bare");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->tags.empty() && bare->attributes.empty() && bare->media.empty() && bare->blocks.empty());
  EXPECT_EQ(load_candidates(connection_, "d")->size(), 2u);
  // A decision that does not exist gives an empty list, while a candidate that does not exist is
  // an error.
  EXPECT_TRUE(load_candidates(connection_, "nothing")->empty());
  auto missing = load_candidate(connection_, "zz");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "candidate zz not found");
}

TEST_F(CandidatesTest, AnUnreadableColumnFailsTheWholeCandidate) {
  // The statement that does the damage, and the whole text of the error it must lead to.
  struct Case {
    std::string sql;
    std::string error;
  };
  // Words are matched exactly, with neither case nor spaces forgiven. The column counts the stored
  // text with its quotes: `Inbox` gives 7, and the space in `INBOX ` makes it 8. For columns
  // holding JSON the count runs through the text itself, so the x after the 34 characters of the
  // focal region is at 35. The last case has two faults, the provenance and the word `reader`; the
  // provenance is the one reported.
  const Case cases[] = {
      {"UPDATE candidates SET status = 'Inbox'",
       "stored data could not be read: unknown variant `Inbox`, expected `INBOX` or `CONSIDERING` at line 1 column 7"},
      {"UPDATE candidates SET status = 'INBOX '",
       "stored data could not be read: unknown variant `INBOX `, expected `INBOX` or `CONSIDERING` at line 1 column 8"},
      {"UPDATE candidates SET status = 'ARCHIVED'",
       "stored data could not be read: unknown variant `ARCHIVED`, expected `INBOX` or `CONSIDERING` at line 1 "
       "column 10"},
      {"UPDATE candidates SET eligibility = 'eligible'",
       "stored data could not be read: unknown variant `eligible`, expected one of `ELIGIBLE`, `INELIGIBLE`, "
       "`UNKNOWN` at line 1 column 10"},
      {"INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at)"
       " VALUES ('m', 'a', 'p', 'PICTURE', 'PRIMARY', 0, 1)",
       "stored data could not be read: unknown variant `PICTURE`, expected one of `IMAGE`, `AUDIO`, `VIDEO`, "
       "`TEXT`, `DOCUMENT`, `OTHER` at line 1 column 9"},
      {"INSERT INTO media_items (id, candidate_id, path, kind, role, focal_json, position, created_at)"
       " VALUES ('m', 'a', 'p', 'IMAGE', 'PRIMARY', 'null', 0, 1)",
       "stored data could not be read: invalid type: null, expected struct FocalRegion at line 1 column 4"},
      {"INSERT INTO media_items (id, candidate_id, path, kind, role, focal_json, position, created_at)"
       " VALUES ('m', 'a', 'p', 'IMAGE', 'PRIMARY', '{\"x\":0,\"y\":0,\"width\":1,\"height\":1}x', 0, 1)",
       "stored data could not be read: trailing characters at line 1 column 35"},
      {"INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at)"
       " VALUES ('a', 'k', '{\"type\":\"text\",\"value\":\"x\"}', 'USER', 'unreviewed', 1)",
       "stored data could not be read: unknown variant `unreviewed`, expected one of `UNREVIEWED`, `CONFIRMED`, "
       "`CORRECTED` at line 1 column 12"},
      {"INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at,"
       " provenance_json) VALUES ('a', 'k', '{\"value\":\"x\",\"type\":\"text\"}', 'USER', 'UNREVIEWED', 1,"
       " '{\"document\":\"d\",\"before\":\"\",\"after\":\"\"}')",
       "stored data could not be read: missing field `quote` at line 1 column 39"},
      {"INSERT INTO document_blocks VALUES ('b', 'd', 'doc', 0, 0, 0, 't', '{}', 1);"
       " INSERT INTO block_owners VALUES ('b', 'a', 'reader', 1)",
       "stored data could not be read: missing field `document` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each case gets a workspace of its own, so the damage of one cannot be what another reports.
    TempFolder folder;
    Connection connection = open_new(folder);
    add_decision(connection, "d");
    add_candidate(connection, "d", "a");
    // An item that reads well stands beside the damage; it must not make the candidate come back
    // with just its good parts.
    exec(connection, "INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at)"
                     " VALUES ('good', 'a', 'p', 'IMAGE', 'PRIMARY', 5, 1)");
    exec(connection, c.sql);
    auto candidate = load_candidate(connection, "a");
    ASSERT_FALSE(candidate.ok());
    EXPECT_EQ(candidate.error().display(), c.error);
  }
}

// A decision's candidates are read a table at a time; each must come out as
// the readers of one candidate's parts give it, and fail as reading it alone
// fails.
TEST_F(CandidatesTest, ADecisionsCandidatesReadTogetherAsEachAlone) {
  // Added as a, c, b, so the order of the ids differs from that of writing. Candidate b gets no
  // parts at all, so a part given to the wrong neighbour would show.
  add_candidate(connection_, "d", "c");
  add_candidate(connection_, "d", "b");
  add_decision(connection_, "other");
  add_candidate(connection_, "other", "x");
  // Another decision's candidate whose id does not read, with a tag: none of
  // this decision's reads meets it.
  exec(connection_,
       "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at)"
       " VALUES (CAST(x'ff' AS TEXT), 'other', 'Bad', 'INBOX', 'ELIGIBLE', 1, 1);"
       " INSERT INTO candidate_tags VALUES (CAST(x'ff' AS TEXT), 't0')");
  exec(connection_, "INSERT INTO candidate_tags VALUES ('a', 't2'), ('c', 't1'), ('a', 't1'), ('x', 't0')");
  for (const char* owner : {"c", "a", "x"}) {
    AttributeValue value{AttrValue{AttrValue::Number{1.0}}, records::ValueSource::User, std::nullopt, std::nullopt,
                         std::nullopt, records::ReviewState::Unreviewed, std::nullopt};
    ASSERT_TRUE(upsert_attribute_value(connection_, owner, "k", value).ok());
    // The key "ja", "jc" or "jx" is written after "k" but sorts before it.
    ASSERT_TRUE(upsert_attribute_value(connection_, owner, std::string("j") + owner, value).ok());
  }
  // Two items of one candidate at one position, in both orders of their ids.
  for (const auto& [id, owner, position] : {std::tuple{"m9", "c", 1}, {"m1", "c", 1}, {"m5", "a", 0}, {"m3", "c", 0},
                                            {"m7", "x", 0}, {"m2", "a", 0}}) {
    exec(connection_, std::string("INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at)"
                                  " VALUES ('") + id + "', '" + owner + "', '/p', 'IMAGE', 'PRIMARY', " +
                          std::to_string(position) + ", 1)");
  }
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "z.txt",
                                      {SourceBlock{"z1", "", 0, 1, 1, "z", {}}, SourceBlock{"z0", "", 0, 2, 2, "y", {}}})
                  .ok());
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "a.txt", {SourceBlock{"a1", "", 3, 1, 1, "a", {}}}).ok());
  // place_block sets the whole list of holders, so the last pair moves z0 from c to a. In the end
  // c holds z1 and a1, and a holds z0.
  for (const auto& [block, owner] : {std::pair{"z1", "c"}, {"z0", "c"}, {"a1", "c"}, {"z0", "a"}}) {
    ASSERT_TRUE(place_block(connection_, block, {records::Holder{owner, records::PlacedBy::Reader}}).ok());
  }

  // Once as a decision that holds most of the workspace's candidates, once
  // as one that holds few of them: the two are read differently.
  const auto check_reads = [&] {
    auto together = load_candidates(connection_, "d");
    ASSERT_TRUE(together.ok()) << together.error().display();
    std::vector<std::string> ids;
    for (const Candidate& candidate : *together) {
      ids.push_back(candidate.id);
      SCOPED_TRACE(candidate.id);
      // Compared twice over: with the candidate read alone, and below with the separate readers of
      // its values, media and blocks.
      EXPECT_EQ(candidate, load_candidate(connection_, candidate.id).value());
      EXPECT_EQ(candidate.attributes, load_attribute_values(connection_, candidate.id).value());
      EXPECT_EQ(candidate.media, load_media_items(connection_, candidate.id).value());
      EXPECT_EQ(candidate.blocks, load_held_blocks(connection_, candidate.id).value());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(together->at(2).tags, (std::vector<std::string>{"t1"}));
    std::vector<std::string> media;
    for (const MediaItem& item : together->at(2).media) media.push_back(item.id);
    // m3 is at position 0. The tie at position 1 keeps m9 before m1, the order they were written
    // in and not that of their ids.
    EXPECT_EQ(media, (std::vector<std::string>{"m3", "m9", "m1"}));

    // Faults in several candidates and parts: the first candidate in id order
    // fails, with the fault its own read meets first.
    const char* bad_kind =
        "INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at)"
        " VALUES ('bad-kind', '{}', '/p', 'PICTURE', 'PRIMARY', 0, 1);";
    // Written at position 9, behind the other items, so that it is not the first of its candidate
    // by position.
    const char* bad_path =
        "INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at)"
        " VALUES ('bad-path', '{}', CAST(x'ff' AS TEXT), 'IMAGE', 'PRIMARY', 9, 1);";
    const char* bad_review =
        "INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at)"
        " VALUES ('{}', 'zz', '{\"type\":\"text\",\"value\":\"x\"}', 'USER', 'unreviewed', 1);";
    const char* bad_status = "UPDATE candidates SET status = 'Inbox' WHERE id = '{}';";
    struct Case {
      std::vector<std::pair<const char*, const char*>> faults;  // (SQL, candidate)
      const char* fails;
      const char* error;  // a part of the error's text
    };
    // In the first case b fails, since it comes before c, even though the fault in c is in its own
    // row. The others show the order within one candidate: values before media, an unreadable path
    // before an unknown kind although its item stands later, and the candidate's own row before
    // its media.
    const Case cases[] = {
        {{{bad_status, "c"}, {bad_kind, "b"}}, "b", "`PICTURE`"},
        {{{bad_kind, "b"}, {bad_review, "b"}}, "b", "`unreviewed`"},
        {{{bad_kind, "c"}, {bad_path, "c"}}, "c", "invalid UTF-8 text at index: 1, name: path"},
        {{{bad_path, "c"}, {bad_status, "c"}}, "c", "`Inbox`"},
    };
    for (const Case& c : cases) {
      // The savepoint lets the faults be taken out again, which the next case and the second call
      // of check_reads need. Rolling back to a savepoint leaves it open, so it has to be released
      // as well.
      exec(connection_, "SAVEPOINT faults");
      std::string trace;
      for (const auto& [sql, owner] : c.faults) {
        std::string statement(sql);
        // Puts the candidate's id in place of the first pair of empty braces; the braces of the
        // JSON in bad_review are not empty and stay as they are.
        statement.replace(statement.find("{}"), 2, owner);
        exec(connection_, statement);
        trace += statement;
      }
      SCOPED_TRACE(trace);
      auto alone = load_candidate(connection_, c.fails);
      auto read = load_candidates(connection_, "d");
      ASSERT_FALSE(alone.ok());
      ASSERT_FALSE(read.ok());
      EXPECT_NE(alone.error().display().find(c.error), std::string::npos) << alone.error().display();
      EXPECT_EQ(read.error().display(), alone.error().display());
      exec(connection_, "ROLLBACK TO faults; RELEASE faults");
    }
  };
  // At this point "d" holds 3 of the 5 candidates. The four added next make it 3 of 9, and the
  // same checks must hold again.
  check_reads();
  for (const char* id : {"x1", "x2", "x3", "x4"}) add_candidate(connection_, "other", id);
  check_reads();
}

// A large decision's values and blocks are read on connections of their own
// beside the rest; outside a transaction the candidates and the first fault
// are those of a read within one, which reads them all on its own connection.
// `count` candidates of decision 'd' (1,200 unless told), two values each,
// the later key first, and a block each, some held twice; at 1,200, c0007
// holds 13 blocks.
void fill_large_decision(Connection& connection, int count = 1200) {
  // The ids are padded to four digits so that their order as text is that of their numbers, which
  // holds up to 9999. Values are inserted in random order, so the order of the keys has to come
  // from the read. Positions are the row number modulo 7 and repeat often. The later inserts
  // select by decision, so candidates that "d" already had get values and a block too.
  exec(connection,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) + ")"
       " INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at)"
       " SELECT printf('c%04d', i), 'd', 'Title ' || i, 'INBOX', 'ELIGIBLE', 1, 1 FROM n;"
       // Two values each, the later key first, and a block each, some held twice.
       " INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at)"
       " SELECT id, k, '{\"type\":\"text\",\"value\":\"' || id || '\"}', 'USER', 'UNREVIEWED', 1"
       " FROM candidates, (SELECT 'z' AS k UNION ALL SELECT 'b') WHERE decision_id = 'd' ORDER BY random();"
       " INSERT INTO document_blocks (id, decision_id, document, position, line_start, line_end, text, read_at)"
       " SELECT 'b-' || id, 'd', 'doc.txt', rowid % 7, 1, 1, 'text of ' || id, 1 FROM candidates"
       " WHERE decision_id = 'd';"
       " INSERT INTO block_owners (block_id, candidate_id, placed_by, placed_at)"
       " SELECT 'b-' || id, id, 'READER', 1 FROM candidates WHERE decision_id = 'd'"
       " UNION ALL SELECT 'b-' || id, 'c0007', 'USER', 1 FROM candidates WHERE decision_id = 'd' AND rowid % 100 = 0;");
}

// The decision's candidates as each_kept_candidate gives them, with `ahead`.
StoreResult<std::vector<Candidate>> each_candidate(Connection& connection, std::string_view decision,
                                                   CandidatesAhead ahead) {
  std::vector<Candidate> out;
  std::optional<StoreError> fault;
  // The reads started ahead are moved in and used up by this one call.
  auto read = each_kept_candidate(
      connection, decision, std::move(ahead), [](std::size_t) {},
      [&](KeptCandidate&& kept) {
        auto whole = whole_candidate(kept);
        if (!whole) {
          // The callback has no way to end the read, so the first fault is remembered and later
          // ones are passed over.
          if (!fault) fault = whole.error();
        } else {
          out.push_back(std::move(whole).value());
        }
      });
  // An error of the read itself comes before one met while a candidate was made whole.
  if (!read) return fail(std::move(read).error());
  if (fault) return fail(std::move(*fault));
  return out;
}

TEST_F(CandidatesTest, ALargeDecisionReadBesideIsTheReadWithinATransaction) {
  fill_large_decision(connection_);
  const auto within_transaction = [&] {
    exec(connection_, "BEGIN");
    auto read = load_candidates(connection_, "d");
    exec(connection_, "COMMIT");
    return read;
  };
  // Read outside a transaction first, then within one, with no write in between, so the two lists
  // must be equal.
  auto beside = load_candidates(connection_, "d");
  auto within = within_transaction();
  ASSERT_TRUE(beside.ok()) << beside.error().display();
  ASSERT_TRUE(within.ok()) << within.error().display();
  // The 1,200 candidates made above and "a" from the fixture.
  ASSERT_EQ(beside->size(), 1201U);
  // Index 0 is "a", so index 7 is c0007. It holds its own block and those of the rows 100, 200 and
  // so on up to 1200, which are 12 more.
  EXPECT_EQ(beside->at(7).blocks.size(), 13U);
  EXPECT_TRUE(*beside == *within);

  // Faults a read beside meets as it reads a row, and one met as a
  // candidate is made; each is written outside a transaction and taken out.
  struct Case {
    const char* fault;
    const char* undo;
    const char* error;  // a part of the error's text
  };
  // The damaged key cannot be named in the first undo, so its row is found as the one of c0600
  // whose key is not 'z'. The last case changes both values of c0900.
  const Case cases[] = {
      {"UPDATE attribute_values SET key = CAST(x'ff' AS TEXT) WHERE candidate_id = 'c0600' AND key = 'b'",
       "UPDATE attribute_values SET key = 'b' WHERE candidate_id = 'c0600' AND key <> 'z'", "invalid UTF-8"},
      {"UPDATE document_blocks SET text = CAST(x'ff' AS TEXT) WHERE id = 'b-c0300'",
       "UPDATE document_blocks SET text = 'text of c0300' WHERE id = 'b-c0300'", "invalid UTF-8"},
      {"UPDATE attribute_values SET review_state = 'unreviewed' WHERE candidate_id = 'c0900'",
       "UPDATE attribute_values SET review_state = 'UNREVIEWED' WHERE candidate_id = 'c0900'", "`unreviewed`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    exec(connection_, c.fault);
    auto faulty = load_candidates(connection_, "d");
    auto faulty_within = within_transaction();
    ASSERT_FALSE(faulty.ok());
    ASSERT_FALSE(faulty_within.ok());
    EXPECT_NE(faulty.error().display().find(c.error), std::string::npos) << faulty.error().display();
    // Both ways must report the same fault with the same text, however the reads were spread over
    // connections.
    EXPECT_EQ(faulty.error().display(), faulty_within.error().display());
    exec(connection_, c.undo);
  }
  // With the damage undone the list must equal the first one again, so nothing of the failed reads
  // may linger.
  auto again = load_candidates(connection_, "d");
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_TRUE(*again == *within);
}

TEST_F(CandidatesTest, ReadsStartedAheadAreTakenOnlyWhileNothingWasWritten) {
  fill_large_decision(connection_);
  auto plain = load_candidates(connection_, "d");
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  // Nothing is written between the start and the use here, so the result must equal a plain read.
  auto ahead = each_candidate(connection_, "d", read_candidates_ahead(connection_, "d"));
  ASSERT_TRUE(ahead.ok()) << ahead.error().display();
  EXPECT_TRUE(*ahead == *plain);

  // Written through the connection after the reads started: a value changed,
  // a block's text changed, and inside a transaction, a value added.
  struct Case {
    const char* change;
    bool in_transaction;
  };
  // The changes are not undone, so each case works on the data the one before it left.
  const Case cases[] = {
      {"UPDATE attribute_values SET value_json = '{\"type\":\"text\",\"value\":\"new\"}'"
       " WHERE candidate_id = 'c0500' AND key = 'b'",
       false},
      {"UPDATE document_blocks SET text = 'new text' WHERE id = 'b-c0300'", false},
      {"INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at)"
       " VALUES ('c0900', 'm', '{\"type\":\"text\",\"value\":\"added\"}', 'USER', 'UNREVIEWED', 1)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Started before the transaction and before the change, so what these reads found can be out
    // of date by the time they are offered.
    CandidatesAhead started = read_candidates_ahead(connection_, "d");
    if (c.in_transaction) exec(connection_, "BEGIN");
    exec(connection_, c.change);
    // In the last case the added value is not yet committed, so it can be seen only through
    // connection_ itself. Both reads therefore come before the COMMIT.
    auto after = each_candidate(connection_, "d", std::move(started));
    auto fresh = load_candidates(connection_, "d");
    if (c.in_transaction) exec(connection_, "COMMIT");
    ASSERT_TRUE(after.ok()) << after.error().display();
    ASSERT_TRUE(fresh.ok()) << fresh.error().display();
    // The changed data has to differ from the first list; otherwise the equality below could also
    // hold for reads taken before any write.
    EXPECT_FALSE(*fresh == *plain);
    EXPECT_TRUE(*after == *fresh);
  }
  // Started for another decision: not taken.
  auto other = each_candidate(connection_, "e", read_candidates_ahead(connection_, "d"));
  ASSERT_TRUE(other.ok()) << other.error().display();
  EXPECT_TRUE(other->empty());
}

// Thousands of candidates are taken on a thread of their own while the
// caller has those before: they come in their order, and the first fault
// ends the read with every candidate before it given.
TEST_F(CandidatesTest, ThousandsOfCandidatesAreGivenInOrderUpToTheFirstFault) {
  fill_large_decision(connection_, 4500);
  auto plain = load_candidates(connection_, "d");
  ASSERT_TRUE(plain.ok()) << plain.error().display();
  ASSERT_EQ(plain->size(), 4501U);
  // An empty CandidatesAhead stands for no reads started ahead, so the call does all the reading
  // itself.
  auto each = each_candidate(connection_, "d", CandidatesAhead());
  ASSERT_TRUE(each.ok()) << each.error().display();
  EXPECT_TRUE(*each == *plain);

  // Damages both values of c3000, far enough in that many candidates have been handed over before
  // the fault is met.
  exec(connection_, "UPDATE attribute_values SET review_state = 'unreviewed' WHERE candidate_id = 'c3000'");
  auto faulty = load_candidates(connection_, "d");
  ASSERT_FALSE(faulty.ok());
  std::vector<std::string> given;
  // The callback just notes the ids as they come, so what was given before the error can still be
  // looked at after the read has failed.
  auto read = each_kept_candidate(
      connection_, "d", CandidatesAhead(), [](std::size_t) {},
      [&](KeptCandidate&& kept) { given.push_back(kept.candidate.id); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(), faulty.error().display());
  ASSERT_EQ(given.size(), 3000U);  // "a" and c0001 to c2999
  EXPECT_EQ(given.back(), "c2999");
  // Stops at the first difference. Together with the count this shows that no candidate was left
  // out, repeated or moved.
  for (std::size_t i = 0; i < given.size(); ++i) ASSERT_EQ(given[i], plain->at(i).id);
}

TEST_F(CandidatesTest, AttributeValuesUpsertWholeAndReviewStatesAlone) {
  // Fills the optional fields, so that the second value, which has none of them, shows whether an
  // upsert clears what was there before.
  AttributeValue first{AttrValue{AttrValue::Text{"x"}}, records::ValueSource::Imported, std::string("ref"),
                       records::Provenance{"doc", {}, 3, {}, {}, {}, {"b", "q", "a"}}, 0.5,
                       records::ReviewState::Unreviewed, AttrValue{AttrValue::Text{"y"}}};
  AttributeValue second{AttrValue{AttrValue::Text{"z"}}, records::ValueSource::User, std::nullopt, std::nullopt,
                        std::nullopt, records::ReviewState::Confirmed, std::nullopt};
  ASSERT_TRUE(upsert_attribute_value(connection_, "a", "k", first).ok());
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM attribute_values WHERE review_state = 'UNREVIEWED'"), "1");
  // The stored JSON is compared as text, so the order of its fields, type before value, is checked
  // as well.
  EXPECT_EQ(scalar(connection_, "SELECT value_json || source FROM attribute_values"),
            R"({"type":"text","value":"x"}IMPORTED)");
  ASSERT_TRUE(upsert_attribute_value(connection_, "a", "k", second).ok());
  EXPECT_EQ(*load_attribute_value(connection_, "a", "k"), second);
  // Both columns must be NULL again; an upsert that wrote only the fields present would leave the
  // old override and provenance.
  EXPECT_EQ(scalar(connection_, "SELECT coalesce(override_json, 'none') || coalesce(provenance_json, 'none')"
                                " FROM attribute_values"),
            "nonenone");
  ASSERT_TRUE(update_review_state(connection_, "a", "k", records::ReviewState::Corrected).ok());
  // The key "K" matches no row, as keys differ by case. The call still succeeds and changes
  // nothing.
  ASSERT_TRUE(update_review_state(connection_, "a", "K", records::ReviewState::Corrected).ok());
  // One row, the new state and the old value: neither call added a row or touched the value.
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) || review_state || value_json FROM attribute_values"),
            R"(1CORRECTED{"type":"text","value":"z"})");
  EXPECT_EQ(*load_attribute_value(connection_, "a", "K"), std::nullopt);
  EXPECT_EQ(*load_attribute_value(connection_, "nobody", "k"), std::nullopt);
  // Reading for an unknown candidate gives no value, but writing for one is refused by the foreign
  // key, and the database's message is passed on.
  auto orphan = upsert_attribute_value(connection_, "nobody", "k", first);
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().display(), "database error: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace kestrabel::store
