#pragma once

// The joining side's view of this program's own hosting: the gathering
// state that hosting keeps, and whether an address is this program's host.

#include <optional>
#include <string>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/hosting/gathering_stand_ins.hpp"
#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/joining.hpp"

namespace kestrabel::core::joining {

// The gathering state's files held here and its maps of joined decisions,
// each under its own lock; a poisoned one counts as nothing held, and a
// change that meets one is skipped.
class HostGathered final : public GatheredLink {
 public:
  explicit HostGathered(hosting::GatheredState& gathered) : gathered_(gathered) {}
  std::optional<std::string> held_file(std::string_view hash) override;
  void add_joined(const std::string& decision, const std::optional<network::Secret32>& peer_secret,
                  std::shared_ptr<JoinedSession> session) override;
  void remove_joined(const std::string& decision) override;

 private:
  hosting::GatheredState& gathered_;
};

// The port of the host server while the workspace hosts, and the outgoing
// address of this machine.
OwnHost own_host_of(WorkspaceState& workspace);

}  // namespace kestrabel::core::joining
