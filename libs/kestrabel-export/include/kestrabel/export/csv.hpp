#pragma once

// The one CSV writer: comma-separated, one line feed per line, quoted, and
// formula-guarded so that opening an exported file in a spreadsheet program
// never runs anything. Our own code: the guard's exact rules decide which
// cells get an apostrophe, which no CSV library offers.

#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::exporting {

// One line for the row, always ending in a line feed.
std::string write_csv(const std::vector<std::string>& cells);

// The number test of the formula guard.
bool reads_as_number(std::string_view text);

}  // namespace kestrabel::exporting
