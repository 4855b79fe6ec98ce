#pragma once

// The desks of offered decisions and the leases handed out from them, all
// under the lock "desks": one `Desk` per (decision, layer) at which judges
// with that layer's senses sit, the lease table by lease id, and the judges
// seated per decision. None of the operations here takes a lock; the
// callers hold "desks" (and "store" for the store work).
//
// Invariants: a lease is at its desk exactly while its record is in the
// lease table; a pair is leased at most once at a desk at a time; internal
// lease ids and desk labels are never repeated in a process run.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/wire_records.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::hosting {

using records::Sense;

// The layer of a set of senses: the lower-case names sorted by bytes, each
// once, joined by "+"; "everything" for none.
std::string layer_of_senses(const std::vector<Sense>& senses);
// The lower-case names in the list's order, repeats kept.
std::vector<std::string> sense_names(const std::vector<Sense>& senses);

enum class LeaseMark { Ordinary, Conflict };

// A pair answered at a desk, by the version of its decision's graph that
// first holds the answer; kAnswering while the answer is being recorded.
struct AnsweredPair {
  std::uint64_t version = 0;
  std::string lease;  // the lease id it was answered under
  std::string left;
  std::string right;
};
inline constexpr std::uint64_t kAnswering = ~std::uint64_t{0};
inline constexpr std::size_t kAnsweredKept = 1024;

struct Desk {
  std::string label;                                              // "desk{N}"
  // The latest answers, oldest first: a next that chose on an older graph
  // than holds one of them skips its pair.
  std::deque<AnsweredPair> answered;
  std::map<std::string, std::pair<network::Lease, LeaseMark>> leases;  // by internal lease id
  std::map<std::string, network::Judge> judges;                   // concurrency at most 16
  std::uint64_t lease_counter = 0;
};

struct LeaseRecord {
  std::string decision;
  std::string layer;
  std::string internal;  // the lease's id at its desk
  network::Lease lease;  // as sent: its id is the lease id
  std::set<std::string> candidates_served;
  std::set<std::string> hashes_served;
};

struct Seat {
  network::Judge judge;
  std::optional<records::Instance> machine;
};

// What "desks" guards.
struct Desks {
  std::map<std::string, std::string> offered;                            // decision -> name offered under
  std::map<std::pair<std::string, std::string>, Desk> desks;              // (decision, layer)
  std::map<std::string, LeaseRecord> leases;                              // lease id -> record
  std::map<std::string, std::map<std::string, Seat>> seated;              // decision -> judge id -> seat
};

inline constexpr std::uint64_t kMostConcurrency = 16;
inline constexpr std::size_t kMostSeats = 256;

Desk& layer_desk_entry(Desks& desks, const std::string& decision, const std::string& layer);
Desk* find_layer_desk(Desks& desks, const std::string& decision, const std::string& layer);
void seat_at_layer_desk(Desk& desk, network::Judge judge);
// The internal ids of the leases this judge held at the desk, now taken out.
std::vector<std::string> reseat_at_layer_desk(Desk& desk, network::Judge judge);
std::optional<network::Lease> take_lease(Desk& desk, const std::string& internal);

struct TakenLease {
  network::Lease lease;
  LeaseMark mark = LeaseMark::Ordinary;
  std::optional<network::JudgeKind> kind;  // of the holder seated at the desk, if seated
};
std::optional<TakenLease> take_lease_for_judgement(Desk& desk, const std::string& internal);

// The internal id of the judge's oldest lease at the desk when it already
// holds as many as its concurrency (and at least one), else none.
std::optional<std::string> oldest_lease_in_full_hands(const Desk& desk, const std::string& judge);

// The name a judge's answers and notes are recorded under: its identity, or
// its id when the identity is blank after trimming. A blank name would make
// them the owner's, and two nameless judges one Party.
std::string attributed_name(std::string_view identity, std::string_view judge_id);

// What a seated judge with a free hand is offered from: elicit's `count`
// (4, and 4 per lease out at the desk) for its Party. None when the judge is
// not seated or its hands are full.
struct LeaseWanted {
  std::uint64_t count = 0;
  kernel::Party party;
};
std::optional<LeaseWanted> lease_wanted(const Desk& desk, const std::string& judge, const std::vector<Sense>& slice);

// A new lease for the judge at the desk from the questions offered (best
// first): the first of those not out at the desk that shares the fewest
// candidates with the leases out; recorded there. None when every one is out.
std::optional<network::Lease> choose_lease(Desk& desk, const std::vector<kernel::NextQuestion>& offered,
                                           const std::string& judge, const std::string& criterion,
                                           std::uint32_t criterion_version, const std::vector<Sense>& slice);

void insert_lease_record(Desks& desks, LeaseRecord record);
std::optional<LeaseRecord> remove_lease_record(Desks& desks, const std::string& lease_id);
std::vector<std::string> leases_of_judge(const Desks& desks, const std::string& decision, const std::string& judge);

// "L-" and the 32 hex digits of a fresh version-4 UUID, without hyphens.
std::string new_lease_id();

// Equal texts, compared in time that does not depend on where they differ.
bool same_judge(std::string_view a, std::string_view b);

// The criterion of an offered decision: the stored one, or the offered name
// when none is stored, with the stored version.
store::StoreResult<std::pair<std::string, std::uint32_t>> desk_criterion(store::Connection& connection,
                                                                  const std::string& decision,
                                                                  const std::string& offered_name);
std::pair<std::string, std::uint32_t> desk_criterion_of(const store::Criterion& stored, const std::string& offered_name);

}  // namespace kestrabel::core::hosting
