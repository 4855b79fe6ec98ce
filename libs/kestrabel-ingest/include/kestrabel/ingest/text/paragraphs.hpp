#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::ingest {

// One paragraph of a text. Invariant: paragraph spans never overlap and
// follow the text's order; line_end = line_start + line feeds in `text`.
struct Paragraph {
  std::string id;    // "B001", "B002", ... "B1000"
  std::string text;  // trimmed of Unicode white space
  std::uint64_t line_start = 0;  // 1-based
  std::uint64_t line_end = 0;
};

// Cuts a text at blank-line separators ("\n\n"), splitting Markdown-style
// heading lines off the paragraph they open.
std::vector<Paragraph> split_paragraphs(std::string_view text);

// For each byte offset, the position in `owners` of the owner holding the
// paragraph at that place, or none. Each owner lists the paragraph ids it holds.
std::vector<std::optional<std::size_t>> locate_in_paragraphs(
    std::string_view text, const std::vector<std::vector<std::string>>& owners,
    const std::vector<std::uint64_t>& offsets);

}  // namespace kestrabel::ingest
