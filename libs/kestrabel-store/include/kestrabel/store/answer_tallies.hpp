#pragma once

// A decision's cross-checks and counterbalancing counts, kept on its
// connection and brought up to date from the answers added since they were
// last given. An answer, the expectation it carries and its provenance never
// change once committed (the schema's triggers), so each answer's share is
// read once; retirements do change, and are read afresh every time.

#include <string_view>

#include "kestrabel/store/events.hpp"
#include "kestrabel/store/provenance.hpp"

namespace kestrabel::store {

struct AnswerTallies {
  CrossCheckTally crosschecks;
  Counterbalancing counterbalancing;
  bool operator==(const AnswerTallies&) const = default;
};

// What load_cross_check_events and count_counterbalancing give for the
// decision now, failures included. Given again while the connection's
// ChangeStamp is unchanged; inside a transaction, or when the file holds
// rows the kept shares cannot follow (a row that does not read, rows removed
// or added out of order), read afresh by those two.
StoreResult<AnswerTallies> answer_tallies(Connection& connection, std::string_view decision_id);

}  // namespace kestrabel::store
