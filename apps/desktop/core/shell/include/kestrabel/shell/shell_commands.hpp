#pragma once

// The shell's own window commands, as a dispatcher: third_party_notices, this_instance, name_this_instance, update_state,
// recheck_updates, set_update_check, open_download_page, licence_agreement
// and open_privacy_page. Until the decision commands' dispatcher exists this is
// the program's whole command table; that dispatcher hands these names here.

#include <mutex>
#include <optional>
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
  // `notices`: the third-party notices document as built into the program.
  ShellCommands(Named& named, Updates& updates, Files& files, Launcher& launcher, Tasks& tasks,
                std::string_view notices = "{}");

  void dispatch(std::string_view name, const json::Value& args, CommandReply reply) override;

  // Whether `name` is one of the commands above.
  static bool knows(std::string_view name);

 private:
  Named& named_;
  Updates& updates_;
  Files& files_;
  Launcher& launcher_;
  Tasks& tasks_;
  std::string_view notices_text_;
  // The notices, parsed at the first call and kept: the document's JSON
  // (keys in alphabetical order), or the failure.
  std::once_flag notices_once_;
  std::optional<CommandAnswer> notices_;
};

}  // namespace kestrabel::shell
