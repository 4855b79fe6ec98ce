/*
 * Reads single code points from UTF-8 with ICU and trims Unicode white space from either end of a
 * string. The trimmed results are views into the caller's string, so they last only as long as it
 * does.
 */
#include "kestrabel/ingest/text/utf8_text.hpp"

#include <unicode/utf8.h>

#include "kestrabel/ingest/text/text_decoding.hpp"

namespace kestrabel::ingest {

// Needs i below s.size(). Sets length to the bytes consumed, also for a malformed sequence, which
// reads as U+FFFD.
char32_t utf8_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  auto pos = static_cast<std::int32_t>(i);
  const auto end = static_cast<std::int32_t>(s.size());
  UChar32 c;
  U8_NEXT(bytes, pos, end, c);
  length = static_cast<std::size_t>(pos) - i;
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string_view trim_unicode_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n;
    char32_t c = utf8_at(s, i, n);
    if (!is_unicode_space(c)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_unicode_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Goes back over continuation bytes, four bytes in total at most, the longest UTF-8 sequence.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    std::size_t n;
    char32_t c = utf8_at(s, start, n);
    if (start + n != end) {
      // Not a whole sequence: treat the last byte on its own (never space).
      break;
    }
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

}  // namespace kestrabel::ingest
