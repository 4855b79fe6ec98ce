/*
 * Finds which of a list of names a text mentions, matching English word stems in place of exact
 * spelling. mentioned_names breaks the names into stemmed terms, then cuts the text into
 * sentences, tokens and clauses, and looks for each term clause by clause. A term just after a
 * comparison word does not count there, so a name used only as a yardstick is left out. words_of
 * and stem_english draw on tools kept per thread; without a word segmenter no words come back, so
 * no name is found.
 */
#include "kestrabel/ingest/text/mentioned_names.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include <libstemmer.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

template <std::size_t N>
bool listed(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 30> kNumberWords = {
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
    "nineteen", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety",
    "hundred", "thousand", "dozen"};

constexpr std::array<std::string_view, 13> kClauseWords = {
    "or", "and", "but", "yet", "plu", "plus", "while", "whilst", "though", "whereas",
    "however", "besides", "although"};

// is_comparison looks up both the word and its stem, so the list holds forms of both kinds, such
// as "unlike" and "unlik".
constexpr std::array<std::string_view, 9> kComparisonWords = {
    "vs", "than", "unlik", "unlike", "versus", "beside", "compar", "compared", "against"};

// Checked against the stems of names only. Words of the text need no such filter, since they count
// only when they equal a term.
constexpr std::array<std::string_view, 229> kStopWords = {
    "a", "an", "the", "this", "that", "these", "those", "all", "any", "both", "each", "either",
    "every", "few", "many", "more", "most", "much", "neither", "no", "other", "same", "several",
    "some", "such", "enough", "half", "least", "less", "own", "i", "you", "he", "she", "it", "we",
    "they", "me", "him", "her", "us", "them", "my", "your", "his", "our", "their", "its", "mine",
    "yours", "theirs", "who", "whom", "whose", "what", "which", "anything", "everything",
    "nothing", "something", "anybody", "everybody", "nobody", "somebody", "anyone", "everyone",
    "one", "ones", "whoever", "whatever", "whichever", "whenever", "wherever", "whomever",
    "about", "above", "across", "after", "against", "along", "among", "around", "at", "away",
    "back", "before", "behind", "below", "beneath", "beside", "between", "beyond", "by", "down",
    "during", "except", "for", "from", "in", "inside", "into", "near", "of", "off", "on", "onto",
    "out", "outside", "over", "past", "since", "through", "throughout", "to", "toward",
    "towards", "under", "until", "up", "upon", "via", "with", "within", "without", "and", "but",
    "or", "nor", "yet", "so", "because", "although", "though", "while", "whereas", "if",
    "unless", "whether", "than", "then", "when", "where", "why", "how", "as", "am", "is", "are",
    "was", "were", "be", "been", "being", "have", "has", "had", "having", "do", "does", "did",
    "doing", "will", "would", "shall", "should", "can", "could", "may", "might", "must", "get",
    "gets", "got", "make", "makes", "made", "give", "gives", "given", "go", "goes", "going",
    "gone", "come", "comes", "coming", "take", "takes", "taken", "put", "very", "quite",
    "rather", "really", "just", "only", "even", "still", "already", "again", "also", "too",
    "not", "never", "always", "often", "sometimes", "usually", "here", "there", "now", "later",
    "earlier", "first", "last", "next", "once", "twice", "instead", "otherwise", "however",
    "therefore", "thus", "well", "far", "long", "short", "new", "old"};

// One segmenter and one stemmer per thread: neither may be shared.
struct ThreadTools {
  std::unique_ptr<icu::BreakIterator> words;
  sb_stemmer* stemmer = nullptr;
  ThreadTools() {
    UErrorCode status = U_ZERO_ERROR;
    words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) words.reset();
    // A null encoding name means UTF-8. The result may be null, and stem_english then returns
    // words unchanged.
    stemmer = sb_stemmer_new("english", nullptr);
  }
  ~ThreadTools() {
    if (stemmer != nullptr) sb_stemmer_delete(stemmer);
  }
  ThreadTools(const ThreadTools&) = delete;
  ThreadTools& operator=(const ThreadTools&) = delete;
};

// Built on a thread's first call and freed when the thread ends, so the reference must not be
// handed to another thread.
ThreadTools& tools() {
  thread_local ThreadTools t;
  return t;
}

bool holds_letter_or_digit(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
      ++i;
      continue;
    }
    std::size_t n;
    auto c = static_cast<UChar32>(utf8_at(s, i, n));
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return true;
    i += n;
  }
  return false;
}

struct Token {
  std::string word;
  std::string stem;
  std::size_t end;  // byte offset in the sentence just after the word
  // True if a comma, semicolon, colon, round bracket or em dash stands between the previous word
  // and this one.
  bool after_break;
};

// One usable word of a name. A name can have several terms, and a hit on any one of them is
// enough.
struct Term {
  std::string stem;
  std::size_t name;
};

bool is_comparison(const Token& t) {
  return listed(lower_unicode(t.word), kComparisonWords) || listed(t.stem, kComparisonWords);
}

// Cuts after a '.', '!' or '?' that is followed by white space or the end, so "3.5" and "a.txt"
// stay whole and "Really?! Yes" is cut once. The results are views into the text and last only as
// long as it does.
std::vector<std::string_view> sentences_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  auto push = [&](std::size_t end) {
    auto s = trim_unicode(text.substr(start, end - start));
    if (!s.empty()) out.push_back(s);
    start = end;
  };
  while (i < text.size()) {
    char c = text[i];
    std::size_t n = 1;
    if (c == '.' || c == '!' || c == '?') {
      std::size_t next = i + 1;
      bool ends = next >= text.size();
      if (!ends) {
        std::size_t m;
        ends = is_unicode_space(utf8_at(text, next, m));
      }
      auto digit = [](char d) { return d >= '0' && d <= '9'; };
      if (c == '.' && i > 0 && next < text.size() && digit(text[i - 1]) && digit(text[next])) ends = false;
      if (ends) push(next);
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      utf8_at(text, i, n);
    }
    i += n;
  }
  if (start < text.size()) push(text.size());
  return out;
}

