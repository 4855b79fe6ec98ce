#pragma once

// The embedded documents: the end-user agreement carried in the program and
// the privacy page on the maker's site (an address of the build).

#include <string_view>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/shell/launcher.hpp"

namespace kestrabel::shell {

// The agreement, Markdown, exactly as stored.
std::string_view licence_agreement();

std::string_view privacy_address();

inline constexpr std::string_view kPrivacyPageFailed = "The privacy policy could not be opened in your browser: ";

// Asks the launcher to open the privacy page.
Result<void> open_privacy_page(Launcher& launcher);

}  // namespace kestrabel::shell
