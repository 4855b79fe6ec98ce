// The streaming JSON reader. Our own rather than a library's: the refusal
// texts, their places, the number classes, the shared nesting budget and the
// kept duplicate members are part of the system's formats.

#include <charconv>
#include <cstring>
#include <limits>

#include "kestrabel/foundation/json_scan.hpp"
#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::json {

namespace {

// JSON allows just these four blanks; std::isspace would also accept \v and \f and depends on the
// locale.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is no hex digit, which scan_hex4 turns into invalid_escape.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The place of the last of the first k bytes (line 1 column 0 when k is 0).
Place place_of(std::string_view text, std::size_t k) {
  // Scans from the start of the text, so the cost grows with k. The reader itself tracks just
  // pos_; line and column are worked out when a place is wanted.
  Place p;
  std::size_t line_start = 0;
  const char* base = text.data();
  const char* at = base;
  const char* end = base + k;
  while (at < end) {
    const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (nl == nullptr) break;
    at = static_cast<const char*>(nl) + 1;
    ++p.line;
    line_start = static_cast<std::size_t>(at - base);
  }
  p.column = k - line_start;
  return p;
}

// Decimal exponent of the first significant digit of a number text with a
// non-zero mantissa (used only to tell overflow from underflow).
long long magnitude_of(std::string_view num) {
  // Takes "123.4" to 2, "0.05" to -2 and "0.001e400" to -3 + 400 = 397.
  std::size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long int_digits = 0;
  bool leading = true;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (leading && num[i] == '0') continue;
    leading = false;
    ++int_digits;
  }
  long long frac_zeros = 0;
  if (i < num.size() && num[i] == '.') {
    ++i;
    // Zeros after the point matter just while no significant digit has been seen; once the integer
    // part has one, the fraction cannot move the first digit.
    bool counting = int_digits == 0;
    for (; i < num.size() && is_digit(num[i]); ++i) {
      if (counting && num[i] == '0') {
        ++frac_zeros;
      } else {
        counting = false;
      }
    }
  }
  long long exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) {
      neg = num[i] == '-';
      ++i;
    }
    for (; i < num.size() && is_digit(num[i]); ++i) {
      // The cap keeps exp below ten billion however many digits are written, so the long long
      // cannot overflow.
      if (exp < 1'000'000'000) exp = exp * 10 + (num[i] - '0');
    }
    if (neg) exp = -exp;
  }
  const long long base = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
  return base + exp;
}

}  // namespace

// kind tells which of u, i and d holds the number; scan_number fills just that one.
std::string Number::describe() const {
  switch (kind) {
    case Kind::unsigned_integer:
      return describe_integer(u);
    case Kind::signed_integer:
      return describe_integer(i);
    default:
      return describe_float(d);
  }
}

// The number class carries over, so 1 and 1.0 become Values of different kinds.
Value Number::to_value() const {
  switch (kind) {
    case Kind::unsigned_integer:
      return Value(u);
    case Kind::signed_integer:
      return Value(i);
    default:
      return Value(d);
  }
}

TextSource::TextSource(std::string_view text, ReadOptions options, std::size_t budget)
    : Source(options), text_(text), budget_(budget) {}

// pos_ counts the bytes already taken, so this is the place of the last byte consumed.
Place TextSource::place() const { return place_of(text_, pos_); }

// At the byte `index` itself (the last byte when the input ended there).
Error TextSource::fault_at(Syntax s, std::size_t index) const {
  if (index >= text_.size()) return Error::syntax(s, place_of(text_, text_.size()));
  // Counting the bytes before index and then adding a column keeps a newline at index on the line
  // it ends; counting index + 1 bytes would put it at column 0 of the next line.
  Place p = place_of(text_, index);
  ++p.column;
  return Error::syntax(s, p);
}

// Places the fault on the last byte consumed: for input that ran out, or for a unit that is wrong
// as a whole, such as a number out of range.
Error TextSource::fault_here(Syntax s) const { return Error::syntax(s, place_of(text_, pos_)); }

// The first place given to an error stays, so an error handed outward through several callers
// keeps its innermost place.
Error TextSource::placed(Error e) {
  if (e.placed()) return e;
  return std::move(e).with_place(place());
}

// Puts the error on the closing bracket when nothing but blanks stands before it. The bracket is
// consumed without returning its level to budget_, so the reading cannot simply go on afterwards.
Error TextSource::placed_at_close(Error e) {
  if (e.placed()) return e;
  skip_whitespace();
  if (pos_ < text_.size() && (text_[pos_] == '}' || text_[pos_] == ']')) ++pos_;
  return std::move(e).with_place(place());
}

