/*
 * Tells whether count_words finds strictly more than LONG_TEXT_WORDS words in a text.
 */
#include "kestrabel/ingest/text/word_count.hpp"

#include "kestrabel/ingest/document_text.hpp"

namespace kestrabel::ingest {

bool has_more_than_19_words(std::string_view text) { return count_words(text) > LONG_TEXT_WORDS; }

}  // namespace kestrabel::ingest
