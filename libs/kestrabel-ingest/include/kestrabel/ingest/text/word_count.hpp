#pragma once

#include <cstddef>
#include <string_view>

namespace kestrabel::ingest {

// Prose is told from a name or a caption by its length: more than this many
// words separated by Unicode white space.
inline constexpr std::size_t LONG_TEXT_WORDS = 19;

// True when the text holds at least LONG_TEXT_WORDS + 1 words.
bool has_more_than_19_words(std::string_view text);

}  // namespace kestrabel::ingest
