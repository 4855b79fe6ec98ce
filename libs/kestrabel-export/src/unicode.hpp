#pragma once

// The Unicode character tests and case mappings of the export library, over
// ICU's character database. Invalid UTF-8 bytes read as U+FFFD.

#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::exporting::unicode {

std::vector<char32_t> decode(std::string_view text);
std::string encode(const std::vector<char32_t>& chars);

bool is_white_space(char32_t c);   // the White_Space property
bool is_alphabetic(char32_t c);    // the Alphabetic property
bool is_alphanumeric(char32_t c);  // Alphabetic, or a number of category Nd, Nl or No

// Full case mappings of one character (may give several).
std::string upper(char32_t c);
std::string lower(char32_t c);

// Trims White_Space from both ends.
std::string_view trim(std::string_view text);

}  // namespace kestrabel::exporting::unicode
