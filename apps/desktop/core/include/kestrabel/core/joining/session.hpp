#pragma once

// The joined session's lifecycle: reading it, ending it, the seat keys kept
// for coming back to a host, and the joiner's asks through it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/reply.hpp"

namespace kestrabel::core::joining {

class GatheredLink;

inline constexpr std::string_view kNotJoined = "not joined to a decision";

// A handle on the joined session, "not joined to a decision", or the
// poisoned-lock text.
Result<std::shared_ptr<JoinedSession>> current_session(JoinedState& state);

// Ends the session, the waiting request and everything received, in order:
// the generation raised; the session, the lease and the waiting request
// taken out; the bytes, material, piece progress and fetch locks emptied;
// the received folder removed (failures ignored); a held lease given back
// (its outcome ignored); the decision's peer secret and session dropped from
// the gathering state. A poisoned lock stops it there with the
// poisoned-lock text, the earlier steps done.
Result<void> end_joined_session(JoinedState& state, GatheredLink* gathered);

// The seat key remembered for a host base address.
Result<std::optional<network::Secret32>> find_seat_key(JoinedState& state, std::string_view base);
// Remembers a seat key: the address's entry removed, the oldest dropped when
// 16 remain, the new one appended.
Result<void> keep_seat_key(JoinedState& state, const std::string& base, const network::Secret32& key);

// One ask through the session, waited for on the joining runtime.
Result<network::Reply, network::JoinError> ask_host(JoinedState& state, const JoinedSession& session,
                                                    network::Ask ask);
// Ask give_up for a lease, its reply discarded.
Result<void, network::JoinError> give_up_lease(JoinedState& state, const JoinedSession& session,
                                               const std::string& lease);

}  // namespace kestrabel::core::joining
