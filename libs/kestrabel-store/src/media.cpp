/*
 * Looks up media rows by path or id, flags them as missing, and keeps two caches, analyses and
 * content hashes, keyed by fingerprint. Each query is prepared, bound and stepped on the caller's
 * connection, and no state is held between calls. Finding nothing is a success with an empty
 * optional or vector, separate from a store error. The single-text lookups and the cache writes go
 * through three small helpers, while queries that return several columns read them by position, so
 * a select list and the reads below it must change together.
 */
#include "kestrabel/store/media.hpp"

#include "kestrabel/foundation/clock.hpp"

namespace kestrabel::store {

namespace {

// For columns that may be NULL. No row and a row holding NULL both come back empty, so the caller
// cannot tell an unknown key from an unset value.
StoreResult<std::optional<std::string>> one_optional_text(Connection& connection, const char* sql,
                                                          std::string_view key) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(key));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  KESTRABEL_TRY(std::optional<std::string> text, statement.optional_text(0));
  return text;
}

// For columns declared NOT NULL: the text is read as required, and empty therefore means that
// there is no such row.
StoreResult<std::optional<std::string>> one_text(Connection& connection, const char* sql, std::string_view key) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(key));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  KESTRABEL_TRY(std::string text, statement.text(0));
  return std::optional<std::string>(std::move(text));
}

// The SQL passed in must number its parameters in this order: ?1 the fingerprint, ?2 the text, ?3
// the time of writing in milliseconds.
StoreResult<void> upsert_cache(Connection& connection, const char* sql, std::string_view fingerprint,
                               std::string_view text) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(fingerprint, text, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

}  // namespace

// A media row knows only its candidate, so the join is what limits the search to one decision. The
// schema does not make paths unique; if several rows share one, LIMIT 1 without an ORDER BY leaves
// open which is returned.
StoreResult<std::optional<MediaMatch>> find_media_by_path(Connection& connection, std::string_view decision_id,
                                                          std::string_view path) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT m.id, m.candidate_id, m.checksum FROM media_items m"
                                                   " JOIN candidates c ON c.id = m.candidate_id"
                                                   " WHERE c.decision_id = ?1 AND m.path = ?2 LIMIT 1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id, path));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<MediaMatch>();
  MediaMatch match;
  KESTRABEL_TRY(match.media_id, statement.text(0));
  KESTRABEL_TRY(match.candidate_id, statement.text(1));
  KESTRABEL_TRY(match.checksum, statement.optional_text(2));
  return std::optional<MediaMatch>(std::move(match));
}

// Gives one entry per media row, in no set order, so a path used by two candidates appears twice.
StoreResult<std::vector<MediaAtPath>> load_decision_media(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT m.path, m.id, m.candidate_id, m.checksum FROM media_items m"
                                                   " JOIN candidates c ON c.id = m.candidate_id WHERE c.decision_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::vector<MediaAtPath> items;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return items;
    MediaAtPath item;
    KESTRABEL_TRY(item.path, statement.text(0));
    KESTRABEL_TRY(item.match.media_id, statement.text(1));
    KESTRABEL_TRY(item.match.candidate_id, statement.text(2));
    KESTRABEL_TRY(item.match.checksum, statement.optional_text(3));
    items.push_back(std::move(item));
  }
}

// Empty for an unknown id and also for a row without a checksum. The IS NOT NULL filter is what
// allows the checksum to be read below as required text.
StoreResult<std::optional<ChecksummedMedia>> load_checksummed_media(Connection& connection,
                                                                    std::string_view media_id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT path, checksum FROM media_items WHERE id = ?1 AND checksum IS NOT NULL"));
  KESTRABEL_TRY_VOID(statement.bind_all(media_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<ChecksummedMedia>();
  ChecksummedMedia found;
  KESTRABEL_TRY(found.path, statement.text(0));
  KESTRABEL_TRY(found.checksum, statement.text(1));
  return std::optional<ChecksummedMedia>(std::move(found));
}

StoreResult<std::optional<std::string>> load_media_checksum(Connection& connection, std::string_view media_id) {
  return one_optional_text(connection, "SELECT checksum FROM media_items WHERE id = ?1", media_id);
}

// An id that matches no row changes nothing and is still reported as success. The flag is bound as
// the integer 1 or 0 because the column is INTEGER in a STRICT table.
StoreResult<void> mark_media_missing(Connection& connection, std::string_view media_id, bool missing) {
  KESTRABEL_TRY(auto statement, connection.prepare("UPDATE media_items SET missing = ?2 WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(media_id, std::int64_t{missing ? 1 : 0}));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

// A second analysis of the same fingerprint overwrites the payload and its time, so one row per
// fingerprint remains.
StoreResult<void> store_media_analysis(Connection& connection, std::string_view fingerprint,
                                       std::string_view payload_json) {
  return upsert_cache(connection,
                      "INSERT INTO media_analysis (fingerprint, payload_json, analysed_at) VALUES (?1, ?2, ?3)"
                      " ON CONFLICT(fingerprint) DO UPDATE SET payload_json = excluded.payload_json,"
                      " analysed_at = excluded.analysed_at",
                      fingerprint, payload_json);
}

StoreResult<std::optional<std::string>> load_media_analysis(Connection& connection, std::string_view fingerprint) {
  return one_text(connection, "SELECT payload_json FROM media_analysis WHERE fingerprint = ?1", fingerprint);
}

// Works as store_media_analysis does, on the table of hashes: storing again replaces both the hash
// and hashed_at.
StoreResult<void> store_content_hash(Connection& connection, std::string_view fingerprint, std::string_view hash) {
  return upsert_cache(connection,
                      "INSERT INTO content_hashes (fingerprint, hash, hashed_at) VALUES (?1, ?2, ?3)"
                      " ON CONFLICT(fingerprint) DO UPDATE SET hash = excluded.hash, hashed_at = excluded.hashed_at",
                      fingerprint, hash);
}

StoreResult<std::optional<std::string>> load_content_hash(Connection& connection, std::string_view fingerprint) {
  return one_text(connection, "SELECT hash FROM content_hashes WHERE fingerprint = ?1", fingerprint);
}

}  // namespace kestrabel::store
