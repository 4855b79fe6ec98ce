#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/network/host/address_key.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/network/session_keys.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network {

// Where one pairing conversation stands. It only moves forward: Knocked ->
// Requested -> Seating -> Granted | Denied, or Requested -> Denied.
struct Knocked {};
struct Requested {
  Judge judge;  // normalised, its identity made unique in the decision
  std::string digits;
  std::optional<Instance> instance;
  std::optional<std::string> previous;  // the rejoin proof as sent
  Monotonic requested_at{};
};
struct Seating {
  std::string judge;
  Monotonic confirmed_at{};
};
struct Granted {
  Reply::Joined joined_reply;
  Secret32 peer_secret;
};
struct Denied {
  std::string because;
};
using ExchangePhase = std::variant<Knocked, Requested, Seating, Granted, Denied>;

struct Exchange {
  std::string knocked_code;  // the code counted at the knock; kept when the code is replaced
  std::string decision;      // empty until the offer
  ExchangePhase phase;
  Monotonic touched{};
  SessionKeys session;  // host side: sealing with the judge key
  Secret32 digits_key;
  Secret32 host_number;
  AddressKey source;
  bool knock_returned = false;
};

struct PeerCandidate {
  std::string secret_name;
  SessionKeys session;
};

struct PeerExchange {
  std::vector<PeerCandidate> candidate_keys;
  Monotonic last_used{};
};

struct Admission {
  std::string judge;
  std::string decision;
  Monotonic last_seen{};
  SessionKeys session;
  AddressKey address;
};

// The host's admissions state, behind the lock "admissions". Keys compare as
// byte strings.
struct Admissions {
  std::map<std::string, Exchange> exchanges;
  std::map<std::string, Admission> admissions_by_token;
  std::map<std::string, PeerExchange> peer_exchanges;
  std::map<std::string, std::map<std::string, std::string>> judge_names;  // decision -> judge -> name
};

inline constexpr std::chrono::seconds kKnockedLife{600};
inline constexpr std::chrono::seconds kRequestedLife{120};
inline constexpr std::chrono::seconds kSeatingLife{120};
inline constexpr std::chrono::seconds kAnsweredLife{600};  // Granted and Denied
inline constexpr std::chrono::seconds kPeerExchangeLife{600};

// The bookkeeping below runs with "admissions" held by the caller, except
// check_rejoin. After expire_exchanges no entry past its life is left, so a
// look-up that follows in the same holding sees only live entries.
void expire_exchanges(Admissions& admissions, Monotonic now);

// A copy sharing the stored admission's counter and replay window. Every
// token of equal length is compared in full.
std::optional<Admission> find_admission(const Admissions& admissions, std::string_view token);

struct NameInUse {
  bool in_use = false;              // another exchange is seating this judge in the decision
  std::vector<std::string> tokens;  // admissions of this judge in the decision, in key order
};
NameInUse judge_name_in_use(const Admissions& admissions, std::string_view judge, std::string_view decision,
                            std::string_view exchange);

// The name a judge is shown under in its decision: the stored one if it has
// one; else the requested name trimmed of white space, or "{} (n)" from n = 2
// when another judge of the decision has that name (trimmed, lower-cased).
std::string unique_judge_name(const std::map<std::string, std::map<std::string, std::string>>& judge_names,
                              std::string_view decision, std::string_view judge, std::string_view requested);

// Whether `proof` (base64 of 32 bytes) is the rejoin proof of the current
// session's seat key over the earlier admission's.
bool check_rejoin(const SessionKeys& current, const SessionKeys& earlier, std::string_view proof);

}  // namespace kestrabel::network