void TextSource::skip_whitespace() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

// next_key leaves the colon unread and sets colon_pending_; the colon is checked here, when the
// value is first peeked at. A missing colon is therefore reported by the reading of the value, not
// of the key. Clearing the flag lets peek be called repeatedly.
Read<void> TextSource::prelude() {
  if (colon_pending_) {
    skip_whitespace();
    if (pos_ == text_.size()) return fail(fault_at(Syntax::eof_object, pos_));
    if (text_[pos_] != ':') return fail(fault_at(Syntax::expected_colon, pos_));
    ++pos_;
    colon_pending_ = false;
  }
  skip_whitespace();
  return {};
}

// Judges by the first byte alone and leaves it unread, while blanks and a pending colon are
// consumed. A text such as "nope" is thus announced as null and refused later by expect_literal.
Read<Token> TextSource::peek() {
  KESTRABEL_TRY_VOID(prelude());
  if (pos_ == text_.size()) return fail(fault_at(Syntax::eof_value, pos_));
  switch (text_[pos_]) {
    case 'n':
      return Token::null;
    case 't':
    case 'f':
      return Token::boolean;
    case '"':
      return Token::string;
    case '[':
      return Token::array;
    case '{':
      return Token::object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Token::number;
    default:
      return fail(fault_at(Syntax::expected_value, pos_));
  }
}

// Checks the letters after the first, which the callers have already consumed. In "nope" the 'o'
// differs from 'u', so the fault lies at column 2. What follows the word is not looked at: "nullx"
// passes here, and the x is met by the next step.
Read<void> TextSource::expect_literal(std::string_view rest) {
  for (char c : rest) {
    if (pos_ == text_.size()) return fail(fault_here(Syntax::eof_value));
    if (text_[pos_] != c) return fail(fault_at(Syntax::expected_ident, pos_));
    ++pos_;
  }
  return {};
}

Read<void> TextSource::read_null() {
  KESTRABEL_TRY(Token t, peek());
  // refuse_type reads the value itself in order to describe it, so pos_ must still be at the first
  // byte when it is called.
  if (t != Token::null) return fail(refuse_type("null"));
  ++pos_;
  return expect_literal("ull");
}

Read<bool> TextSource::read_bool() {
  KESTRABEL_TRY(Token t, peek());
  if (t != Token::boolean) return fail(refuse_type("a boolean"));
  const bool value = text_[pos_] == 't';
  ++pos_;
  KESTRABEL_TRY_VOID(expect_literal(value ? "rue" : "alse"));
  return value;
}

Read<Number> TextSource::read_number() {
  KESTRABEL_TRY(Token t, peek());
  if (t != Token::number) return fail(refuse_type("a number"));
  return scan_number();
}

Read<std::string> TextSource::read_string() {
  KESTRABEL_TRY(Token t, peek());
  if (t != Token::string) return fail(refuse_type("a string"));
  std::string out;
  KESTRABEL_TRY_VOID(scan_string<true>(&out));
  return out;
}

// Must start at '-' or a digit, as peek ensures. Walks the number grammar while gathering the
// integer magnitude, then picks the class: 7 is unsigned, -7 is signed, and 7.0, 7e0, -0 and
// integers beyond 64 bits are floating.
Read<Number> TextSource::scan_number() {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ == n) return fail(fault_here(Syntax::invalid_number));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading 0 must stand alone: in "01" the fault lies on the 1.
    if (pos_ < n && is_digit(text_[pos_])) return fail(fault_at(Syntax::invalid_number, pos_));
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, since unsigned arithmetic would wrap unnoticed.
      // 18446744073709551615 still fits; with a last digit of 6 the limit is 1844674407370955160,
      // below the 1844674407370955161 gathered so far, so overflow is set. The remaining digits
      // are still consumed.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + d;
      ++pos_;
    }
  } else {
    return fail(fault_at(Syntax::invalid_number, pos_));
  }
  bool floating = false;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ == n) return fail(fault_here(Syntax::invalid_number));
    if (!is_digit(text_[pos_])) return fail(fault_at(Syntax::invalid_number, pos_));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    floating = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ == n) return fail(fault_here(Syntax::invalid_number));
    if (!is_digit(text_[pos_])) return fail(fault_at(Syntax::invalid_number, pos_));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    floating = true;
  }
  Number out;
  if (!floating && !overflow) {
    if (!negative) {
      out.kind = Kind::unsigned_integer;
      out.u = magnitude;
      return out;
    }
    // 2^63 has no positive int64_t, so the smallest value is given directly instead of by
    // negation. A magnitude of 0 here means -0, which no integer can hold; it goes on to the
    // floating conversion and keeps its sign.
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    if (magnitude != 0 && magnitude <= min_magnitude) {
      out.kind = Kind::signed_integer;
      out.i = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
      return out;
    }
  }
  out.kind = Kind::floating;
  // Converts from the digits in the text, because magnitude stops growing at an overflow and knows
  // nothing of fraction or exponent.
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto r = std::from_chars(first, last, out.d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike and leaves out.d untouched. 1e400 has
    // magnitude 400 and is refused; 1e-400 has -400 and becomes a zero with the sign of the text.
    if (magnitude_of(std::string_view(first, static_cast<std::size_t>(last - first))) > 0) {
      return fail(fault_here(Syntax::number_out_of_range));
    }
    out.d = negative ? -0.0 : 0.0;  // below the smallest subnormal
  } else if (r.ec != std::errc() || r.ptr != last) {
    return fail(fault_here(Syntax::invalid_number));
  }
  return out;
}

