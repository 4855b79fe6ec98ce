#pragma once

#include <string>
#include <string_view>

namespace kestrabel {

// True when the bytes are well-formed UTF-8: no overlong forms, surrogates or
// values above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 bytes of one character; a surrogate or a value above
// U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace kestrabel
