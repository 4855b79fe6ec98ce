/*
 * Words the errors for bad command arguments; a missing key only gets its own reason and then goes
 * through the same format as any invalid one.
 */
#include "kestrabel/core/args.hpp"

namespace kestrabel::core {

std::string Args::missing(std::string_view key) const {
  std::string reason = "command ";
  reason += command_;
  reason += " missing required key ";
  reason += key;
  return invalid(key, reason);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += reason;
  return text;
}

}  // namespace kestrabel::core
