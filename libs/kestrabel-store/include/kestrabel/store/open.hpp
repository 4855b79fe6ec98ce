#pragma once

// Opening the workspace file: the connection settings, the refusal of a newer
// format, the migrations and the default workspace.

#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

// Opens (creating when missing) the workspace file at `path`, in this order:
// busy timeout 5000 ms; a user_version above 21 is refused with
// "this file was saved by a newer version of Kestrabel (format {}; this
// version reads up to {}). Update Kestrabel to open it." before anything is
// written; `unicode_lower` registered; foreign keys on; write-ahead log;
// synchronous NORMAL; then `migrate`, and the default workspace row when the
// file has no workspace. Every later transaction of the connection begins
// IMMEDIATE: write them with Transaction.
StoreResult<Connection> open_workspace(const std::string& path);

// The refusal sentence for a file of format `found`.
std::string newer_format_sentence(std::int64_t found);

// NFC, then the full Unicode lower-case mapping (U+0130 becomes i and
// U+0307; no case folding, ß stays), then every ς (U+03C2) becomes σ
// (U+03C3). None when the text is not valid UTF-8.
std::optional<std::string> unicode_lower(std::string_view text);

// Registers the SQL function unicode_lower(text): deterministic, one
// argument; NULL gives NULL; an INTEGER, REAL or BLOB argument, or text that
// is not valid UTF-8, fails the statement.
SqlResult<void> register_unicode_lower(Connection& connection);

}  // namespace kestrabel::store
