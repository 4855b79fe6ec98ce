/*
 * Writes JSON text into a string, either piece by piece through Writer or as a whole Value in
 * canonical form. Writer's calls run separate() before a value or key and then set need_comma_,
 * which carries the comma state from one call to the next. Writer::value walks the tree with
 * write_canonical, which goes back through the same Writer calls, so a tree can stand wherever a
 * single value can. Strings pass through append_escaped and floats through append_float_text, in
 * both cases without the caller's help.
 */
#include "kestrabel/foundation/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "kestrabel/foundation/json_scan.hpp"
#include "kestrabel/foundation/json_value.hpp"

namespace kestrabel::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes the shortest round-trip digits of a finite float (given as the
// scientific text of std::to_chars, e.g. "-1.5e+16") by the notation rule:
// plain while lo <= E <= hi, otherwise d[.ddd]e±X.
void append_float_text(std::string& out, const char* first, const char* last, int lo, int hi) {
  const char* p = first;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // Holds the digits without sign and point, so "1.5e+16" leaves "15" here and 16 in e. The
  // shortest form of a double needs at most 17 digits.
  char digits[32];
  std::size_t n = 0;
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int e = 0;
  if (p < last) {
    ++p;  // 'e'
    bool neg = false;
    // The sign is taken by hand because from_chars does not accept a leading '+'.
    if (*p == '-' || *p == '+') {
      neg = *p == '-';
      ++p;
    }
    std::from_chars(p, last, e);
    if (neg) e = -e;
  }
  if (e >= lo && e <= hi) {
    if (e >= 0) {
      // Number of digits before the point. 1.5e+02 has digits "15" and whole = 3, giving "150.0";
      // 1.234e+01 has whole = 2, giving "12.34". The added ".0" keeps an integral float from
      // reading back as an integer.
      const auto whole = static_cast<std::size_t>(e) + 1;
      if (n <= whole) {
        out.append(digits, n);
        out.append(whole - n, '0');
        out.append(".0");
      } else {
        out.append(digits, whole);
        out.push_back('.');
        out.append(digits + whole, n - whole);
      }
    } else {
      out.append("0.");
      // For 2.5e-03, e is -3: two zeros and then the digits give "0.0025".
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  // The exponent is written anew without padding, so 1.5e-07 becomes "1.5e-7".
  out.push_back('e');
  out.push_back(e < 0 ? '-' : '+');
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
  out.append(buf, r.ptr);
}

void write_canonical(Writer& w, const Value& v);

// Sorts pointers, so the const members are neither copied nor moved. The output matches the order
// and the choice among repeated names of Value::canonical, which the stable sort makes possible.
void write_canonical_object(Writer& w, const Object& members) {
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const Member& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const Member* a, const Member* b) { return a->name < b->name; });
  w.begin_object();
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A repeated name keeps its last value (the last of the equal run).
    if (i + 1 < order.size() && order[i + 1]->name == order[i]->name) continue;
    w.key(order[i]->name);
    write_canonical(w, order[i]->value);
  }
  w.end_object();
}

void write_canonical(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      w.null();
      return;
    case Kind::boolean:
      w.boolean(v.as_bool());
      return;
    case Kind::unsigned_integer:
      w.unsigned_integer(v.as_unsigned());
      return;
    case Kind::signed_integer:
      w.signed_integer(v.as_signed());
      return;
    case Kind::floating:
      w.float64(v.as_float());
      return;
    case Kind::string:
      w.string(v.as_string());
      return;
    case Kind::array:
      w.begin_array();
      for (const Value& x : v.as_array()) write_canonical(w, x);
      w.end_array();
      return;
    case Kind::object:
      write_canonical_object(w, v.as_object());
      return;
  }
}

}  // namespace

