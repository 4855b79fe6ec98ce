#pragma once

// The gathered state as the subsystems below gathering see it: joining's
// GatheredLink (the files held here, the joined decisions) and hosting's
// GatheringSide (the gathering asks a host serves, the machines that sit
// down at its desks and leave). Each call takes the state's locks one at a
// time; a poisoned one counts as nothing held, and a change that meets one
// is skipped.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrabel/core/gathering/gathered_state.hpp"
#include "kestrabel/core/hosting/gathering_side.hpp"
#include "kestrabel/core/joining/gathered_link.hpp"

namespace kestrabel::core::gathering {

class JoiningLink final : public joining::GatheredLink {
 public:
  explicit JoiningLink(GatheredState& gathered) : gathered_(gathered) {}
  std::optional<std::string> held_file(std::string_view hash) override;
  void add_joined(const std::string& decision, const std::optional<network::Secret32>& peer_secret,
                  std::shared_ptr<joining::JoinedSession> session) override;
  void remove_joined(const std::string& decision) override;

 private:
  GatheredState& gathered_;
};

class HostingLink final : public hosting::GatheringSide {
 public:
  explicit HostingLink(GatheredState& gathered) : gathered_(gathered) {}
  // serve_corpus_ask (corpus_service.hpp).
  std::variant<network::Reply, network::Ask> serve_corpus_ask(network::Ask ask,
                                                              const std::optional<std::string>& machine) override;
  // note_joined_machine.
  void machine_joined(const std::string& decision, const records::Instance& machine) override;
  // note_joined_machine for each machine the gathering does not await yet.
  void offer_reopened(const std::string& decision, const std::vector<records::Instance>& machines) override;
  // The gathering stops awaiting each machine.
  void offer_closed(const std::string& decision, const std::vector<std::string>& machines) override;

 private:
  GatheredState& gathered_;
};

}  // namespace kestrabel::core::gathering