std::vector<Token> tokens_of(std::string_view sentence) {
  std::vector<Token> tokens;
  std::size_t last_end = 0;
  for (const auto& w : words_of(sentence)) {
    std::string_view between = sentence.substr(last_end, w.offset - last_end);
    // The segmenter splits at the hyphen, so "twenty-five" is put back together here and its stem
    // is the joined word. A term "five" therefore does not match it.
    if (!tokens.empty() && between == "-" && listed(lower_unicode(tokens.back().word), kNumberWords) &&
        listed(lower_unicode(w.text), kNumberWords)) {
      Token& prev = tokens.back();
      prev.word = prev.word + "-" + std::string(w.text);
      prev.stem = prev.word;
      prev.end = w.offset + w.text.size();
      last_end = prev.end;
      continue;
    }
    // The em dash is searched for as a whole string, because curly quotes share its first bytes
    // and find_first_of would match those.
    bool after_break = between.find_first_of(",;:()") != std::string_view::npos ||
                       between.find("\xE2\x80\x94") != std::string_view::npos;
    tokens.push_back(Token{std::string(w.text), stem_english(lower_unicode(w.text)),
                           w.offset + w.text.size(), after_break});
    last_end = tokens.back().end;
  }
  return tokens;
}

}  // namespace

std::string lower_unicode(std::string_view word) {
  bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return ascii_lower(word);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(word.size())));
  // The root locale keeps the result independent of the machine's language; Turkish rules, for
  // one, would lower 'I' to another letter.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string stem_english(std::string_view lower_word) {
  sb_stemmer* stemmer = tools().stemmer;
  if (stemmer == nullptr) return std::string(lower_word);
  const sb_symbol* stemmed = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(lower_word.data()),
                                             static_cast<int>(lower_word.size()));
  if (stemmed == nullptr) return std::string(lower_word);
  // The stemmer owns this buffer and reuses it on the next call, so the stem is copied out.
  return std::string(reinterpret_cast<const char*>(stemmed), static_cast<std::size_t>(sb_stemmer_length(stemmer)));
}

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  icu::BreakIterator* it = tools().words.get();
  if (it == nullptr) return out;
  UErrorCode status = U_ZERO_ERROR;
  // Opened over the UTF-8 bytes directly, so the iterator's positions are byte offsets and can cut
  // text as they are.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return out;
  it->setText(ut, status);
  if (U_SUCCESS(status)) {
    std::int32_t start = it->first();
    for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
      auto s = static_cast<std::size_t>(start);
      std::string_view piece = text.substr(s, static_cast<std::size_t>(end - start));
      if (holds_letter_or_digit(piece)) out.push_back(Word{piece, s});
    }
  }
  // The iterator keeps a pointer to the text: leave it on one that lives on.
  static const icu::UnicodeString kEmpty;
  it->setText(kEmpty);
  utext_close(ut);
  return out;
}

// Returns indexes into names, sorted and without repeats.
std::vector<std::size_t> mentioned_names(std::string_view text, const std::vector<std::string>& names) {
  std::vector<Term> terms;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const auto& w : words_of(names[i])) {
      std::string stem = stem_english(lower_unicode(w.text));
      // Sizes are in bytes: a two-letter stem is dropped, while a single three-byte character
      // passes. A name whose words all drop out can never be found.
      if (stem.size() <= 2 || listed(stem, kStopWords)) continue;
      terms.push_back(Term{std::move(stem), i});
    }
  }
  std::vector<std::size_t> found;
  if (terms.empty()) return found;
  for (auto sentence : sentences_of(text)) {
    auto tokens = tokens_of(sentence);
    std::vector<std::pair<std::size_t, std::size_t>> clauses;  // [from, to)
    std::size_t s = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // A clause word ends the clause and is left out of the next, while a word after punctuation
      // opens the next one. "Red works, but blue fails" gives [0, 2) and [3, 5). The i > s test
      // prevents empty clauses.
      if (listed(tokens[i].stem, kClauseWords) && i > s) {
        clauses.emplace_back(s, i);
        s = i + 1;
      } else if (tokens[i].after_break && i > s) {
        clauses.emplace_back(s, i);
        s = i;
      }
    }
    if (s < tokens.size()) clauses.emplace_back(s, tokens.size());
    for (const auto& [from, to] : clauses) {
      for (const auto& term : terms) {
        for (std::size_t i = from; i < to; ++i) {
          if (tokens[i].stem != term.stem) continue;
          // Distance is counted from the clause start, so a comparison word in the clause before
          // has no effect. In "than Falcon" and "than the Falcon" the name is discounted; in "than
          // the old Falcon" it counts.
          std::size_t at = i - from;
          bool discounted = (at >= 1 && is_comparison(tokens[i - 1])) ||
                            (at >= 2 && is_comparison(tokens[i - 2]));
          // A discounted hit does not rule the term out; a later one in the same clause can still
          // count.
          if (discounted) continue;
          if (std::find(found.begin(), found.end(), term.name) == found.end()) found.push_back(term.name);
          break;
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kestrabel::ingest
