#pragma once

// The admissions side of the hosting commands: confirming and refusing a
// join request, replacing the pairing code, and what the hosting status
// shows of the pairing state. Hosting runs these under its own hosting lock.

#include <cstdint>
#include <string>
#include <vector>

#include "kestrabel/network/host/hosting_state.hpp"

namespace kestrabel::network {

// A quiet admission stops blocking a new one of the same judge after this
// long, or after the leased allowance while the judge holds a lease.
inline constexpr std::chrono::seconds kQuietAllowance{60};
inline constexpr std::chrono::seconds kLeasedQuietAllowance{960};

// Confirms a waiting request: Requested -> Seating -> Granted (the Reply
// joined with a new bearer token, the decision's peer secret, the judge's
// name in judge_names, the Admission) or -> Denied. An id that is not
// waiting changes nothing.
void confirm_request(HostingState& state, const std::string& request);

// A waiting request becomes Denied "the person hosting did not confirm that
// request"; anything else changes nothing.
void refuse_request(HostingState& state, const std::string& request);

struct CodeView {
  std::string code;
  Monotonic expiry{};
  std::int64_t expires_at = 0;  // wall-clock milliseconds, only for showing
};

// Replaces the pairing code whatever its state; open exchanges keep theirs.
CodeView new_code(HostingState& state);
// The code to show: a spent one is replaced first.
CodeView current_code(HostingState& state);

// One join request past its knock, as the person hosting sees it.
struct RequestView {
  std::string request;  // the exchange id
  std::string decision;
  Judge judge;
  std::string digits;
  std::string phase;          // "requested", "seating", "granted" or "denied"
  std::uint64_t waiting = 0;  // whole seconds since the offer (requested only)
};

struct AdmittedView {
  std::string judge;
  std::string decision;
};

// After expire_exchanges: the requests in exchange id order; waiting ones
// carry their announced judge and digits.
std::vector<RequestView> request_views(HostingState& state);
std::vector<AdmittedView> admitted_views(HostingState& state);

}  // namespace kestrabel::network
