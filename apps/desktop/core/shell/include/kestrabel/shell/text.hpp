#pragma once

#include "kestrabel/foundation/utf8.hpp"

// Small text helpers of the shell over UTF-8 text: scalar values, Unicode
// White_Space trimming and taking the first n characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::shell {

// The scalar values of valid UTF-8 text (invalid bytes become U+FFFD).
std::vector<char32_t> decode_utf8(std::string_view text);
// Appends the UTF-8 form of one scalar value.
using ::kestrabel::append_utf8;

// Whether c has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without White_Space at either end.
std::string trim_white_space(std::string_view text);

// The first n characters (Unicode scalar values) of `text`, or all of it
// when it is shorter.
std::string take_chars(std::string_view text, std::size_t n);

// The number of Unicode scalar values in `text`.
std::size_t count_chars(std::string_view text);

}  // namespace kestrabel::shell
