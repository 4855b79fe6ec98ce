/*
 * Builds the wording of JSON errors: fixed texts for syntax faults, and sentences assembled from
 * what was found and what was wanted. The factories return an Error without a place; a reader adds
 * the line and column afterwards, and message() joins the two. The describe functions supply the
 * "found" half and the list and count helpers the "expected" half, so a change of wording here
 * shows in every message that uses it.
 */
#include "kestrabel/foundation/json_error.hpp"

#include <charconv>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/foundation/json_write.hpp"

namespace kestrabel::json {

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets a compiler warn when a new enumerator has no text; a value outside the
// enumeration falls through to the last return.
std::string_view syntax_text(Syntax s) {
  switch (s) {
    case Syntax::eof_value:
      return "EOF while parsing a value";
    case Syntax::eof_string:
      return "EOF while parsing a string";
    case Syntax::eof_list:
      return "EOF while parsing a list";
    case Syntax::eof_object:
      return "EOF while parsing an object";
    case Syntax::expected_value:
      return "expected value";
    case Syntax::expected_ident:
      return "expected ident";
    case Syntax::expected_colon:
      return "expected `:`";
    case Syntax::expected_list_comma:
      return "expected `,` or `]`";
    case Syntax::expected_object_comma:
      return "expected `,` or `}`";
    case Syntax::trailing_comma:
      return "trailing comma";
    case Syntax::key_must_be_string:
      return "key must be a string";
    case Syntax::invalid_escape:
      return "invalid escape";
    case Syntax::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::invalid_unicode:
      return "invalid unicode code point";
    case Syntax::lone_leading_surrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_hex:
      return "unexpected end of hex escape";
    case Syntax::invalid_number:
      return "invalid number";
    case Syntax::number_out_of_range:
      return "number out of range";
    case Syntax::recursion_limit:
      return "recursion limit exceeded";
    case Syntax::trailing_characters:
      return "trailing characters";
  }
  return "invalid JSON";
}

namespace {
void append_number(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check. It writes no terminating zero, hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}
}  // namespace

std::string Error::message() const {
  if (!place_) return text_;
  std::string out = text_;
  out += " at line ";
  append_number(out, place_->line);
  out += " column ";
  append_number(out, place_->column);
  return out;
}

// The first place given wins: an error placed where it arose keeps that position when an outer
// caller places it again. To move it, call without_place() first.
Error Error::with_place(Place p) && {
  if (!place_) place_ = p;
  return std::move(*this);
}

Error Error::without_place() && {
  place_.reset();
  return std::move(*this);
}

Error Error::missing_field(std::string_view name) {
  std::string t = "missing field `";
  t += name;
  t += '`';
  return Error(std::move(t));
}

Error Error::duplicate_field(std::string_view name) {
  std::string t = "duplicate field `";
  t += name;
  t += '`';
  return Error(std::move(t));
}

Error Error::unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  return unknown_variant_text(found, expected_list(names));
}

// Takes the list already worded, so that a caller such as TagSet can build it once and reuse it
// for each failure.
Error Error::unknown_variant_text(std::string_view found, std::string_view list) {
  std::string t = "unknown variant `";
  t += found;
  t += "`, expected ";
  t += list;
  return Error(std::move(t));
}

Error Error::invalid_type(std::string_view found, std::string_view wanted) {
  std::string t = "invalid type: ";
  t += found;
  t += ", expected ";
  t += wanted;
  return Error(std::move(t));
}

Error Error::invalid_value(std::string_view found, std::string_view wanted) {
  std::string t = "invalid value: ";
  t += found;
  t += ", expected ";
  t += wanted;
  return Error(std::move(t));
}

// The caller words the whole expectation: 3 and "a tuple of size 2" give "invalid length 3,
// expected a tuple of size 2".
Error Error::invalid_length(std::size_t n, std::string_view wanted) {
  std::string t = "invalid length ";
  append_number(t, n);
  t += ", expected ";
  t += wanted;
  return Error(std::move(t));
}

// The wording depends on the count: two names give "`a` or `b`", three give "one of `a`, `b`,
// `c`". The names are copied into the result, which therefore outlives them.
std::string expected_list(std::span<const std::string_view> names) {
  std::string out;
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      out += '`';
      out += names[0];
      out += '`';
      return out;
    case 2:
      out += '`';
      out += names[0];
      out += "` or `";
      out += names[1];
      out += '`';
      return out;
    default:
      out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
      }
      return out;
  }
}

// Scalars are described with their value, while arrays and objects are named by kind alone, so a
// message does not grow with their contents.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return std::string(found_null);
    case Kind::boolean:
      return describe_bool(v.as_bool());
    case Kind::unsigned_integer:
      return describe_integer(v.as_unsigned());
    case Kind::signed_integer:
      return describe_integer(v.as_signed());
    case Kind::floating:
      return describe_float(v.as_float());
    case Kind::string:
      return describe_string(v.as_string());
    case Kind::array:
      return std::string(found_sequence);
    case Kind::object:
      return std::string(found_map);
  }
  return std::string(found_null);
}

std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string describe_integer(std::uint64_t u) {
  std::string out = "integer `";
  append_number(out, u);
  out += '`';
  return out;
}

std::string describe_integer(std::int64_t i) {
  char buf[24];
  // A sign and at most 19 digits fit the buffer, the lowest int64_t included.
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  std::string out = "integer `";
  out.append(buf, r.ptr);
  out += '`';
  return out;
}

// The number is written by append_f64, the helper from the JSON writer, instead of a second
// formatting of doubles here.
std::string describe_float(double d) {
  std::string out = "floating point `";
  append_f64(out, d);
  out += '`';
  return out;
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_json_string(out, s);
  return out;
}

// Only exactly 1 takes the singular; 0 reads "0 elements".
std::string with_elements(std::string_view expecting, std::size_t n) {
  std::string out(expecting);
  out += " with ";
  append_number(out, n);
  out += n == 1 ? " element" : " elements";
  return out;
}

std::string elements_in_sequence(std::size_t n) {
  std::string out;
  append_number(out, n);
  out += n == 1 ? " element in sequence" : " elements in sequence";
  return out;
}

// The bound is exclusive: for three variants the text ends in "i < 3", and 2 is the last index
// accepted.
std::string variant_index_expected(std::size_t n) {
  std::string out = "variant index 0 <= i < ";
  append_number(out, n);
  return out;
}

}  // namespace kestrabel::json
