#pragma once

// The program's command table: the shell's own commands, then the core's
// dispatcher for every other name (none until the decision commands exist),
// then the shell's rejection of an unknown name.

#include <string_view>

#include "kestrabel/shell/dispatcher.hpp"
#include "kestrabel/shell/shell_commands.hpp"

namespace kestrabel::desktop {

class CommandTable final : public shell::CommandDispatcher {
 public:
  CommandTable(shell::ShellCommands& shell_commands, shell::CommandDispatcher* core)
      : shell_(shell_commands), core_(core) {}

  void dispatch(std::string_view name, const json::Value& args, shell::CommandReply reply) override {
    if (shell::ShellCommands::knows(name)) return shell_.dispatch(name, args, std::move(reply));
    if (core_ != nullptr) return core_->dispatch(name, args, std::move(reply));
    reply(fail(shell::unknown_command_text(name)));
  }

 private:
  shell::ShellCommands& shell_;
  shell::CommandDispatcher* core_;
};

}  // namespace kestrabel::desktop
