#pragma once

// Files of a candidate opened outside the program and not yet consumed by a
// judgement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

struct PendingOpen {
  std::string candidate_id;
  std::string media_id;
  std::int64_t opened_at = 0;
  bool operator==(const PendingOpen&) const = default;
};

// Notes an open now, under a new id "open-" and a UUID.
StoreResult<void> insert_pending_open(Connection& connection, std::string_view decision_id,
                                      std::string_view candidate_id, std::string_view media_id);

// Steps a query whose columns are candidate_id, media_id, opened_at: the next
// row, or none at the end. A database error ends the reading too: it is put
// in `error` for the caller and the answer is none.
std::optional<PendingOpen> read_pending_open_row(Statement& statement, std::optional<StoreError>& error);

// The decision's opens of either candidate at or after `since`, oldest first
// (ties by id).
StoreResult<std::vector<PendingOpen>> load_pending_opens_since(Connection& connection, std::string_view decision_id,
                                                               std::string_view candidate_a,
                                                               std::string_view candidate_b, std::int64_t since);

// Deletes the decision's opens of either candidate.
StoreResult<void> delete_pending_opens(Connection& connection, std::string_view decision_id,
                                       std::string_view candidate_a, std::string_view candidate_b);

}  // namespace kestrabel::store
