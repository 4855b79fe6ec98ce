/*
 * Checks how decisions are listed, searched and created. Rows are seeded by SQL so that creation
 * times and ids are fixed and the order can be predicted, then the list and search requests are
 * sent and their answers compared. Both give the same order: unarchived decisions first, newest to
 * oldest, then archived ones.
 */
#include "kestrabel/core/decision_list.hpp"

#include "core_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

using DecisionListTest = CoreTest;

std::vector<std::string> names_of(const json::Value& rows) {
  std::vector<std::string> names;
  for (const auto& r : rows.as_array()) names.push_back(r.find("name")->as_string());
  return names;
}

TEST(LikePattern, EscapesBackslashPercentAndUnderscoreInThatOrder) {
  // An empty query becomes two wildcards, which match any text.
  EXPECT_EQ(like_pattern(""), "%%");
  // Backslash has to be escaped first; done last, it would double the backslashes just added in
  // front of % and _.
  EXPECT_EQ(like_pattern(R"(a\b%c_d)"), R"(%a\\b\%c\_d%)");
}

TEST_F(DecisionListTest, SearchMatchesOnePieceOfTextInEveryPlace) {
  // The searchable texts are spread out: the criterion of d2, a document block of d5, the
  // candidates of d6, the annotations of d1. d3 is archived and spells its accented letter as e
  // plus a combining accent. n2 supersedes n1, so only the new wording may be found.
  exec("INSERT INTO decisions (id, workspace_id, name, goal, created_at, criterion, archived) VALUES "
       "('d1', 'ws-default', '50% off', '{\"goal\":\"rank_all\"}', 1, NULL, 0),"
       "('d2', 'ws-default', '500 off', '{\"goal\":\"rank_all\"}', 2, 'a_b', 0),"
       "('d3', 'ws-default', 'cafe\xcc\x81 tables', '{\"goal\":\"rank_all\"}', 3, NULL, 1),"
       "('d4', 'ws-default', 'Back\\slash', '{\"goal\":\"rank_all\"}', 4, NULL, 0),"
       "('d5', 'ws-default', 'Chairs', '{\"goal\":\"rank_all\"}', 5, 'Which is calmer?', 0),"
       "('d6', 'ws-default', 'Lamps', '{\"goal\":\"rank_all\"}', 6, NULL, 0);"
       "INSERT INTO candidates (id, decision_id, title, subtitle, notes, status, eligibility, created_at, "
       "updated_at) VALUES ('c1', 'd6', 'Brass lamp', NULL, 'warm light', 'INBOX', 'UNKNOWN', 1, 1),"
       "('c2', 'd6', 'Oak lamp', 'solid oak', '', 'INBOX', 'UNKNOWN', 1, 1);"
       "INSERT INTO document_blocks (id, decision_id, document, position, line_start, line_end, text, read_at) "
       "VALUES ('b1', 'd5', '/r.txt', 0, 0, 0, 'armrests of walnut', 1);"
       "INSERT INTO annotations (id, decision_id, subject_kind, candidate_id, subject_json, locus_json, note, "
       "author, supersedes, created_at) VALUES "
       "('n1', 'd1', 'CANDIDATE', NULL, '{}', '{}', 'old wording', '', NULL, 1),"
       "('n2', 'd1', 'CANDIDATE', NULL, '{}', '{}', 'new wording', '', 'n1', 2)");
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // Unescaped, % would match every decision rather than the one holding a percent sign. A query of
  // only blanks lists everything. The last row has the right words in another order, which does
  // not match.
  const std::vector<Case> cases = {
      {"%", {"50% off"}},
      {"_", {"500 off"}},  // only through the criterion a_b
      {"\\", {"Back\\slash"}},
      {"  \t", {"Lamps", "Chairs", "Back\\slash", "500 off", "50% off", "caf\xc3\xa9 tables"}},
      {"", {"Lamps", "Chairs", "Back\\slash", "500 off", "50% off", "caf\xc3\xa9 tables"}},
      {"CAF\xc3\x89", {"cafe\xcc\x81 tables"}},
      {" lamp ", {"Lamps"}},  // the name and two candidates: listed once
      {"SOLID OAK", {"Lamps"}},
      {"walnut", {"Chairs"}},
      {"calmer", {"Chairs"}},
      {"new wording", {"50% off"}},
      {"old wording", {}},
      {"of walnut armrests", {}},
  };
  for (const Case& c : cases) {
    std::string args = "{\"query\":";
    json::append_json_string(args, c.query);
    args += "}";
    json::Value rows = ok("search_decisions", args);
    std::vector<std::string> got = names_of(rows);
    std::vector<std::string> want = c.names;
    // The archived cafe decision lists last, its name as stored.
    for (auto& w : want) {
      if (w == "caf\xc3\xa9 tables") w = "cafe\xcc\x81 tables";
    }
    EXPECT_EQ(got, want) << "query \"" << c.query << "\"";
  }
}

TEST_F(DecisionListTest, ListsUnarchivedNewestFirstThenArchived) {
  // a and b share a creation time, so the id decides between them although b is inserted first. c
  // is the newest but archived, so it comes last.
  exec("INSERT INTO decisions (id, workspace_id, name, goal, created_at, archived) VALUES "
       "('b', 'ws-default', 'B', '{\"goal\":\"rank_all\"}', 5, 0),"
       "('a', 'ws-default', 'A', '{\"goal\":\"rank_all\"}', 5, 0),"
       "('c', 'ws-default', 'C', '{\"goal\":\"rank_all\"}', 9, 1),"
       "('d', 'ws-default', 'D', '{\"goal\":\"rank_all\"}', 1, 0);"
       "INSERT INTO candidates (id, decision_id, title, notes, status, eligibility, created_at, updated_at, "
       "archived) VALUES ('x', 'a', 'X', '', 'INBOX', 'UNKNOWN', 1, 1, 1)");
  // The only candidate of a is archived and still counts as 1.
  EXPECT_EQ(call("list_decisions").text,
            R"([{"id":"a","name":"A","candidates":1,"archived":false},)"
            R"({"id":"b","name":"B","candidates":0,"archived":false},)"
            R"({"id":"d","name":"D","candidates":0,"archived":false},)"
            R"({"id":"c","name":"C","candidates":0,"archived":true}])");
}

TEST_F(DecisionListTest, CreateTrimsTheNameAndNeedsAWorkspace) {
  // The no-break space is trimmed along with the ordinary space and the tab.
  EXPECT_EQ(ok("create_decision", R"({"name":"\u00a0 Desks \t"})").find("name")->as_string(), "Desks");
  // Foreign keys are off while the workspace goes, since the decision created above still belongs
  // to it.
  exec("PRAGMA foreign_keys = OFF; DELETE FROM workspaces; PRAGMA foreign_keys = ON");
  EXPECT_EQ(err("create_decision", R"({"name":"x"})"), "no workspace to put a decision in");
  // The refused request left no row; the 1 is Desks.
  EXPECT_EQ(count("SELECT COUNT(*) FROM decisions"), 1);
}

}  // namespace
}  // namespace kestrabel::core::testing
