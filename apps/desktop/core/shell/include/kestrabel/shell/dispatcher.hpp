#pragma once

// The window's commands reach the core through one dispatcher: a name and
// one JSON object of arguments in, exactly one answer out (the result as
// JSON text, or the error text that rejects the page's call). The answer may
// come later and from another thread; the window carries it back to the
// page on its own thread.

#include <functional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/foundation/result.hpp"

namespace kestrabel::shell {

// Success: the result's JSON text. Failure: the error text itself.
using CommandAnswer = Result<std::string, std::string>;
using CommandReply = std::function<void(CommandAnswer)>;

class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  // Calls `reply` exactly once.
  virtual void dispatch(std::string_view name, const json::Value& args, CommandReply reply) = 0;
};

// The shell's rejection of a name outside the command table.
std::string unknown_command_text(std::string_view name);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);

// The argument `key` of `args`, read by `read` (a json reader of a Source):
// a missing required argument and a refused value give the shell's text.
// Missing or null gives nothing for `optional`.
const json::Value* argument(const json::Value& args, std::string_view key);

}  // namespace kestrabel::shell
