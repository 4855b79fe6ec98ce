#pragma once

// The shell's own window commands, rows of the program's one command table:
// third_party_notices, this_instance, name_this_instance, update_state,
// recheck_updates, set_update_check, open_download_page, licence_agreement
// and open_privacy_page. They take the registered Named, Updates, Files,
// Launcher (the shell's, for addresses) and Notices; recheck_updates and
// set_update_check are tasks whose check runs on the blocking pool.

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::shell {

// The third-party notices document as built into the program, parsed at the
// first call and kept: the document's JSON (keys in alphabetical order), or
// the failure. The text must outlive the state.
class Notices {
 public:
  explicit Notices(std::string_view text = "{}") : text_(text) {}
  const core::Answer& answer();

 private:
  std::string_view text_;
  std::once_flag once_;
  std::optional<core::Answer> answer_;
};

std::vector<core::CommandRow> shell_rows();

}  // namespace kestrabel::shell