// Takes exactly four digits, the highest first: "00e9" gives 0xE9. pos_ ends behind the last one,
// so a fault_here in the caller points at that digit.
Read<std::uint32_t> TextSource::scan_hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ == text_.size()) return fail(fault_here(Syntax::eof_string));
    const int h = hex_value(text_[pos_]);
    if (h < 0) return fail(fault_at(Syntax::invalid_escape, pos_));
    ++pos_;
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  return v;
}

// After a backslash.
Read<void> TextSource::scan_escape(std::string* out) {
  // With out null the escape is checked in full but nothing is stored; scan_string<false> relies
  // on this.
  if (pos_ == text_.size()) return fail(fault_here(Syntax::eof_string));
  const char e = text_[pos_];
  char plain = 0;
  switch (e) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      ++pos_;
      KESTRABEL_TRY(std::uint32_t cp, scan_hex4());
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(fault_here(Syntax::lone_leading_surrogate));
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ == text_.size()) return fail(fault_here(Syntax::eof_string));
        if (text_[pos_] != '\\') return fail(fault_at(Syntax::unexpected_end_of_hex, pos_));
        ++pos_;
        if (pos_ == text_.size()) return fail(fault_here(Syntax::eof_string));
        if (text_[pos_] != 'u') return fail(fault_at(Syntax::unexpected_end_of_hex, pos_));
        ++pos_;
        KESTRABEL_TRY(std::uint32_t low, scan_hex4());
        if (low < 0xDC00 || low > 0xDFFF) return fail(fault_here(Syntax::lone_leading_surrogate));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out != nullptr) append_utf8(*out, cp);
      return {};
    }
    default:
      return fail(fault_at(Syntax::invalid_escape, pos_));
  }
  // The letter is consumed after it has been recognised, so an unknown one is still at pos_ when
  // the fault is placed.
  ++pos_;
  if (out != nullptr) out->push_back(plain);
  return {};
}

// At a byte >= 0x80: one well-formed UTF-8 sequence.
Read<void> TextSource::scan_utf8() {
  const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  const unsigned char lead = byte(pos_);
  std::size_t need = 0;
  // lo and hi bound the next continuation byte. The lead narrows them for the second byte alone:
  // E0 and F0 shut out overlong forms, ED the surrogates and F4 code points above U+10FFFF. ED A0
  // 80 therefore fails at the A0.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and everything from F5 up cannot begin a sequence.
    return fail(fault_at(Syntax::invalid_unicode, pos_));
  }
  ++pos_;
  for (std::size_t k = 0; k < need; ++k) {
    if (pos_ == text_.size()) return fail(fault_here(Syntax::eof_string));
    const unsigned char c = byte(pos_);
    if (c < lo || c > hi) return fail(fault_at(Syntax::invalid_unicode, pos_));
    lo = 0x80;
    hi = 0xBF;
    ++pos_;
  }
  return {};
}

