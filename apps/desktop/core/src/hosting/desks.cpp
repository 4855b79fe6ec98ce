/*
 * Keeps the in-memory book of which judge holds which question, with one desk for each decision
 * and layer. A judge is seated first; lease_wanted then says whether it may have more work and
 * choose_lease picks a pair from the offered questions and files it on the desk. Taking a lease
 * back erases it, which frees both the pair and the judge's slot, because both are worked out by
 * scanning the desk's leases. Desks also holds separate lease records under their own ids, and
 * changing one set leaves the other untouched.
 */
#include "kestrabel/core/hosting/desks.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "kestrabel/core/composition/standings_rows.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/oplog/validate.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core::hosting {

namespace {

// Desks created in this process run; only grows.
std::atomic<std::uint64_t> desks_made{0};

// Pads to at least six digits: label desk0 and counter 7 give desk0-L000007. From 1000000 on the
// id grows longer, so plain string order no longer matches age.
std::string internal_lease_id(const std::string& label, std::uint64_t counter) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(counter));
  return label + "-L" + digits;
}

// A pair counts as out in either order and whichever judge holds it.
bool pair_is_out(const Desk& desk, const std::string& a, const std::string& b) {
  for (const auto& [id, held] : desk.leases) {
    const network::Lease& l = held.first;
    if ((l.left == a && l.right == b) || (l.left == b && l.right == a)) return true;
  }
  return false;
}

// Counts leases sharing at least one side with the pair, each once. With A-B, B-C and D-E out, the
// pair B, C scores 2.
std::size_t overlap(const Desk& desk, const std::string& a, const std::string& b) {
  std::size_t n = 0;
  for (const auto& [id, held] : desk.leases) {
    const network::Lease& l = held.first;
    if (l.left == a || l.left == b || l.right == a || l.right == b) ++n;
  }
  return n;
}

}  // namespace

std::vector<std::string> sense_names(const std::vector<Sense>& senses) {
  std::vector<std::string> names;
  names.reserve(senses.size());
  for (Sense s : senses) names.emplace_back(records::sense_key_name(s));
  return names;
}

std::string layer_of_senses(const std::vector<Sense>& senses) { return composition::layer_key_of(sense_names(senses)); }

Desk& layer_desk_entry(Desks& desks, const std::string& decision, const std::string& layer) {
  auto [at, made] = desks.desks.try_emplace({decision, layer});
  // Only a new desk gets a label, so an existing one keeps the prefix of the ids it has issued.
  // The counter is shared by the whole process, which keeps internal ids from different desks
  // apart.
  if (made) at->second.label = "desk" + std::to_string(desks_made.fetch_add(1));
  return at->second;
}

Desk* find_layer_desk(Desks& desks, const std::string& decision, const std::string& layer) {
  auto at = desks.desks.find({decision, layer});
  return at == desks.desks.end() ? nullptr : &at->second;
}

void seat_at_layer_desk(Desk& desk, network::Judge judge) {
  judge.concurrency = std::min<std::uint64_t>(judge.concurrency, kMostConcurrency);
  // Copied out first, since the judge is moved from in the same call that needs its id as key.
  std::string id = judge.id;
  desk.judges.insert_or_assign(std::move(id), std::move(judge));
}

// Seats the judge afresh and drops every lease held under its id, returning the dropped ids. They
// are gathered before the judge is moved away, and erased only after the scan because erasing
// inside it would invalidate the loop's iterator.
std::vector<std::string> reseat_at_layer_desk(Desk& desk, network::Judge judge) {
  std::vector<std::string> held;
  for (const auto& [internal, lease] : desk.leases) {
    if (same_judge(lease.first.judge, judge.id)) held.push_back(internal);
  }
  seat_at_layer_desk(desk, std::move(judge));
  for (const auto& internal : held) desk.leases.erase(internal);
  return held;  // map order: internal lease id order
}

std::optional<network::Lease> take_lease(Desk& desk, const std::string& internal) {
  auto at = desk.leases.find(internal);
  if (at == desk.leases.end()) return std::nullopt;
  network::Lease lease = std::move(at->second.first);
  desk.leases.erase(at);
  return lease;
}

std::optional<TakenLease> take_lease_for_judgement(Desk& desk, const std::string& internal) {
  auto at = desk.leases.find(internal);
  if (at == desk.leases.end()) return std::nullopt;
  // The kind stays empty if the judge is no longer seated; the lease is handed over all the same.
  TakenLease taken{std::move(at->second.first), at->second.second, std::nullopt};
  desk.leases.erase(at);
  if (auto judge = desk.judges.find(taken.lease.judge); judge != desk.judges.end()) taken.kind = judge->second.kind;
  return taken;
}

// Answers only when the judge is seated and holds at least its concurrency. With a limit of 2 and
// leases 3 and 7 out it returns the id ending L000003; with only one out, nothing.
std::optional<std::string> oldest_lease_in_full_hands(const Desk& desk, const std::string& judge) {
  auto seated = desk.judges.find(judge);
  if (seated == desk.judges.end()) return std::nullopt;
  std::uint64_t holding = 0;
  const std::string* oldest = nullptr;
  for (const auto& [internal, lease] : desk.leases) {
    if (lease.first.judge != judge) continue;
    ++holding;
    // Internal ids end in the desk's counter, which may outgrow six digits.
    if (oldest == nullptr || internal.size() < oldest->size() ||
        (internal.size() == oldest->size() && internal < *oldest)) {
      oldest = &internal;
    }
  }
  if (oldest == nullptr || holding < seated->second.concurrency) return std::nullopt;
  return *oldest;
}

