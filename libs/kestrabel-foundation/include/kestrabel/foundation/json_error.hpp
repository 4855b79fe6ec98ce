#pragma once

// json::Error: a refusal of the JSON reader. It holds the text and, when the
// reader knew where it stopped, a place (line, column).
//
// Texts are fixed; other libraries quote them to users and peers:
//   - the six kinds met by typed reading, made by the factories below:
//       "missing field `{}`", "duplicate field `{}`",
//       "unknown variant `{}`, expected {}", "invalid type: {}, expected {}",
//       "invalid value: {}, expected {}", "invalid length {}, expected {}";
//   - the faults of the JSON text itself (Syntax below), always placed.
// message() is the text, followed by " at line {L} column {C}" when placed.
//
// Places: lines count from 1; the column counts bytes from the start of the
// line and points at the byte where the fault shows (the offending byte, or
// the last byte read when the fault shows only after a value or at the end
// of the input). An empty input gives line 1 column 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kestrabel::json {

class Value;

struct Place {
  std::size_t line = 1;
  std::size_t column = 0;

  friend bool operator==(const Place&, const Place&) = default;
};

// Faults of the JSON text, each with its fixed text (syntax_text).
enum class Syntax : std::uint8_t {
  eof_value,                  // "EOF while parsing a value"
  eof_string,                 // "EOF while parsing a string"
  eof_list,                   // "EOF while parsing a list"
  eof_object,                 // "EOF while parsing an object"
  expected_value,             // "expected value"
  expected_ident,             // "expected ident"
  expected_colon,             // "expected `:`"
  expected_list_comma,        // "expected `,` or `]`"
  expected_object_comma,      // "expected `,` or `}`"
  trailing_comma,             // "trailing comma"
  key_must_be_string,         // "key must be a string"
  invalid_escape,             // "invalid escape"
  control_character,          // "control character (\u0000-\u001F) found while parsing a string"
  invalid_unicode,            // "invalid unicode code point"
  lone_leading_surrogate,     // "lone leading surrogate in hex escape"
  unexpected_end_of_hex,      // "unexpected end of hex escape"
  invalid_number,             // "invalid number"
  number_out_of_range,        // "number out of range"
  recursion_limit,            // "recursion limit exceeded"
  trailing_characters,        // "trailing characters"
};

std::string_view syntax_text(Syntax s);

class Error {
 public:
  explicit Error(std::string text, std::optional<Place> place = std::nullopt)
      : text_(std::move(text)), place_(place) {}

  // The text alone, without the place.
  const std::string& text() const { return text_; }
  const std::optional<Place>& place() const { return place_; }
  bool placed() const { return place_.has_value(); }

  // "{text}" or "{text} at line {L} column {C}".
  std::string message() const;

  // This error with the place set, unless it already has one.
  Error with_place(Place p) &&;
  // This error without a place.
  Error without_place() &&;

  static Error syntax(Syntax s, Place p) { return Error(std::string(syntax_text(s)), p); }

  // "missing field `{name}`"
  static Error missing_field(std::string_view name);
  // "duplicate field `{name}`"
  static Error duplicate_field(std::string_view name);
  // "unknown variant `{found}`, expected {list}" with the list of
  // expected_list(names).
  static Error unknown_variant(std::string_view found, std::span<const std::string_view> names);
  // Same, with an already composed list text.
  static Error unknown_variant_text(std::string_view found, std::string_view list);
  // "invalid type: {found}, expected {wanted}"; found is a description
  // (describe(), describe_*()).
  static Error invalid_type(std::string_view found, std::string_view wanted);
  // "invalid value: {found}, expected {wanted}"
  static Error invalid_value(std::string_view found, std::string_view wanted);
  // "invalid length {n}, expected {wanted}"
  static Error invalid_length(std::size_t n, std::string_view wanted);

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  std::optional<Place> place_;
};

// The list after "expected " in an unknown-variant text: no names ->
// "there are no variants"; one -> "`a`"; two -> "`a` or `b`"; more ->
// "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);

// Descriptions of a value found, for invalid type and invalid value texts.
std::string describe(const Value& v);            // by kind, as below
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";
inline constexpr std::string_view found_unit = "unit";
inline constexpr std::string_view found_unit_variant = "unit variant";
std::string describe_bool(bool b);               // "boolean `true`"
std::string describe_integer(std::uint64_t u);   // "integer `5`"
std::string describe_integer(std::int64_t i);    // "integer `-5`"
std::string describe_float(double d);            // "floating point `2.5`" (writer's f64 form)
std::string describe_string(std::string_view s); // "string \"x\"" (quotes, backslashes, controls escaped)

// Expected texts that records compose.
// "struct {name} with {n} elements" ("1 element" when n is 1); `expecting`
// is the whole prefix, e.g. "struct Attribution" or
// "struct variant Reply::Wait".
std::string with_elements(std::string_view expecting, std::size_t n);
// "{n} elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);
// "variant index 0 <= i < {n}"
std::string variant_index_expected(std::size_t n);

}  // namespace kestrabel::json
