#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/ingest/document_text.hpp"

namespace kestrabel::ingest {

inline constexpr std::uint64_t DOCX_BUDGET = 134217728;  // 128 MiB for every part read

DocumentText read_docx(const std::filesystem::path& path);

std::optional<std::string> picture_format_of_bytes(std::span<const std::uint8_t> bytes);

enum class HeadingElement { PARAGRAPH_STYLE, OUTLINE_LEVEL };
std::optional<std::uint64_t> docx_heading_level(HeadingElement element, std::string_view attributes);

// "#" repeated min(level, 6) times, at least once.
std::string heading_marker(std::uint64_t level);

// Tidies as tidy_lines does and carries each offset into the raw text to
// the place it stands in the tidied text.
std::string tidy_lines_with_offsets(std::string_view raw, std::vector<std::uint64_t>& offsets);

// The sentence for a part that unpacks past the budget.
std::string oversized_entry_sentence(std::string_view what, std::uint64_t size,
                                     std::string_view outcome);

}  // namespace kestrabel::ingest
