/*
 * Keeps records of media opened for a candidate within a decision, in the pending_opens table.
 * Rows are added one at a time with a fresh id and the current time, read back for a pair of
 * candidates from a given moment on, and deleted for such a pair. Reading and deleting are
 * separate statements with no transaction here, so a caller that needs both as one step must open
 * one.
 */
#include "kestrabel/store/pending_opens.hpp"

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/ids.hpp"

namespace kestrabel::store {

StoreResult<void> insert_pending_open(Connection& connection, std::string_view decision_id,
                                      std::string_view candidate_id, std::string_view media_id) {
  const std::string id = new_id("open-");
  KESTRABEL_TRY(auto statement, connection.prepare("INSERT INTO pending_opens (id, decision_id, candidate_id,"
                                                   " media_id, opened_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  KESTRABEL_TRY_VOID(statement.bind_all(id, decision_id, candidate_id, media_id, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

// An empty result means the end of the rows or a failure, told apart only by `error`, which is
// left alone on success. The select must yield candidate, media and time in that order.
std::optional<PendingOpen> read_pending_open_row(Statement& statement, std::optional<StoreError>& error) {
  auto read = [&statement]() -> StoreResult<std::optional<PendingOpen>> {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return std::optional<PendingOpen>();
    PendingOpen open;
    KESTRABEL_TRY(open.candidate_id, statement.text(0));
    KESTRABEL_TRY(open.media_id, statement.text(1));
    KESTRABEL_TRY(open.opened_at, statement.integer(2));
    return std::optional<PendingOpen>(std::move(open));
  };
  auto row = read();
  if (!row.ok()) {
    error = std::move(row).error();
    return std::nullopt;
  }
  return std::move(row).value();
}

StoreResult<std::vector<PendingOpen>> load_pending_opens_since(Connection& connection, std::string_view decision_id,
                                                               std::string_view candidate_a,
                                                               std::string_view candidate_b, std::int64_t since) {
  // `since` is inclusive, and the id settles the order of rows with equal times.
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT candidate_id, media_id, opened_at FROM pending_opens"
                                                   " WHERE decision_id = ?1 AND (candidate_id = ?2 OR candidate_id = ?3)"
                                                   " AND opened_at >= ?4 ORDER BY opened_at, id"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id, candidate_a, candidate_b, since));
  std::vector<PendingOpen> opens;
  std::optional<StoreError> error;
  while (auto open = read_pending_open_row(statement, error)) opens.push_back(std::move(*open));
  // Without this check a failed step would pass for the end of the rows, and a shortened list
  // would look complete.
  if (error) return fail(std::move(*error));
  return opens;
}

StoreResult<void> delete_pending_opens(Connection& connection, std::string_view decision_id,
                                       std::string_view candidate_a, std::string_view candidate_b) {
  // Takes no account of time: rows older than a `since` used for loading go too.
  KESTRABEL_TRY(auto statement, connection.prepare("DELETE FROM pending_opens WHERE decision_id = ?1"
                                                   " AND (candidate_id = ?2 OR candidate_id = ?3)"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id, candidate_a, candidate_b));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

}  // namespace kestrabel::store
