#pragma once

// The window commands of joining: offered_at, join_host, admitted_yet,
// leave, next_comparison, submit_judgement, open_joined_material and, until
// discovery runs here, discover_hosts.

#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/joining/discovery.hpp"
#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/joining/joining.hpp"
#include "kestrabel/core/joining/received_files.hpp"

namespace kestrabel::core::joining {

std::vector<CommandRow> joining_rows();

// The states the joining commands take, for a program to keep beside its
// dispatcher; the installation's identity (`Named`) is registered with the
// other states. When hosting's gathering state is registered too, the
// commands use it in place of `gathered`.
struct JoiningStates {
  JoinedState joined;
  PlainGathered gathered;
  PresenceState presence;
  PlatformStreams streams;

  // Registers each of them with `states`.
  void manage_in(AppStates& states);
};

}  // namespace kestrabel::core::joining
