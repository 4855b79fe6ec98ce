#include "kestrabel/store/command_log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT

// The log as the rules state it, row by row: discarding scans every row.
struct ModelRow {
  std::int64_t seq;
  bool inverse;
  std::string state;
};

std::optional<std::size_t> model_undo(const std::vector<ModelRow>& rows) {
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (rows[i].state == "applied" && rows[i].inverse) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> model_redo(const std::vector<ModelRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].state == "undone") return i;
  }
  return std::nullopt;
}

// Random runs of the steps the operation log takes (changes with and without
// an inverse, note_blind, undo, redo, an undo that fails and clears its
// inverse) against the model: discarding and redo, which look only past the
// newest undoable row, find exactly the rows that a scan of the whole log
// finds, in two decisions at once.
TEST(CommandLog, DiscardAndRedoAgreeWithAWholeLogScan) {
  TempFolder folder;
  Connection connection = open_new(folder);
  const std::vector<std::string> decisions{"d", "e"};
  for (const auto& d : decisions) add_decision(connection, d);
  std::mt19937 random(3);
  for (int run = 0; run < 20; ++run) {
    exec(connection, "DELETE FROM command_log");
    std::vector<std::vector<ModelRow>> model(decisions.size());
    for (int step = 0; step < 120; ++step) {
      const std::size_t which = random() % decisions.size();
      const std::string& d = decisions[which];
      auto& rows = model[which];
      const unsigned roll = static_cast<unsigned>(random() % 100);
      if (roll < 30) {  // a change; a removal has no inverse
        const bool inverse = roll >= 6;
        for (auto& row : rows) {
          if (row.state == "undone") row.state = "discarded";
        }
        auto seq = discard_undone_commands(connection, d, "c",
                                           inverse ? std::optional<std::string>("i") : std::nullopt);
        ASSERT_TRUE(seq.ok());
        rows.push_back({*seq, inverse, "applied"});
      } else if (roll < 38) {  // note_blind
        auto seq = insert_command(connection, d, "blind", std::nullopt);
        ASSERT_TRUE(seq.ok());
        rows.push_back({*seq, false, "applied"});
      } else if (roll < 70) {  // undo, now and then failing for good
        auto step_row = next_undo_command(connection, d);
        ASSERT_TRUE(step_row.ok());
        const auto expected = model_undo(rows);
        ASSERT_EQ(step_row->has_value(), expected.has_value());
        if (!expected) continue;
        ASSERT_EQ((*step_row)->seq, rows[*expected].seq);
        if (roll < 44) {
          exec(connection, "UPDATE command_log SET inverse_json = NULL WHERE seq = " +
                               std::to_string(rows[*expected].seq));
          rows[*expected].inverse = false;
        } else {
          ASSERT_TRUE(set_command_state(connection, rows[*expected].seq, "undone").ok());
          rows[*expected].state = "undone";
        }
      } else {  // redo
        auto step_row = next_redo_command(connection, d);
        ASSERT_TRUE(step_row.ok());
        const auto expected = model_redo(rows);
        ASSERT_EQ(step_row->has_value(), expected.has_value());
        if (!expected) continue;
        ASSERT_EQ((*step_row)->seq, rows[*expected].seq);
        ASSERT_TRUE(set_command_state(connection, rows[*expected].seq, "applied").ok());
        rows[*expected].state = "applied";
      }
    }
    for (std::size_t which = 0; which < decisions.size(); ++which) {
      auto history = load_command_history(connection, decisions[which]);
      ASSERT_TRUE(history.ok());
      ASSERT_EQ(history->size(), model[which].size());
      for (std::size_t i = 0; i < history->size(); ++i) {
        EXPECT_EQ((*history)[i].seq, model[which][i].seq);
        EXPECT_EQ((*history)[i].state, model[which][i].state) << "run " << run << " row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kestrabel::store
