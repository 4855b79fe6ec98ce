#include "media_index.hpp"

#include "kestrabel/core/workspace_state.hpp"

namespace kestrabel::core::importing {

Result<MediaIndex> MediaIndex::of_decision(store::Connection& store, std::string_view decision) {
  auto sql_failure = [](store::SqliteError e) { return error_text(store::StoreError::sqlite(std::move(e))); };
  auto statement = store.prepare(
      "SELECT m.path, m.id, m.candidate_id, m.checksum FROM media_items m"
      " JOIN candidates c ON c.id = m.candidate_id WHERE c.decision_id = ?1");
  if (!statement) return fail(sql_failure(statement.error()));
  if (auto bound = statement.value().bind_all(decision); !bound) return fail(sql_failure(bound.error()));
  MediaIndex index;
  for (;;) {
    auto row = statement.value().step();
    if (!row) return fail(sql_failure(row.error()));
    if (!row.value()) break;
    auto path = statement.value().text(0);
    auto id = statement.value().text(1);
    auto candidate = statement.value().text(2);
    auto checksum = statement.value().optional_text(3);
    if (!path || !id || !candidate || !checksum) return fail(sql_failure(!path ? path.error() : !id ? id.error() : !candidate ? candidate.error() : checksum.error()));
    index.by_path_.try_emplace(path.value(), store::MediaMatch{id.value(), candidate.value(), checksum.value()});
  }
  return index;
}

}  // namespace kestrabel::core::importing
