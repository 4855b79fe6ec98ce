#pragma once

// The shell's own window commands, as a dispatcher: app_version,
// this_instance, name_this_instance, update_state, recheck_updates,
// set_update_check, open_download_page, licence_agreement and
// open_privacy_page. Until the decision commands' dispatcher exists this is
// the program's whole command table; that dispatcher hands these names here.

#include <string_view>

#include "kestrabel/shell/dispatcher.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/instance.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "kestrabel/shell/tasks.hpp"
#include "kestrabel/shell/updates.hpp"

namespace kestrabel::shell {

class ShellCommands final : public CommandDispatcher {
 public:
  ShellCommands(Named& named, Updates& updates, Files& files, Launcher& launcher, Tasks& tasks);

  void dispatch(std::string_view name, const json::Value& args, CommandReply reply) override;

  // Whether `name` is one of the commands above.
  static bool knows(std::string_view name);

 private:
  Named& named_;
  Updates& updates_;
  Files& files_;
  Launcher& launcher_;
  Tasks& tasks_;
};

}  // namespace kestrabel::shell
