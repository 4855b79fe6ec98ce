/*
 * Checks the word threshold on both sides, 19 and 20, with generated texts whose word count is
 * known, including Unicode spaces as separators and punctuation counted as words.
 */
#include "kestrabel/ingest/text/word_count.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrabel::ingest {
namespace {

// The gap goes only between words: n words have n - 1 gaps, and words(3, " ") gives "w0 w1 w2".
std::string words(int n, std::string_view gap) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += gap;
    out += "w" + std::to_string(i);
  }
  return out;
}

TEST(WordCount, TwentyWordsAreProse) {
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {words(19, " "), false},
      {words(20, " "), true},
      {words(20, "\t\n\u00a0"), true},
      {words(17, " ") + " a , b", true},  // punctuation is a word: 17 + 3
      {words(16, " ") + " a , b", false},
      {"", false},
      {" \t\n\u3000\u2028", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_more_than_19_words(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestrabel::ingest
