/*
 * Turns an operating-system error number into readable text, alone or followed by the number
 * itself.
 */
#include "kestrabel/foundation/os_error.hpp"

#include <system_error>

namespace kestrabel {

std::string os_error_text(int code) { return std::system_category().message(code); }

std::string os_error_sentence(int code) { return os_error_text(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace kestrabel
