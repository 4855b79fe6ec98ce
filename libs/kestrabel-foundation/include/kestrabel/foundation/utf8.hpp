#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrabel {

// True when the bytes are well-formed UTF-8: no overlong forms, surrogates or
// values above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 bytes of one character; a surrogate or a value above
// U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// One step through UTF-8 bytes: a well-formed character, or an ill-formed
// piece cut by the Unicode standard's rule of maximal subparts (a lead byte
// and as many continuation bytes as can still begin a valid sequence; at
// least one byte).
struct Utf8Step {
  std::size_t length = 1;
  bool well_formed = false;
};
Utf8Step next_utf8(std::string_view bytes, std::size_t at);

// The bytes as UTF-8, each ill-formed maximal subpart replaced by one U+FFFD;
// well-formed UTF-8 comes back as it is.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kestrabel
