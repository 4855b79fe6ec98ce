/*
 * Supplies the licence agreement's text and the privacy page's address, and opens that page
 * through the launcher. The address can be set at build time by defining the macro.
 */
#include "kestrabel/shell/documents.hpp"

#include <string>

#ifndef KESTRABEL_PRIVACY_URL
#define KESTRABEL_PRIVACY_URL "https://kestrabel.invalid/privacy"
#endif

namespace kestrabel::shell {

namespace {

// The maker supplies the agreement's text; this stands in until then.
constexpr std::string_view kAgreement =
    "# Kestrabel end-user licence agreement\n"
    "\n"
    "The text of this agreement is supplied with the release.\n";

}  // namespace

std::string_view licence_agreement() { return kAgreement; }

std::string_view privacy_address() { return KESTRABEL_PRIVACY_URL; }

Result<void> open_privacy_page(Launcher& launcher) {
  auto opened = launcher.open_uri(std::string(privacy_address()));
  // The launcher's own reason follows the fixed sentence, so neither is lost.
  if (!opened) return fail(std::string(kPrivacyPageFailed) + opened.error());
  return {};
}

}  // namespace kestrabel::shell
