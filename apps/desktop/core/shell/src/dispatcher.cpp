/*
 * Builds the refusal texts for commands and looks up a command's arguments. A missing_key_reason
 * is meant to fit as the reason of invalid_args_text.
 */
#include "kestrabel/shell/dispatcher.hpp"

namespace kestrabel::shell {

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

const json::Value* argument(const json::Value& args, std::string_view key) {
  // Arguments that are not an object count as having no keys.
  if (!args.is_object()) return nullptr;
  return args.find(key);
}

}  // namespace kestrabel::shell
