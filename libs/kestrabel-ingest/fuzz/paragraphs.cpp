// Fuzz target: any bytes (made well-formed UTF-8) as a text cut into
// paragraphs, then located for owners that hold every other paragraph at
// offsets taken from the input. Must never crash; paragraphs follow the
// text's order, with lines that add up, and every located owner exists.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/ingest/text/paragraphs.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"

using namespace kestrabel::ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto paragraphs = split_paragraphs(text);
  std::uint64_t line = 0;
  for (const auto& p : paragraphs) {
    if (p.line_start == 0 || p.line_end < p.line_start || p.line_start <= line) std::abort();
    std::uint64_t feeds = 0;
    for (char c : p.text) feeds += c == '\n';
    if (p.line_end != p.line_start + feeds) std::abort();
    line = p.line_end;
  }
  std::vector<std::vector<std::string>> owners(2);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) owners[i % 2].push_back(paragraphs[i].id);
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < size && offsets.size() < 64; i += 7) offsets.push_back(data[i] * (i + 1));
  offsets.push_back(text.size());
  offsets.push_back(text.size() + 1);
  const auto located = locate_in_paragraphs(text, owners, offsets);
  if (located.size() != offsets.size()) std::abort();
  for (const auto& owner : located) {
    if (owner && *owner >= owners.size()) std::abort();
  }
  return 0;
}
