/*
 * Checks when the list of candidates kept by shared_candidates is given again and when it is read
 * anew. The helper candidates() compares the list with a fresh load_candidates on the way and
 * returns the shared pointer, so the tests can tell a kept list from a new one by its address.
 * Rows written through the connection, commits of another connection, a read of another decision
 * and a transaction rolled back are tried in turn.
 */
#include "kestrabel/store/candidate_memo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT

class CandidateMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    add_decision(connection_, "d");
    add_decision(connection_, "e");
    add_candidate(connection_, "d", "a");
    add_candidate(connection_, "d", "b");
    add_candidate(connection_, "e", "x");
    // Candidate "a" gets one media item and one held block, so that the updates and deletes in the
    // cases below have a row to change.
    exec(connection_,
         "INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at)"
         " VALUES ('m1', 'a', '/p/1.png', 'IMAGE', 'PRIMARY', 0, 1);"
         "INSERT INTO document_blocks (id, decision_id, document, position, line_start, line_end, text, read_at)"
         " VALUES ('k1', 'd', 'notes.md', 0, 1, 2, 'Some text.', 1);"
         "INSERT INTO block_owners VALUES ('k1', 'a', 'USER', 1)");
  }

  // Both lists are read at this moment, so a kept list that has gone stale fails here whatever the
  // caller checks. Returns null when the shared read fails.
  std::shared_ptr<const std::vector<KeptCandidate>> candidates(Connection& connection, const char* decision = "d") {
    auto shared = shared_candidates(connection, decision);
    EXPECT_TRUE(shared.ok()) << shared.error().display();
    if (!shared.ok()) return nullptr;
    auto fresh = load_candidates(connection, decision);
    EXPECT_TRUE(fresh.ok() && fresh->size() == (*shared)->size()) << "the kept candidates differ from a fresh read";
    // The expectation on the sizes does not end the helper, so the loop guards itself against a
    // failed read and against lists of different lengths.
    for (std::size_t i = 0; fresh.ok() && i < fresh->size() && i < (*shared)->size(); ++i) {
      auto whole = whole_candidate((**shared)[i]);
      EXPECT_TRUE(whole.ok() && *whole == (*fresh)[i]) << "the kept candidates differ from a fresh read";
    }
    return *shared;
  }
  std::shared_ptr<const std::vector<KeptCandidate>> candidates(const char* decision = "d") {
    return candidates(connection_, decision);
  }

  TempFolder folder_;
  Connection connection_;
};

TEST_F(CandidateMemoTest, OnlyAWriteToWhatACandidateIsReadFromReadsThemAgain) {
  struct Case {
    const char* sql;
    bool read_again;
  };
  // The cases run in this order on one workspace: the provenance needs the answer e1 before it,
  // and the candidate "a" is deleted last because earlier cases write to its rows.
  const Case cases[] = {
      // An answer and its provenance, between two views.
      {"INSERT INTO preference_events (id, decision_id, left_candidate_id, right_candidate_id, outcome_json,"
       " source, created_at) VALUES ('e1', 'd', 'a', 'b', '{\"kind\":\"tie\"}', 'USER', 2)",
       false},
      {"INSERT INTO judgement_provenance VALUES ('e1', '{}', 1)", false},
      {"INSERT INTO media_analysis (fingerprint, payload_json, analysed_at) VALUES ('f', '{}', 1)", false},
      {"UPDATE decisions SET name = 'Renamed' WHERE id = 'd'", false},
      // A write that changes no value still counts as a change.
      {"UPDATE candidates SET title = title WHERE id = 'a'", true},
      {"INSERT INTO candidate_tags VALUES ('a', 'red')", true},
      {"INSERT INTO attribute_values (candidate_id, key, value_json, source, review_state, updated_at)"
       " VALUES ('b', 'price', '{\"type\":\"text\",\"value\":\"ten\"}', 'USER', 'UNREVIEWED', 1)",
       true},
      {"UPDATE media_items SET missing = 1 WHERE id = 'm1'", true},
      {"UPDATE document_blocks SET text = 'Other text.' WHERE id = 'k1'", true},
      {"DELETE FROM block_owners WHERE block_id = 'k1'", true},
      // Its media go with it.
      {"DELETE FROM candidates WHERE id = 'a'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Holding the old list keeps its memory in use, so a list read anew cannot turn up at the same
    // address and pass for the old one.
    const auto before = candidates();
    EXPECT_EQ(candidates(), before);
    exec(connection_, c.sql);
    EXPECT_EQ(candidates() != before, c.read_again);
  }
}

TEST_F(CandidateMemoTest, AnotherDecisionAnotherConnectionOrATransactionReadsThemAgain) {
  const auto first = candidates();
  EXPECT_EQ(first->size(), 2U);
  EXPECT_EQ(candidates("e")->size(), 1U);
  const auto again = candidates();
  // Reading "e" in between is enough for "d" to be read anew, although nothing was written.
  EXPECT_NE(again, first);
  // A commit of another connection.
  Connection other = open_new(folder_);
  exec(other, "UPDATE candidates SET title = 'New' WHERE id = 'b'");
  const auto after_other = candidates();
  EXPECT_NE(after_other, again);
  // Index 1 is candidate "b", since the list comes in the order of the ids.
  EXPECT_EQ(after_other->at(1).candidate.title, "New");
  // Read inside a transaction that is then rolled back: given once, not kept.
  {
    auto tx = Transaction::begin(connection_);
    ASSERT_TRUE(tx.ok());
    exec(connection_, "UPDATE candidates SET title = 'Gone' WHERE id = 'b'");
    EXPECT_EQ(candidates()->at(1).candidate.title, "Gone");
    tx->rollback();
  }
  // Had the list read inside the transaction been kept, its title "Gone" would come back here.
  EXPECT_EQ(candidates()->at(1).candidate.title, "New");
}

}  // namespace
}  // namespace kestrabel::store
