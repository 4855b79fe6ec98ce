#pragma once

// The program's command table: the shell's own commands first, then the
// decision commands' dispatcher for every other name, then the shell's
// rejection of an unknown name. Every call is answered exactly once.

#include <string_view>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/shell/dispatcher.hpp"
#include "kestrabel/shell/shell_commands.hpp"

namespace kestrabel::desktop {

class CommandTable final : public shell::CommandDispatcher {
 public:
  CommandTable(shell::ShellCommands& shell_commands, core::Dispatcher* core)
      : shell_(shell_commands), core_(core) {}

  void dispatch(std::string_view name, const json::Value& args, shell::CommandReply reply) override {
    if (shell::ShellCommands::knows(name)) return shell_.dispatch(name, args, std::move(reply));
    if (core_ != nullptr) {
      auto shared = std::make_shared<shell::CommandReply>(std::move(reply));
      const bool matched = core_->dispatch_command(name, args, [shared](core::Answer a) {
        if (a.ok) {
          (*shared)(std::move(a.text));
        } else {
          (*shared)(fail(std::move(a.text)));
        }
      });
      // An unknown name is not answered by the core: the shell answers it.
      if (!matched) (*shared)(fail(shell::unknown_command_text(name)));
      return;
    }
    reply(fail(shell::unknown_command_text(name)));
  }

 private:
  shell::ShellCommands& shell_;
  core::Dispatcher* core_;
};

}  // namespace kestrabel::desktop