namespace {

// The escaped text of `s`, without quotes. Runs and escapes are gathered in
// a buffer on the stack and go into `out` a buffer at a time: appending each
// on its own costs two appends for every escape, and texts with a line break
// every few words (record files' contexts) have many. A run longer than the
// buffer is appended as it stands.
void append_escaped(std::string& out, std::string_view s) {
  constexpr std::size_t kBuffer = 512;
  constexpr std::size_t kLongestEscape = 6;
  char buffer[kBuffer];
  std::size_t used = 0;
  const char* p = s.data();
  const char* const end = p + s.size();
  // A text with nothing to escape goes out in one append, without passing through the buffer.
  if (detail::unescaped_run(p, end) == s.size()) {
    out.append(s);
    return;
  }
  while (p < end) {
    const std::size_t run = detail::unescaped_run(p, end);
    // Room for the longest escape is demanded along with the run, so the escape after it can be
    // written without another check. A run of 506 bytes just fits an empty buffer; one of 507 is
    // appended directly.
    if (used + run + kLongestEscape > kBuffer) {
      out.append(buffer, used);
      used = 0;
      if (run + kLongestEscape > kBuffer) {
        out.append(p, run);
        p += run;
      }
    }
    // Fails after a direct append, since run is still too long for the buffer; this keeps the run
    // from being written twice.
    if (p < end && used + run + kLongestEscape <= kBuffer) {
      std::memcpy(buffer + used, p, run);
      used += run;
      p += run;
    }
    // The text may end with a plain run; otherwise p stands at a byte that needs an escape.
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    char* at = buffer + used;
    at[0] = '\\';
    switch (c) {
      case '"':
        at[1] = '"';
        used += 2;
        break;
      case '\\':
        at[1] = '\\';
        used += 2;
        break;
      case '\b':
        at[1] = 'b';
        used += 2;
        break;
      case '\t':
        at[1] = 't';
        used += 2;
        break;
      case '\n':
        at[1] = 'n';
        used += 2;
        break;
      case '\f':
        at[1] = 'f';
        used += 2;
        break;
      case '\r':
        at[1] = 'r';
        used += 2;
        break;
      default:
        at[1] = 'u';
        at[2] = '0';
        at[3] = '0';
        at[4] = hex_digits[c >> 4];
        at[5] = hex_digits[c & 0xF];
        used += kLongestEscape;
    }
  }
  out.append(buffer, used);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);  // grows as appending would, once
  out.push_back('"');
  append_escaped(out, s);
  out.push_back('"');
}

// JSON has no infinity or NaN, so these become null. The plain notation covers exponents -5 to 15:
// 1e15 is written out as 1000000000000000.0, while 1e16 becomes 1e+16 and 0.000001 becomes 1e-6.
void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  append_float_text(out, buf, r.ptr, -5, 15);
}

// Formats the float itself, not a widened double: 0.1f gives 0.1, where the double of the same
// value would give 0.10000000149011612. Its plain range, -6 to 12, differs from that of
// append_f64.
void append_f32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out.append("null");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  append_float_text(out, buf, r.ptr, -6, 12);
}

std::string format_f64(double d) {
  std::string out;
  append_f64(out, d);
  return out;
}

std::string format_f32(float f) {
  std::string out;
  append_f32(out, f);
  return out;
}

void Writer::null() {
  separate();
  out_.append("null");
  need_comma_ = true;
}

void Writer::boolean(bool b) {
  separate();
  out_.append(b ? "true" : "false");
  need_comma_ = true;
}

void Writer::unsigned_integer(std::uint64_t u) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::signed_integer(std::int64_t i) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::float64(double d) {
  separate();
  append_f64(out_, d);
  need_comma_ = true;
}

void Writer::float32(float f) {
  separate();
  append_f32(out_, f);
  need_comma_ = true;
}

void Writer::string(std::string_view s) {
  separate();
  append_json_string(out_, s);
  need_comma_ = true;
}

// Writes both parts as one JSON string without joining them in a temporary first.
void Writer::string(std::string_view first, std::string_view second) {
  separate();
  out_.reserve(out_.size() + first.size() + second.size() + 2);
  out_.push_back('"');
  append_escaped(out_, first);
  append_escaped(out_, second);
  out_.push_back('"');
  need_comma_ = true;
}

void Writer::value(const Value& v) { write_canonical(*this, v); }

// The text goes in unchecked, so it must be one complete JSON value; need_comma_ treats it as
// such.
void Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  need_comma_ = true;
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}

// No separate() here, as a closing bracket takes no comma before it. The closed container now
// counts as a value, so a following sibling needs one.
void Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

// Must be followed by exactly one value; need_comma_ is cleared so that no comma comes between the
// colon and that value.
void Writer::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
}

}  // namespace kestrabel::json
