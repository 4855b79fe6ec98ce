#pragma once

// The HTML report: one self-contained document, made to be printed to A4.

#include <string>
#include <string_view>

#include "kestrabel/export/report.hpp"

namespace kestrabel::exporting {

// "&", "<", ">" and the double quotation mark as entities; the apostrophe stays.
std::string escape_html(std::string_view text);

std::string html_report(const ReportInput& input);

}  // namespace kestrabel::exporting
