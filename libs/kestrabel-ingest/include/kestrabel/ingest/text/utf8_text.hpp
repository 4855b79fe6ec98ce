#pragma once

#include <cstddef>
#include <string_view>

namespace kestrabel::ingest {

// The code point at s[i] (U+FFFD for an ill-formed byte) and its length.
char32_t utf8_at(std::string_view s, std::size_t i, std::size_t& length);

// The input without leading / trailing Unicode white space.
std::string_view trim_unicode_end(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode(std::string_view s);

}  // namespace kestrabel::ingest
