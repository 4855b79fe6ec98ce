#pragma once

// Media lookups, and the workspace-wide caches of media analyses and content
// hashes (keyed by fingerprint, never deleted with a decision).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

struct MediaMatch {
  std::string media_id;
  std::string candidate_id;
  std::optional<std::string> checksum;
  bool operator==(const MediaMatch&) const = default;
};

// One media item of the decision (archived candidates included) whose path
// equals `path` exactly; which one, when several do, is SQLite's choice.
StoreResult<std::optional<MediaMatch>> find_media_by_path(Connection& connection, std::string_view decision_id,
                                                          std::string_view path);
// Every media item of the decision (archived candidates included) with its
// path, in SQLite's order.
struct MediaAtPath {
  std::string path;
  MediaMatch match;
};
StoreResult<std::vector<MediaAtPath>> load_decision_media(Connection& connection, std::string_view decision_id);

// An item's path and its checksum; none for an unknown item and for an item
// without a checksum.
struct ChecksummedMedia {
  std::string path;
  std::string checksum;
};
StoreResult<std::optional<ChecksummedMedia>> load_checksummed_media(Connection& connection,
                                                                    std::string_view media_id);

// The stored checksum; none for an unknown item and for an item without one.
StoreResult<std::optional<std::string>> load_media_checksum(Connection& connection, std::string_view media_id);

// Records whether the item's file was found where it was imported from. The
// flag is an observation of the disk, not a change a person made: no
// operation carries it, so undo and history never see it.
StoreResult<void> mark_media_missing(Connection& connection, std::string_view media_id, bool missing);

// Stores (or replaces) an analysis payload under a fingerprint, unexamined.
StoreResult<void> store_media_analysis(Connection& connection, std::string_view fingerprint,
                                       std::string_view payload_json);
// The payload as stored, or none.
StoreResult<std::optional<std::string>> load_media_analysis(Connection& connection, std::string_view fingerprint);

StoreResult<void> store_content_hash(Connection& connection, std::string_view fingerprint, std::string_view hash);
StoreResult<std::optional<std::string>> load_content_hash(Connection& connection, std::string_view fingerprint);

}  // namespace kestrabel::store
