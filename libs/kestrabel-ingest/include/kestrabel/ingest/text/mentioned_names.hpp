#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::ingest {

// The positions in `names` of the names the text mentions, ascending, by
// English word stems, clause by clause; a name standing only as what
// something is compared against ("better than X", "X versus Y") is not
// counted.
std::vector<std::size_t> mentioned_names(std::string_view text, const std::vector<std::string>& names);

// Words of a text (UAX #29 segments holding a letter or digit) with their
// byte offsets, and the English (Porter2) stem of a lower-cased word. Each
// thread keeps its own segmenter and stemmer.
struct Word {
  std::string_view text;
  std::size_t offset;
};
std::vector<Word> words_of(std::string_view text);
std::string stem_english(std::string_view lower_word);
std::string lower_unicode(std::string_view word);

}  // namespace kestrabel::ingest
