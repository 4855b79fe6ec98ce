#pragma once

// Text of old-style workbooks: their character sets and string forms.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrabel::ingest {

// The bytes decoded in a character set of the code-page table ("UTF-16LE",
// "windows-1252", "Shift_JIS", "replacement", ...); each malformed sequence
// becomes U+FFFD.
std::string decode_in(std::string_view charset, std::span<const std::uint8_t> bytes);

// As decode_in, except that a byte-order mark at the start (EF BB BF,
// FF FE, FE FF) switches to UTF-8, UTF-16LE or UTF-16BE and is dropped.
std::string decode_marked_text(std::span<const std::uint8_t> bytes, std::string_view charset);

// True for UTF-8 and the character sets of one byte per character.
bool single_byte_charset(std::string_view charset);

}  // namespace kestrabel::ingest