// At the opening quote; leaves pos_ after the closing one.
template <bool Keep>
Read<void> TextSource::scan_string(std::string* out) {
  ++pos_;
  const std::size_t n = text_.size();
  const char* data = text_.data();
  // Start of the bytes not yet appended. An escape or the closing quote flushes them in one piece,
  // and after an escape the run begins anew behind it.
  std::size_t run = pos_;
  while (pos_ < n) {
    // plain_ascii_run must stop at nothing but a quote, a backslash, a control byte or a byte from
    // 0x80 up: what is none of the first three goes to scan_utf8, which refuses ASCII.
    pos_ += detail::plain_ascii_run(data + pos_, data + n);
    if (pos_ == n) break;
    const auto c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      if constexpr (Keep) out->append(data + run, pos_ - run);
      ++pos_;
      return {};
    }
    if (c == '\\') {
      if constexpr (Keep) out->append(data + run, pos_ - run);
      ++pos_;
      KESTRABEL_TRY_VOID(scan_escape(Keep ? out : nullptr));
      run = pos_;
      continue;
    }
    if (c < 0x20) return fail(fault_at(Syntax::control_character, pos_));
    // The checked sequence stays inside the current run and is copied with its neighbours at the
    // next flush.
    KESTRABEL_TRY_VOID(scan_utf8());
  }
  return fail(fault_here(Syntax::eof_string));
}

// Takes one level from budget_, which next_element or next_key gives back at the closing bracket.
// The count is tested after the decrement: from a budget of 3, two levels can be open at once and
// the third is refused at its opening bracket. This also bounds the recursion of parse_value and
// skip_any.
Read<void> TextSource::open_level() {
  if (--budget_ == 0) return fail(fault_at(Syntax::recursion_limit, pos_));
  ++pos_;
  first_ = true;
  return {};
}

Read<void> TextSource::begin_array() {
  KESTRABEL_TRY(Token t, peek());
  if (t != Token::array) return fail(refuse_type("a sequence"));
  return open_level();
}

// True leaves pos_ before the element, which the caller must read or skip before calling again;
// otherwise its first byte is met where a comma is due. False means the ']' has been consumed.
Read<bool> TextSource::next_element() {
  skip_whitespace();
  if (pos_ == text_.size()) return fail(fault_at(Syntax::eof_list, pos_));
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    ++budget_;
    // The container just closed was itself an entry of the one around it, so that one is past its
    // first entry. This is why a single first_ serves all depths.
    first_ = false;
    return false;
  }
  // The byte is not judged here: in "[,1]" the comma is left for peek to refuse as expected_value.
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return fail(fault_at(Syntax::expected_list_comma, pos_));
  ++pos_;
  skip_whitespace();
  // Input that ends right after the comma is likewise left to peek, which reports eof_value.
  if (pos_ < text_.size() && text_[pos_] == ']') return fail(fault_at(Syntax::trailing_comma, pos_));
  return true;
}

Read<void> TextSource::begin_object() {
  KESTRABEL_TRY(Token t, peek());
  if (t != Token::object) return fail(refuse_type("a map"));
  return open_level();
}

// An empty optional means the '}' was consumed, while an empty name is a key like any other.
// Repeated names are handed out as they come. The member's value must be read or skipped before
// the next call.
Read<std::optional<std::string>> TextSource::next_key() {
  skip_whitespace();
  if (pos_ == text_.size()) return fail(fault_at(Syntax::eof_object, pos_));
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    ++budget_;
    first_ = false;
    return std::optional<std::string>();
  }
  if (first_) {
    first_ = false;
  } else {
    if (c != ',') return fail(fault_at(Syntax::expected_object_comma, pos_));
    ++pos_;
    skip_whitespace();
    // The end of input counts as eof_value after a comma, but as eof_object where a comma or brace
    // was due.
    if (pos_ == text_.size()) return fail(fault_at(Syntax::eof_value, pos_));
    c = text_[pos_];
    if (c == '}') return fail(fault_at(Syntax::trailing_comma, pos_));
  }
  if (c != '"') return fail(fault_at(Syntax::key_must_be_string, pos_));
  std::string key;
  KESTRABEL_TRY_VOID(scan_string<true>(&key));
  colon_pending_ = true;
  return std::optional<std::string>(std::move(key));
}

