#pragma once

// The joiner's side of pairing: the knock, the sealed offer and enquiry, and
// await, over a HostClient.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/offer.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network {

// What a knock leaves for the steps that follow: the exchange and the keys
// of the pairing (the confirmation key is not kept).
struct KnockOutcome {
  std::string exchange;
  PendingPairing pending;
};

// The SPAKE2 knock with `code` exactly as given, the check that the host
// knew the same code ("proof"), and the session keys.
boost::asio::awaitable<Result<KnockOutcome, JoinError>> knock_host(HostClient& client, std::string base,
                                                                   std::string code);

// The seat keys of earlier admissions, one per host base address (a new
// admission at the same address replaces its entry), at most 16, the oldest
// going first.
class SeatKeys {
 public:
  static constexpr std::size_t kKept = 16;
  void keep(const std::string& base, const Secret32& seat_key);
  std::optional<Secret32> find(const std::string& base) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, Secret32>> kept_;
};

struct OfferShown {
  std::string digits;   // the six comparison digits
  bool rejoin = false;  // whether the offer carried a rejoin proof
};

// The sealed Request (with `previous` when a seat key is kept for `base`),
// accepting showing or refused, then check_reveal.
boost::asio::awaitable<Result<OfferShown, JoinError>> send_offer(HostClient& client, std::string base,
                                                                 const KnockOutcome& knocked, std::string decision,
                                                                 Judge judge, std::optional<Instance> instance,
                                                                 const SeatKeys& seats);

struct Admitted {
  Reply::Joined joined;
  std::optional<Secret32> peer_secret;
};

// One await: nothing while the request waits, the opened admission once it
// is confirmed (its seat key then kept under `base`), or the refusal.
boost::asio::awaitable<Result<std::optional<Admitted>, JoinError>> await_admission(HostClient& client, std::string base,
                                                                                   const KnockOutcome& knocked,
                                                                                   SeatKeys& seats);

// A knock, then the sealed Enquiry: the host's offers.
boost::asio::awaitable<Result<std::vector<Offer>, JoinError>> what_is_offered(HostClient& client, std::string base,
                                                                              std::string code);

}  // namespace kestrabel::network
