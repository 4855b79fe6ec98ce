// The reading of amounts is our own: its grouping, magnitude, range and sign
// rules are specific to this system. ICU supplies only the character
// properties (White_Space, Alphabetic, general category N).

#include "kestrabel/store/money.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::store {

namespace {

using Text = std::u32string;
using View = std::u32string_view;

// Gives one element per code point, so the code below can index characters directly. An ill-formed
// sequence becomes U+FFFD, which is no digit, sign or space, so it ends a number instead of
// failing the read.
Text decode(std::string_view utf8) {
  Text out;
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_space(char32_t c) { return c == U' ' || c == U'\u00A0' || c == U'\u2009' || c == U'\u202F'; }
bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }
bool is_letter(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }
bool is_alphanumeric(char32_t c) {
  return is_digit(c) || is_letter(c) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
bool is_sign(char32_t c) { return c == U'$' || c == U'\u00A3' || c == U'\u20AC' || c == U'\u00A5'; }
bool is_minus(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2212'; }
// Not the same set as is_minus: the em dash can join a range but not negate, and U+2212 can negate
// but not join a range.
bool is_range_dash(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2014'; }

const char* code_of(char32_t sign) {
  switch (sign) {
    case U'$': return "USD";
    case U'\u00A3': return "GBP";
    case U'\u20AC': return "EUR";
    default: return "JPY";
  }
}

std::string encode(View text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

View trim_start(View t) {
  while (!t.empty() && is_whitespace(t.front())) t.remove_prefix(1);
  return t;
}
View trim_end(View t) {
  while (!t.empty() && is_whitespace(t.back())) t.remove_suffix(1);
  return t;
}
bool blank(View t) { return trim_start(t).empty(); }

// `word` must be lower-case ASCII, since only the text is folded. The character after the match
// must not be alphanumeric, so 'k' matches 'K, net' but not 'km', and 'million' does not match
// 'millions'.
bool word_at_start(View text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char32_t c = text[i];
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != static_cast<char32_t>(word[i])) return false;
  }
  return text.size() == word.size() || !is_alphanumeric(text[word.size()]);
}

// Drops leading whitespace and three ASCII capitals that stand alone: ' USD)' gives ')'. Without
// such a code, as in ' USDT', the text comes back whole, leading whitespace included.
View strip_code(View text) {
  const View trimmed = trim_start(text);
  if (trimmed.size() >= 3 && std::all_of(trimmed.begin(), trimmed.begin() + 3,
                                         [](char32_t c) { return c >= U'A' && c <= U'Z'; })) {
    if (trimmed.size() == 3 || !is_alphanumeric(trimmed[3])) return trimmed.substr(3);
  }
  return text;
}

struct Word {
  std::string_view text;
  double multiplier;
};
constexpr Word kWords[] = {{"thousand", 1e3}, {"million", 1e6}, {"billion", 1e9},
                           {"bn", 1e9},       {"mn", 1e6},      {"k", 1e3}};

// `rest` points into the caller's decoded text, which must outlive it. When `ambiguous` is set,
// the multiplier of 1 has no meaning.
struct ScaledView {
  bool ambiguous = false;
  double multiplier = 1;
  View rest;
};

// Finds the multiplier at the far end of a range. Text that is no range gives 1, and `rest` is
// empty in each result, so callers use the multiplier alone. This and scaled call each other, but
// each round uses up a dash or 'to' and a digit, so the recursion ends.
ScaledView range_of(View rest, bool& ambiguous_out);

// Reads the magnitude directly after a number. A full word may be joined or follow one space: 'k'
// and ' million' both count, while two spaces give a multiplier of 1 and the suffix untouched. A
// single 'm' or 'b' counts only when joined; after a space it is ambiguous unless it begins
// something like 'M&S'.
ScaledView scaled(View suffix) {
  if (!suffix.empty() && is_space(suffix.front())) {
    const View t = suffix.substr(1);
    for (const Word& w : kWords) {
      if (word_at_start(t, w.text)) return {false, w.multiplier, t.substr(w.text.size())};
    }
    if (word_at_start(t, "m") || word_at_start(t, "b")) {
      // 'M&S', 'B/W': a letter joined to another word is no magnitude.
      if (t.size() >= 3 && (t[1] == U'&' || t[1] == U'-' || t[1] == U'/') && is_letter(t[2])) {
        return {false, 1, suffix};
      }
      return {true, 1, {}};
    }
    return {false, 1, suffix};
  }
  for (const Word& w : kWords) {
    if (word_at_start(suffix, w.text)) return {false, w.multiplier, suffix.substr(w.text.size())};
  }
  for (const Word& w : {Word{"m", 1e6}, Word{"b", 1e9}}) {
    if (!word_at_start(suffix, w.text)) continue;
    const View rest = suffix.substr(1);
    // A joined letter at the end or before punctuation is accepted at once. With more text after a
    // space, it needs a range whose end has a magnitude too: in 'm – £7m' the end gives 1e6 and
    // the first 'm' holds, while 'm – £7' gives 1 and is ambiguous.
    if (!rest.empty() && is_whitespace(rest.front()) && !blank(rest)) {
      // '£5m – £7m' stands; '£5m per year' is ambiguous.
      bool ambiguous = false;
      const ScaledView range = range_of(rest, ambiguous);
      if (ambiguous || range.multiplier <= 1) return {true, 1, {}};
    }
    return {false, w.multiplier, rest};
  }
  return {false, 1, suffix};
}

// range_magnitude over code points; `ambiguous_out` set for an ambiguous end.
ScaledView range_of(View rest, bool& ambiguous_out) {
  std::size_t i = 0;
  auto skip_spaces = [&] {
    while (i < rest.size() && is_space(rest[i])) ++i;
  };
  skip_spaces();
  if (i >= rest.size()) return {false, 1, {}};
  if (is_range_dash(rest[i])) {
    ++i;
  } else if (i + 2 < rest.size() && (rest[i] == U't' || rest[i] == U'T') && (rest[i + 1] == U'o' || rest[i + 1] == U'O') &&
             rest[i + 2] == U' ') {
    i += 3;
  } else {
    return {false, 1, {}};
  }
  skip_spaces();
  if (i < rest.size() && is_sign(rest[i])) ++i;
  if (i >= rest.size() || !is_digit(rest[i])) return {false, 1, {}};
  while (i < rest.size() && (is_digit(rest[i]) || rest[i] == U',' || rest[i] == U'.')) ++i;
  const ScaledView end = scaled(rest.substr(i));
  if (end.ambiguous) {
    ambiguous_out = true;
    return {true, 1, {}};
  }
  return {false, end.multiplier, {}};
}

enum class Sep : std::uint8_t { Comma, Stop, Space };

// `groups` has one entry more than `seps`: seps[i] stands between groups[i] and groups[i + 1].
// `end` indexes the whole decoded text, not the number.
struct Number {
  std::vector<std::string> groups;  // digit groups
  std::vector<Sep> seps;            // separators between them
  std::size_t end = 0;              // index after the last digit
};

// Step 3: the longest run of digits and accepted separators; none for the
// two refusals.
std::optional<Number> scan_number(View t, std::size_t start) {
  Number number;
  number.groups.emplace_back();
  bool comma_or_stop = false;
  std::size_t ascii_spaces = 0;
  std::size_t i = start;
  while (i < t.size()) {
    const char32_t c = t[i];
    if (is_digit(c)) {
      number.groups.back().push_back(static_cast<char>(c));
      number.end = ++i;
      continue;
    }
    // A separator counts only with a digit on both sides, so the full stop in '£5.' stays outside
    // the number and no group is left empty.
    const bool between_digits = i > start && is_digit(t[i - 1]) && i + 1 < t.size() && is_digit(t[i + 1]);
    if (!between_digits) break;
    if (c == U',' || c == U'.') {
      comma_or_stop = true;
      number.seps.push_back(c == U',' ? Sep::Comma : Sep::Stop);
      number.groups.emplace_back();
      ++i;
      continue;
    }
    // Spaces group only before the first comma or full stop: '1 000,50' is read whole, while
    // '1,000 000' ends after '1,000'.
    if (is_space(c) && !comma_or_stop) {
      const std::size_t before = number.groups.back().size();
      const bool three_follow = i + 3 < t.size() && is_digit(t[i + 1]) && is_digit(t[i + 2]) &&
                                is_digit(t[i + 3]) && (i + 4 >= t.size() || !is_digit(t[i + 4]));
      if (before >= 1 && before <= 3 && three_follow) {
        // '£1 000 per month': a grouped number followed by words is no amount.
        if (i + 5 < t.size() && is_space(t[i + 4]) && !is_digit(t[i + 5])) return std::nullopt;
        if (c == U' ') ++ascii_spaces;
        number.seps.push_back(Sep::Space);
        number.groups.emplace_back();
        ++i;
        continue;
      }
    }
    break;
  }
  // A single ASCII space is refused, but a no-break space in its place, or a second separator as
  // in '1 500 000', is accepted.
  if (number.seps.size() == 1 && ascii_spaces == 1) return std::nullopt;  // '£1 500'
  return number;
}

// Steps 6 to 8: the value of the digit groups, or none.
std::optional<double> group_value(const Number& number, double multiplier) {
  const std::size_t k = number.seps.size();
  std::vector<std::string> whole = number.groups;
  std::optional<std::string> fraction;
  std::optional<Sep> fraction_sep;
  if (k > 0) {
    // The last separator decides between grouping and decimals. One or two digits after a comma or
    // full stop make a fraction, so '1,234.56' and '1.234,56' both give 1234.56, while '1,500'
    // gives 1500. Three digits after a lone full stop are a fraction only with a magnitude:
    // '1.234m' has the value 1.234 here.
    const Sep last = number.seps.back();
    const std::size_t n = number.groups.back().size();
    bool is_fraction = false;
    if (last == Sep::Stop && n <= 2) {
      is_fraction = true;
    } else if (last == Sep::Stop) {
      if (multiplier > 1) {
        is_fraction = k == 1;
      } else if (k == 1 && n == 3) {
        return std::nullopt;  // '£1.500': a lone full stop before three digits
      }
    } else if (last == Sep::Comma && n <= 2) {
      is_fraction = true;
    }
    if (is_fraction) {
      fraction = whole.back();
      fraction_sep = last;
      whole.pop_back();
    }
  }
  const std::size_t whole_seps = whole.size() - 1;
  // Grouping marks must all be alike, and the fraction's mark must differ from them: '1,234,56' is
  // refused because the comma would do both jobs.
  for (std::size_t i = 1; i < whole_seps; ++i) {
    if (number.seps[i] != number.seps[0]) return std::nullopt;
  }
  if (fraction && whole_seps > 0 && number.seps[0] == *fraction_sep) return std::nullopt;
  if (whole.size() > 1) {
    // A grouped number needs a first group of one to three digits without a leading zero, then
    // groups of exactly three, so '0,500' and '1234,567' are refused. Ungrouped digits skip this:
    // '1234567.89' passes.
    if (whole[0].empty() || whole[0].size() > 3 || whole[0][0] == '0') return std::nullopt;
    for (std::size_t i = 1; i < whole.size(); ++i) {
      if (whole[i].size() != 3) return std::nullopt;
    }
  }
  std::string digits;
  for (const std::string& g : whole) digits += g;
  if (fraction) digits += "." + *fraction;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Decides the sign from both sides of the amount: a minus before the currency sign, or brackets
// around the amount. Besides the closing bracket, only a currency code, whitespace and final full
// stops may follow, so '-£5 USD' is negative and '-£5 fee' is not.
bool negative_amount(View t, std::size_t sign_index, View rest_after_magnitude) {
  const View before = t.substr(0, sign_index);
  const View bt = trim_end(trim_start(before));
  if (bt.empty()) return false;
  const char32_t s = bt.back();
  const View h = bt.substr(0, bt.size() - 1);
  View r = trim_end(rest_after_magnitude);
  while (!r.empty() && r.back() == U'.') r.remove_suffix(1);

  bool looked_at = false;
  const View h_trimmed = trim_end(h);
  if (h_trimmed.empty() || h_trimmed.back() == U':') {
    looked_at = true;
  } else if (sign_index > 0 && is_minus(t[sign_index - 1]) && !h.empty() && is_whitespace(h.back())) {
    std::size_t words = 0;
    bool single_letter_word = false;
    bool letters_only = true;
    std::size_t run = 0;
    for (char32_t c : h) {
      if (is_whitespace(c)) {
        if (run > 0) {
          ++words;
          single_letter_word = single_letter_word || run == 1;
        }
        run = 0;
      } else {
        letters_only = letters_only && is_letter(c);
        ++run;
      }
    }
    if (run > 0) {
      ++words;
      single_letter_word = single_letter_word || run == 1;
    }
    // Up to three plain words may lead in: 'Refund -£5' is negative. After a one-letter word, as
    // in 'Plan A -£5', a hyphen does not count as a minus, but U+2212 does.
    looked_at = words <= 3 && letters_only && (s == U'\u2212' || !single_letter_word);
  }
  if (!looked_at) return false;
  if (is_minus(s)) return blank(strip_code(trim_start(r)));
  if (s == U'(') {
    const View r1 = trim_start(strip_code(r));
    return !r1.empty() && r1.front() == U')' && blank(strip_code(trim_start(r1.substr(1))));
  }
  return false;
}

records::AttrValue as_text(std::string_view text) { return records::AttrValue{records::AttrValue::Text{std::string(text)}}; }

}  // namespace

// Only the first currency sign is looked at, and a digit must follow it at once, so '£ 5' stays
// text. Each refusal returns the input as given, not a partial amount. '£1.5m' gives the groups 1
// and 5 and a multiplier of 1e6, so 150000000 minor units.
records::AttrValue parse_money(std::string_view input) {
  const Text t = decode(input);
  std::size_t sign = 0;
  while (sign < t.size() && !is_sign(t[sign])) ++sign;
  if (sign == t.size()) return as_text(input);
  if (sign + 1 >= t.size() || !is_digit(t[sign + 1])) return as_text(input);

  const auto number = scan_number(t, sign + 1);
  if (!number) return as_text(input);
  const View suffix = View(t).substr(number->end);
  ScaledView magnitude = scaled(suffix);
  if (magnitude.ambiguous) return as_text(input);
  double multiplier = magnitude.multiplier;
  // A number with no magnitude of its own takes that of the range's end: '£5–7m' becomes 5
  // million, the lower end. This must be settled before group_value, which reads '1.500' by the
  // multiplier.
  if (multiplier == 1) {
    bool ambiguous = false;
    const ScaledView range = range_of(magnitude.rest, ambiguous);
    if (ambiguous) return as_text(input);
    multiplier = range.multiplier;
  }
  const auto value = group_value(*number, multiplier);
  if (!value) return as_text(input);
  double amount = *value;
  if (negative_amount(t, sign, magnitude.rest)) amount = -amount;
  // Rounding comes last, since doubles such as 1.1 * 100 land just off a whole number. The factor
  // is 100 for yen too, so '¥500' is held as 50000.
  const double minor = std::round((multiplier * amount) * 100.0);
  // Converting a double at or beyond 2^63 would be undefined.
  if (!std::isfinite(minor) || std::fabs(minor) >= 9223372036854775808.0) return as_text(input);
  return records::AttrValue{records::AttrValue::Currency{static_cast<std::int64_t>(minor), code_of(t[sign])}};
}

std::variant<Ambiguous, Scaled> parse_scaled_number(std::string_view suffix) {
  const Text t = decode(suffix);
  const ScaledView s = scaled(t);
  if (s.ambiguous) return Ambiguous{};
  return Scaled{s.multiplier, encode(s.rest)};
}

std::variant<Ambiguous, double> range_magnitude(std::string_view rest) {
  const Text t = decode(rest);
  bool ambiguous = false;
  const ScaledView r = range_of(t, ambiguous);
  if (ambiguous) return Ambiguous{};
  return r.multiplier;
}

std::string strip_currency_code(std::string_view text) {
  const Text t = decode(text);
  return encode(strip_code(t));
}

bool starts_with_word(std::string_view text, std::string_view word) { return word_at_start(decode(text), word); }

}  // namespace kestrabel::store
