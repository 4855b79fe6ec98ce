#pragma once

#include "kestrabel/foundation/utf8.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrabel::ingest {

// Appends the UTF-8 form of a Unicode scalar value (U+FFFD for anything else).
using ::kestrabel::append_utf8;

// Bytes to UTF-8 text; cannot fail. A UTF-8 byte-order mark gives strict
// UTF-8 (ill-formed sequences become U+FFFD); FE FF / FF FE give UTF-16;
// anything else is UTF-8 in which every ill-formed piece is read as
// Windows-1252, so that valid UTF-8 is untouched and 1252 text stays readable.
std::string decode_text(std::span<const std::uint8_t> bytes);
std::string decode_text(std::string_view bytes);

// UTF-8 with each ill-formed sequence (maximal subpart) as U+FFFD.
using ::kestrabel::decode_utf8_lossy;

// A byte of a single-byte code page: 1250 to 1258, 874, 866 (IBM866) and
// 10000 (Macintosh), as the web's encoding tables give them (U+FFFD for an
// undefined byte). None for a code page not among them.
std::optional<char32_t> code_page_char(int code_page, std::uint8_t byte);

// Any charset ICU knows (Shift_JIS, GBK, Big5, EUC-KR, ...), unknown bytes
// as U+FFFD; none when the charset is unknown.
std::optional<std::string> decode_charset(std::string_view charset, std::string_view bytes);

// True for the Unicode White_Space characters.
bool is_unicode_space(char32_t c);

}  // namespace kestrabel::ingest
