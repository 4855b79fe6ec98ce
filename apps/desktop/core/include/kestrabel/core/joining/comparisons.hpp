#pragma once

// Taking leased pairs and answering them: next_comparison gives back any
// pair still held, asks for the next, and gathers both sides' evidence and
// files; submit_judgement sends the answer to the pair held.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/joining/material.hpp"
#include "kestrabel/core/presence/presence.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/join/peer_channel.hpp"

namespace kestrabel::core::joining {

class GatheredLink;

inline constexpr std::string_view kNoComparison = "no comparison to answer";
inline constexpr std::string_view kNotYours = "That pair is no longer in your hands. Your answer was not sent.";

// The most bytes read of a local copy.
inline constexpr std::uint64_t kLocalCopyCap = 199'229'440;

struct Sided {
  std::string candidate;
  json::Value body;
  std::vector<Material> material;
};

struct Next {
  bool wait = false;
  // wait:
  std::string because;
  std::optional<network::Reply::Standing> standing;
  // comparison:
  network::Lease lease;
  Sided left;
  Sided right;
  std::uint64_t fetched = 0;
  std::uint64_t from_peers = 0;
};

struct FetchCounters {
  std::uint64_t fetched = 0;
  std::uint64_t from_peers = 0;
};

// The bytes of each holding not known, from peers for large files when
// possible, else from the host; the host's two refusals of a whole file
// leave that holding without bytes.
Result<std::vector<network::FetchedContent>, network::JoinError> fetch_whole_files(
    JoinedState& state, const std::vector<network::Holding>& holdings, const std::set<std::string>& known,
    const JoinedSession& session, const std::string& lease, const network::DiscoveredHosts& machines);

// One side of a pair.
Result<Sided> gather_lease_material(AppStates& states, JoinedState& state, GatheredLink* gathered,
                                    const JoinedSession& session, const network::Lease& lease,
                                    const std::string& candidate, std::uint64_t generation,
                                    const network::DiscoveredHosts& machines, FetchCounters& counters);

Result<Next> next_comparison(AppStates& states, JoinedState& state, GatheredLink* gathered,
                             presence::PresenceState* presence);

// The host's receipt: whether the answer tested an inferred relation.
Result<bool> submit_judgement(JoinedState& state, const std::string& lease, network::Verdict verdict,
                              const std::optional<std::string>& because);

// The joined decision's standing, as the host answers Ask standing; its
// refusal ("this host is no longer offering that decision") lets a screen
// holding a pair learn that the decision was withdrawn before answering.
Result<network::Reply::Standing> joined_standing(JoinedState& state);

std::string write_next(const Next& next);
// {"settled","unknown","conflicts","goal_met"}
std::string write_standing(const network::Reply::Standing& standing);

}  // namespace kestrabel::core::joining
