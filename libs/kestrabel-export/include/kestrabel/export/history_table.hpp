#pragma once

// The history table: one CSV line per recorded operation, every line made
// by write_csv.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrabel/foundation/json_value.hpp"

namespace kestrabel::exporting {

struct HistoryRow {
  std::int64_t step = 0;
  std::int64_t when = 0;
  std::string state, action, subject, event_id, left_candidate_id, right_candidate_id, judge, judge_kind, source,
      criterion_version, blind, coverage_left, coverage_right, source_opens, evidence_refs, evidence_data, inference,
      notes;
};

// The header line, then one line per row in the given order. evidence_data
// is read back as JSON and its file paths cut to file names.
std::string history_table(const std::vector<HistoryRow>& rows);

// "{side}/{candidate_id}/{field}: {file name of locator}" per cited item, joined by "; ".
std::string evidence_refs_of(const json::Value& snapshot);

}  // namespace kestrabel::exporting