// Once peek has settled the type and the position, scan_number and scan_string are used directly.
// Members are appended in text order, repeated names included; sorting and merging them is left to
// Value::canonical.
Read<Value> TextSource::parse_value() {
  KESTRABEL_TRY(Token t, peek());
  switch (t) {
    case Token::null:
      KESTRABEL_TRY_VOID(read_null());
      return Value();
    case Token::boolean: {
      KESTRABEL_TRY(bool b, read_bool());
      return Value(b);
    }
    case Token::number: {
      KESTRABEL_TRY(Number num, scan_number());
      return num.to_value();
    }
    case Token::string: {
      std::string s;
      KESTRABEL_TRY_VOID(scan_string<true>(&s));
      return Value(std::move(s));
    }
    case Token::array: {
      KESTRABEL_TRY_VOID(open_level());
      Array items;
      for (;;) {
        KESTRABEL_TRY(bool more, next_element());
        if (!more) break;
        KESTRABEL_TRY(Value v, parse_value());
        items.push_back(std::move(v));
      }
      return Value(std::move(items));
    }
    case Token::object: {
      KESTRABEL_TRY_VOID(open_level());
      Object members;
      for (;;) {
        KESTRABEL_TRY(std::optional<std::string> key, next_key());
        if (!key) break;
        KESTRABEL_TRY(Value v, parse_value());
        members.push_back(Member{std::move(*key), std::move(v)});
      }
      return Value(std::move(members));
    }
  }
  return Value();
}

// Applies the same checks as parse_value, so a bad escape or 1e400 inside a skipped value is still
// refused. String values are not stored, though next_key still builds the names.
Read<void> TextSource::skip_any() {
  KESTRABEL_TRY(Token t, peek());
  switch (t) {
    case Token::null:
      return read_null();
    case Token::boolean: {
      KESTRABEL_TRY_VOID(read_bool());
      return {};
    }
    case Token::number: {
      KESTRABEL_TRY_VOID(scan_number());
      return {};
    }
    case Token::string:
      return scan_string<false>(nullptr);
    case Token::array: {
      KESTRABEL_TRY_VOID(open_level());
      for (;;) {
        KESTRABEL_TRY(bool more, next_element());
        if (!more) return {};
        KESTRABEL_TRY_VOID(skip_any());
      }
    }
    case Token::object: {
      KESTRABEL_TRY_VOID(open_level());
      for (;;) {
        KESTRABEL_TRY(std::optional<std::string> key, next_key());
        if (!key) return {};
        KESTRABEL_TRY_VOID(skip_any());
      }
    }
  }
  return {};
}

Read<Value> TextSource::read_value() { return parse_value(); }

Read<void> TextSource::skip_value() { return skip_any(); }

// Reads the value it complains about, so a malformed one yields its own syntax error instead. A
// scalar is consumed and the error lands on its last byte: 12 where a string is wanted gives
// column 2.
Error TextSource::refuse_type(std::string_view wanted) {
  Read<Token> t = peek();
  if (!t) return std::move(t).error();
  switch (*t) {
    case Token::null: {
      ++pos_;
      Read<void> r = expect_literal("ull");
      if (!r) return std::move(r).error();
      return placed(Error::invalid_type(found_null, wanted));
    }
    case Token::boolean: {
      const bool value = text_[pos_] == 't';
      ++pos_;
      Read<void> r = expect_literal(value ? "rue" : "alse");
      if (!r) return std::move(r).error();
      return placed(Error::invalid_type(describe_bool(value), wanted));
    }
    case Token::number: {
      Read<Number> num = scan_number();
      if (!num) return std::move(num).error();
      return placed(Error::invalid_type(num->describe(), wanted));
    }
    case Token::string: {
      std::string s;
      Read<void> r = scan_string<true>(&s);
      if (!r) return std::move(r).error();
      return placed(Error::invalid_type(describe_string(s), wanted));
    }
    case Token::array:
    case Token::object:
      // A container is not read; the error sits on its opening bracket. expected_value merely
      // serves to get that place out of fault_at, and its text is not used.
      return Error(Error::invalid_type(*t == Token::array ? found_sequence : found_map, wanted).text(),
                   fault_at(Syntax::expected_value, pos_).place());
  }
  return placed(Error::invalid_type(found_null, wanted));
}

// To be called after the top-level value; without it "1 2" would pass as 1.
Read<void> TextSource::finish() {
  skip_whitespace();
  if (pos_ < text_.size()) return fail(fault_at(Syntax::trailing_characters, pos_));
  return {};
}

Read<Value> parse(std::string_view text) {
  TextSource src(text);
  KESTRABEL_TRY(Value v, src.read_value());
  KESTRABEL_TRY_VOID(src.finish());
  return v;
}

// True when the whole text is one plain run, so that between quotes scan_string would take it over
// in a single append, with no escape or multi-byte sequence to handle.
bool reads_as_written(std::string_view text) {
  return detail::plain_ascii_run(text.data(), text.data() + text.size()) == text.size();
}

}  // namespace kestrabel::json
