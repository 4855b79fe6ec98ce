#pragma once

#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "kestrabel/network/host/hosting_state.hpp"
#include "kestrabel/network/step.hpp"
#include "kestrabel/network/stepped.hpp"

namespace kestrabel::network {

inline constexpr std::size_t kOpenExchanges = 512;
inline constexpr std::size_t kKnocksPerCode = 200;
inline constexpr std::chrono::seconds kCodeKnockWindow{600};
inline constexpr std::size_t kRequestsPerCode = 8;
inline constexpr std::size_t kPeerExchanges = 512;
inline constexpr std::size_t kDecisionIdBytes = 256;

// Answers one pairing step; the HTTP status is always 200, a refusal is
// Stepped refused. Never suspends: it takes its locks one at a time.
Stepped pairing_step(HostingState& state, const boost::asio::ip::address& peer, Step step);

// Undoes the counting of one knock: its windows' record, then its count
// against the code, but only when the current code is still `knocked_code`.
void give_back_knock(HostingState& state, const AddressKey& source, std::string_view knocked_code);

// With "admissions" held: removes the exchange when it is still Knocked.
void drop_if_knocked(Admissions& admissions, const std::string& exchange);

}  // namespace kestrabel::network
