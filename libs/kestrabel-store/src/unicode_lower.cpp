/*
 * Folds text to a common lower-case form and offers it to SQL as unicode_lower(), so that
 * comparisons in queries ignore case beyond ASCII. The SQL wrapper checks the argument's type,
 * calls the C++ function and turns a missing result into an SQL error. SQLite keeps functions per
 * connection, so registration is needed on each one whose queries use it.
 */
#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

#include "kestrabel/store/open.hpp"

namespace kestrabel::store {

// Empty only for invalid UTF-8 or a failure in ICU; an empty text gives an empty text.
std::optional<std::string> unicode_lower(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Composing first makes an "e" with a combining accent equal to the single accented letter.
  icu::UnicodeString composed = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::nullopt;
  // The root locale: the full mappings, final sigma by context.
  composed.toLower(icu::Locale::getRoot());
  // Done after lowering, which is what produces the final sigma. "ΟΔΟΣ" first becomes "οδος" and
  // then "οδοσ", so a word's beginning matches whether or not more letters follow.
  composed.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x03C2)),
                          icu::UnicodeString(static_cast<UChar>(0x03C3)));
  std::string out;
  composed.toUTF8String(out);
  return out;
}

namespace {

// NULL stays NULL, as with SQLite's own lower(); numbers and blobs are errors rather than being
// converted.
void unicode_lower_sql(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      sqlite3_result_null(context);
      return;
    case SQLITE_TEXT: break;
    case SQLITE_INTEGER:
      sqlite3_result_error(context, "Invalid function parameter type Integer at index 0", -1);
      return;
    case SQLITE_FLOAT:
      sqlite3_result_error(context, "Invalid function parameter type Real at index 0", -1);
      return;
    default:
      sqlite3_result_error(context, "Invalid function parameter type Blob at index 0", -1);
      return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  auto lowered = unicode_lower(std::string_view(bytes != nullptr ? bytes : "", size));
  if (!lowered) {
    sqlite3_result_error(context, "Invalid function parameter type Text (invalid UTF-8) at index 0", -1);
    return;
  }
  // SQLite must copy the result, because `lowered` is destroyed on return.
  sqlite3_result_text64(context, lowered->data(), lowered->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

SqlResult<void> register_unicode_lower(Connection& connection) {
  // DETERMINISTIC holds because the result depends on the argument alone; it lets SQLite compute a
  // call with constant arguments once per statement.
  const int rc = sqlite3_create_function_v2(connection.handle(), "unicode_lower", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, unicode_lower_sql,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(connection.error_of(rc));
  return {};
}

}  // namespace kestrabel::store
