#pragma once

// The Markdown report's escaping. markdown_report itself is in report.hpp.

#include <string>
#include <string_view>

namespace kestrabel::exporting {

// A backslash before * < [ \ ] ` | and, when strong, before # > _ ~.
std::string escape_markdown_text(std::string_view text, bool strong);
// Strong escaping, "&" as "\&", and a leading list or heading mark defused.
std::string escape_markdown_line(std::string_view line);
// Each line (LF or CRLF) escaped, joined with line feeds.
std::string markdown_block(std::string_view text);
// White space collapsed, escaped, "&" as "\&"; never a line feed.
std::string markdown_cell(std::string_view text, bool strong);

}  // namespace kestrabel::exporting
