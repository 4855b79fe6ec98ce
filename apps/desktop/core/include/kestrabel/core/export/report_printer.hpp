#pragma once

// The printer of pdf exports: the shell registers one with AppStates::manage;
// without it render_document refuses the pdf format as an unmanaged state.

#include <filesystem>
#include <functional>
#include <string>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core::exports {

struct ReportPrinter {
  // Prints the HTML report to a PDF at `waiting`, sending the "page" event;
  // the error is the printing's text, unchanged.
  std::function<Result<void>(AppStates& states, const std::string& html, const std::filesystem::path& waiting)> print;
};

}  // namespace kestrabel::core::exports
