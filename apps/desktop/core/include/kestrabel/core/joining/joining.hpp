#pragma once

// Taking this machine from a host's address to a joined session and back
// out: offered_at, join_host, admitted_yet and leave.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/offer.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::core::joining {

class GatheredLink;

inline constexpr std::string_view kOwnHost = "This is your own host. Ask a colleague to join from their computer.";
inline constexpr std::string_view kNeedsName = "this installation needs a name before it can join anything";
inline constexpr std::string_view kNoWaitingRequest = "no request is waiting to be confirmed";
inline constexpr std::string_view kNoDigits = "the host showed no digits to compare";

// What the own-host test reads of this program: the port its host server is
// bound to while it hosts (none when it does not, or its hosting lock is
// poisoned), and this machine's address on its outgoing route.
struct OwnHost {
  std::function<std::optional<std::uint16_t>()> hosting_port;
  std::function<std::optional<std::string>()> local_address;
};

// Whether `at` names this program's own host.
bool is_own_host(const network::Where& at, const OwnHost& own);

struct Confirming {
  std::string digits;
  std::string decision;
  network::Where at;
};

// The answer of admitted_yet.
struct Admitted {
  enum class State { waiting, in, given_up } state = State::waiting;
  // For "in":
  std::string decision;
  network::Where at;
  std::string criterion;
  std::uint32_t criterion_version = 0;
  std::vector<network::Sense> withheld;
};

// The host's offers, to somebody who holds its code.
Result<std::vector<network::Offer>> offered_at(JoinedState& state, const OwnHost& own, const network::Where& at,
                                               const std::string& code);

// Pairs with the host and puts the digits on screen; the attempt becomes the
// waiting request.
Result<Confirming> join_host(JoinedState& state, GatheredLink* gathered, const OwnHost& own,
                             const network::Instance& instance, const network::Where& at, const std::string& decision,
                             const std::vector<network::Sense>& senses, const std::string& code);

// One await step for the waiting request.
Result<Admitted> admitted_yet(JoinedState& state, GatheredLink* gathered);

// Ends everything (end_joined_session).
Result<void> leave(JoinedState& state, GatheredLink* gathered);

std::string write_confirming(const Confirming& confirming);
std::string write_admitted(const Admitted& admitted);

}  // namespace kestrabel::core::joining
