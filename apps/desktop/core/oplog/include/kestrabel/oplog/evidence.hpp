#pragma once

// The snapshot of what two compared candidates showed as cited evidence
// when an answer was recorded, kept with the answer's provenance so that the
// history can show it after the candidates change.

#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/oplog/validate.hpp"

namespace kestrabel::oplog {

inline constexpr std::string_view kHistoryEvidenceSchema = "kestrabel.history-evidence.v1";

// {"candidates":[left side, right side],"schema":...}; every object is
// written with its members in ascending byte order. Only reads; a candidate
// that does not load fails the whole record.
StoreResult<json::Value> history_evidence(Connection& connection, std::string_view left_id,
                                          std::string_view right_id);

// The same in two steps, for a caller that keeps the sides while the
// candidates are unchanged: one side ("left" or "right") of a candidate,
// and the record of two sides.
StoreResult<json::Value> history_evidence_side(Connection& connection, std::string_view candidate_id,
                                               std::string_view side);
json::Value history_evidence_of(json::Value left, json::Value right);

}  // namespace kestrabel::oplog
