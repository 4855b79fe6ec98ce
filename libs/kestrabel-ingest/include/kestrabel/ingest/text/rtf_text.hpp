#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrabel::ingest {

// The visible text of an RTF file's bytes; headings marked with "#" runs,
// paragraph, line, row and cell marks as line breaks and tabs. Never fails.
std::string rtf_to_text(std::span<const std::uint8_t> bytes);
std::string rtf_to_text(std::string_view bytes);

// The position just after the "}" that closes the "{" at `open`, or none.
std::optional<std::size_t> rtf_group_end(std::string_view text, std::size_t open);

// The signed 32-bit parameter of the first "\name" followed by "-" or digits.
std::optional<std::int32_t> rtf_word_parameter(std::string_view text, std::string_view name);

}  // namespace kestrabel::ingest
