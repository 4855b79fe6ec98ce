/*
 * Bridges UTF-8 text and ICU's per-character functions. Text is decoded to code points, tested or
 * case-mapped one character at a time, and encoded again; case mapping goes through UTF-16 because
 * ICU's string functions work on it. Lengths are cast to 32-bit signed integers for ICU, so a text
 * must be shorter than 2 GiB.
 */
#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::exporting::unicode {

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    // U8_NEXT moves at past what it read and sets c negative for an ill-formed sequence, so the
    // loop still advances on bad input.
    U8_NEXT(bytes, at, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

template <class F>
std::string mapped(char32_t c, F map) {
  UChar source[2] = {0, 0};
  std::int32_t length = 1;
  if (c < 0x10000) {
    source[0] = static_cast<UChar>(c);
  } else {
    // Splits into a surrogate pair: U+1F600 gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 | 0x200 =
    // 0xDE00.
    source[0] = static_cast<UChar>(0xD7C0 + (c >> 10));
    source[1] = static_cast<UChar>(0xDC00 | (c & 0x3FF));
    length = 2;
  }
  UChar result[16] = {};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t written = map(result, 16, source, length, "", &status);
  std::string out;
  // If ICU reports an error, the character comes back unchanged.
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return out;
  }
  for (std::int32_t i = 0; i < written; ++i) {
    char32_t unit = result[i];
    // Rejoins a surrogate pair into one code point before encoding; the extra step of i skips the
    // low half.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < written) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(result[i + 1]) - 0xDC00);
      ++i;
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace

std::string upper(char32_t c) { return mapped(c, u_strToUpper); }
std::string lower(char32_t c) { return mapped(c, u_strToLower); }

std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  std::int32_t begin = length;
  std::int32_t end = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // begin still equal to length means no visible character yet, since start is always below
    // length. For two spaces, "a b" and a space, begin is 2 and end is 5. Ill-formed bytes count
    // as visible and are kept.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) {
      if (begin == length) begin = start;
      end = at;
    }
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace kestrabel::exporting::unicode