// A blank identity falls back to the judge id; otherwise the identity is returned untrimmed, since
// trimming serves only the test.
std::string attributed_name(std::string_view identity, std::string_view judge_id) {
  return std::string(oplog::trim_white_space(identity).empty() ? judge_id : identity);
}

std::optional<LeaseWanted> lease_wanted(const Desk& desk, const std::string& judge, const std::vector<Sense>& slice) {
  auto seated = desk.judges.find(judge);
  if (seated == desk.judges.end()) return std::nullopt;
  std::uint64_t holding = 0;
  for (const auto& [internal, lease] : desk.leases) {
    if (lease.first.judge == judge) ++holding;
  }
  if (holding >= seated->second.concurrency) return std::nullopt;
  kernel::Party party{attributed_name(seated->second.identity, judge), sense_names(slice)};
  // Sorting comes first because unique removes only neighbouring duplicates.
  std::sort(party.slice.begin(), party.slice.end());
  party.slice.erase(std::unique(party.slice.begin(), party.slice.end()), party.slice.end());
  // Grows with the leases out because choose_lease skips pairs already leased: none out gives 4,
  // three out give 16.
  return LeaseWanted{4 + 4 * static_cast<std::uint64_t>(desk.leases.size()), std::move(party)};
}

// Checks that the judge is seated but not its concurrency, so lease_wanted has to be asked first.
std::optional<network::Lease> choose_lease(Desk& desk, const std::vector<kernel::NextQuestion>& offered,
                                           const std::string& judge, const std::string& criterion,
                                           std::uint32_t criterion_version, const std::vector<Sense>& slice) {
  auto seated = desk.judges.find(judge);
  if (seated == desk.judges.end()) return std::nullopt;
  const kernel::NextQuestion* best = nullptr;
  std::size_t best_overlap = 0;
  for (const auto& q : offered) {
    if (pair_is_out(desk, q.left, q.right)) continue;
    const std::size_t o = overlap(desk, q.left, q.right);
    // The strict comparison keeps the earliest offer on a tie, so the order of the offered
    // questions matters.
    if (best == nullptr || o < best_overlap) {
      best = &q;
      best_overlap = o;
    }
  }
  if (best == nullptr) return std::nullopt;
  // Raised only once a question is found, and before the id is built, so no two leases of a desk
  // share an id.
  desk.lease_counter += 1;
  const std::string internal = internal_lease_id(desk.label, desk.lease_counter);
  network::Lease lease{internal,       best->left, best->right,  criterion, criterion_version, slice, judge,
                       seated->second.identity, best->expected_gain};
  const LeaseMark mark =
      best->reason == kernel::QuestionReason::ResolveConflict ? LeaseMark::Conflict : LeaseMark::Ordinary;
  desk.leases.insert_or_assign(internal, std::make_pair(lease, mark));
  return lease;
}

void insert_lease_record(Desks& desks, LeaseRecord record) {
  std::string id = record.lease.id;
  desks.leases.insert_or_assign(std::move(id), std::move(record));
}

std::optional<LeaseRecord> remove_lease_record(Desks& desks, const std::string& lease_id) {
  auto at = desks.leases.find(lease_id);
  if (at == desks.leases.end()) return std::nullopt;
  LeaseRecord record = std::move(at->second);
  desks.leases.erase(at);
  return record;
}

// Returns copies of the ids, so a caller can remove the records while walking the list.
std::vector<std::string> leases_of_judge(const Desks& desks, const std::string& decision, const std::string& judge) {
  std::vector<std::string> out;
  for (const auto& [id, record] : desks.leases) {
    if (record.decision == decision && same_judge(record.lease.judge, judge)) out.push_back(id);
  }
  return out;
}

std::string new_lease_id() {
  std::string uuid = new_uuid_text();
  std::erase(uuid, '-');
  return "L-" + uuid;
}

bool same_judge(std::string_view a, std::string_view b) {
  // Every byte of the longer text is visited whatever the first difference.
  const std::size_t n = std::max(a.size(), b.size());
  // Unequal lengths must count as a difference from the start, because the shorter text is padded
  // with zeros below and would otherwise equal one that ends in zero bytes.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    differ = static_cast<unsigned char>(differ | (x ^ y));
  }
  return differ == 0;
}

store::StoreResult<std::pair<std::string, std::uint32_t>> desk_criterion(store::Connection& connection,
                                                                         const std::string& decision,
                                                                         const std::string& offered_name) {
  KESTRABEL_TRY(store::Criterion criterion, store::load_criterion(connection, decision));
  return desk_criterion_of(criterion, offered_name);
}

// The offered name is used only when no text is stored; the version is the stored one either way.
std::pair<std::string, std::uint32_t> desk_criterion_of(const store::Criterion& stored, const std::string& offered_name) {
  return std::make_pair(stored.text ? *stored.text : offered_name, stored.version);
}

}  // namespace kestrabel::core::hosting
