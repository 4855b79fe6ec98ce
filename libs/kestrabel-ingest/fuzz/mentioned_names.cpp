// Fuzz target: the first byte gives how many of the first lines are names
// (up to 8); the rest of the input is the text. Both are made well-formed
// UTF-8 first, as every reader's text is. Must never crash; the names
// found are positions among the names, ascending, each once.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"

using namespace kestrabel::ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input = decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  std::string_view rest = input;
  std::vector<std::string> names;
  const std::size_t wanted = data[0] % 9;
  while (names.size() < wanted) {
    const std::size_t end = rest.find('\n');
    names.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const auto found = mentioned_names(rest, names);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] >= names.size() || (i > 0 && found[i] <= found[i - 1])) std::abort();
  }
  for (const auto& word : words_of(rest)) {
    if (word.offset + word.text.size() > rest.size()) std::abort();
    (void)stem_english(lower_unicode(word.text));
  }
  return 0;
}
