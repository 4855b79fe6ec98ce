#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrabel::ingest {

// Plain text of an HTML page in one forward scan: tags dropped, block tags
// as blank lines, headings as "#" runs, table cells separated by tabs,
// script and style contents dropped, a fixed set of references decoded.
std::string html_to_text(std::string_view html);

std::optional<int> heading_tag_level(std::string_view name);

}  // namespace kestrabel::ingest
