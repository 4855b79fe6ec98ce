/*
 * Builds a CSV line cell by cell, deciding separately for each cell whether it needs an apostrophe
 * and whether it needs quotes. The apostrophe decision works on decoded code points: lead_unsafe
 * judges the cell from its start, then piece_unsafe judges what follows each semicolon or tab,
 * where a program splitting on those would begin a new cell. Both let plain numbers through by way
 * of number_chars, which reads_as_number also exposes.
 */
#include "kestrabel/export/csv.hpp"

#include <cstddef>

#include "unicode.hpp"

namespace kestrabel::exporting {

namespace {

using Chars = std::vector<char32_t>;

// The fullwidth forms count like the ASCII ones. number_chars knows only the ASCII signs, so a
// cell led by a fullwidth sign cannot pass lead_unsafe as a number.
bool is_trigger(char32_t c) {
  return c == U'=' || c == U'+' || c == U'-' || c == U'@' || c == U'\uFF1D' || c == U'\uFF0B' || c == U'\uFF0D' ||
         c == U'\uFF20';
}
bool is_currency(char32_t c) { return c == U'$' || c == U'\u00A3' || c == U'\u00A5' || c == U'\u20AC'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_prose(char32_t c) {
  return unicode::is_alphanumeric(c) || c == U' ' || c == U'\'' || c == U',' || c == U'.' || c == U'?';
}

// Accepts an optional sign, then an optional currency sign, then a digit. Commas may stand only
// before the full stop and their grouping is not checked: "-$1,234.5" passes, "1.234,5" does not.
bool number_chars(const char32_t* begin, const char32_t* end) {
  if (begin == end) return false;
  if (*begin == U'+' || *begin == U'-') ++begin;
  if (begin != end && is_currency(*begin)) ++begin;
  if (begin == end || !is_digit(*begin)) return false;
  bool stop = false;
  for (const char32_t* c = begin; c != end; ++c) {
    if (*c == U'.') {
      if (stop) return false;
      stop = true;
    } else if (*c == U',') {
      if (stop) return false;
    } else if (!is_digit(*c)) {
      return false;
    }
  }
  return true;
}

// T without its leading U+0020 spaces.
std::size_t skip_spaces(const Chars& chars, std::size_t from, std::size_t to) {
  while (from < to && chars[from] == U' ') ++from;
  return from;
}

// A leading trigger makes the cell unsafe unless one of the exemptions below covers everything up
// to the end. "-1+2" meets none of them, because its second sign is neither digit, space, comma
// nor full stop.
bool lead_unsafe(const Chars& chars, std::size_t end) {
  if (end == 0) return false;
  if (chars[0] == U'\t' || chars[0] == U'\r') return true;
  const std::size_t t = skip_spaces(chars, 0, end);
  if (t == end || !is_trigger(chars[t])) return false;
  if (number_chars(chars.data() + t, chars.data() + end)) return false;
  const char32_t sign = chars[t];
  if (sign != U'+' && sign != U'-') return true;
  const std::size_t r = t + 1;
  if (r == end) return true;
  // Digits and spaces: a telephone number, a list of numbers.
  if (is_digit(chars[r])) {
    bool only = true;
    for (std::size_t i = r; i < end; ++i) only = only && (is_digit(chars[i]) || chars[i] == U' ');
    if (only) return false;
  }
  // A list item: "- word ...", prose throughout.
  if (sign == U'-' && chars[r] == U' ') {
    std::size_t w = r;
    while (w < end && unicode::is_white_space(chars[w])) ++w;
    // The first word must be letters throughout, so "- milk" is left alone but "- A1", which could
    // be a cell reference, is not.
    bool word = w < end;
    for (std::size_t i = w; i < end && !unicode::is_white_space(chars[i]); ++i) word = word && unicode::is_alphabetic(chars[i]);
    bool prose = true;
    for (std::size_t i = r; i < end; ++i) prose = prose && is_prose(chars[i]);
    if (word && prose) return false;
  }
  // An amount: digits, commas and full stops, after one currency sign.
  std::size_t a = r;
  if (is_currency(chars[a])) ++a;
  // Catches amounts that number_chars refuses, such as "+1.234,56" with its comma after the full
  // stop. The bounds test comes first because a lone currency sign leaves nothing to read.
  if (a < end && is_digit(chars[a]) && is_digit(chars[end - 1])) {
    bool only = true;
    for (std::size_t i = a; i < end; ++i) only = only && (is_digit(chars[i]) || chars[i] == U',' || chars[i] == U'.');
    if (only) return false;
  }
  return true;
}

// Stricter than lead_unsafe, with no exemption for list items: in "a; - milk" the sign is followed
// by a space, so there is no number and the cell is guarded.
bool piece_unsafe(const Chars& chars, std::size_t begin, std::size_t end) {
  const std::size_t p = skip_spaces(chars, begin, end);
  if (p == end || !is_trigger(chars[p])) return false;
  const char32_t c = chars[p];
  if (c == U'=' || c == U'@' || c == U'\uFF1D' || c == U'\uFF20') return true;
  std::size_t w_end = p + 1;
  while (w_end < end && chars[w_end] != U' ') ++w_end;
  // number_chars goes first because it fails on an empty range, which keeps chars[p + 1] inside
  // the text. It would itself accept a second sign, hence the two further tests that refuse "--5".
  const bool number = number_chars(chars.data() + p + 1, chars.data() + w_end) && chars[p + 1] != U'+' &&
                      chars[p + 1] != U'-';
  if (!number) return true;
  for (std::size_t i = w_end + 1; i < end; ++i) {
    if (!is_prose(chars[i])) return true;
  }
  return false;
}

bool unsafe(const Chars& chars) {
  std::size_t first_end = 0;
  while (first_end < chars.size() && chars[first_end] != U';' && chars[first_end] != U'\t') ++first_end;
  // The whole cell is passed, not just the part before the first separator, so "-5;3" is guarded
  // although "-5" alone is not.
  if (lead_unsafe(chars, chars.size())) return true;
  std::size_t at = first_end;
  while (at < chars.size()) {
    const std::size_t begin = at + 1;
    std::size_t end = begin;
    while (end < chars.size() && chars[end] != U';' && chars[end] != U'\t') ++end;
    if (piece_unsafe(chars, begin, end)) return true;
    at = end;
  }
  return false;
}

void append_field(std::string& line, const std::string& cell) {
  const bool guard = !cell.empty() && unsafe(unicode::decode(cell));
  const bool quote = cell.find_first_of("\t\n\r\",;") != std::string::npos;
  if (!guard && !quote) {
    line += cell;
    return;
  }
  if (quote) line += '"';
  // The apostrophe goes inside the quotes, so that it is the first character of the cell once read
  // back: =A1,"x" is written as "'=A1,""x""".
  if (guard) line += '\'';
  // Going byte by byte is enough, since a quotation mark's byte never occurs inside a longer UTF-8
  // sequence.
  for (char c : cell) {
    if (c == '"' && quote) line += '"';
    line += c;
  }
  if (quote) line += '"';
}

}  // namespace

bool reads_as_number(std::string_view text) {
  const Chars chars = unicode::decode(text);
  // Leading spaces are not skipped here, so " 5" does not read as a number; neither does an empty
  // text.
  return number_chars(chars.data(), chars.data() + chars.size());
}

std::string write_csv(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ',';
    append_field(line, cells[i]);
  }
  line += '\n';
  return line;
}

}  // namespace kestrabel::exporting
