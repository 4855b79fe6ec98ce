#pragma once

// The operating system's own words for an errno value.

#include <string>

namespace kestrabel {

// "No such file or directory"
std::string os_error_text(int code);

// "No such file or directory (os error 2)"
std::string os_error_sentence(int code);

}  // namespace kestrabel
