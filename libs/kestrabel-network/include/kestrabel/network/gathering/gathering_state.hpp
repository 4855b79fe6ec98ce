#pragma once

// One decision's gathering across machines: who is expected, every
// machine's listings (sizes only) and surveys (hashes of the sizes asked
// for), the sizes handed to each machine, and the union of the surveys by
// content hash. Kept in memory only; every operation runs under the
// caller's gathering lock and never waits.
//
// Invariants: every key of `surveys` is a key of `listings`; `unshared`,
// `blobs` and `surveyed_machines` are exactly the rebuild of record_survey
// from `surveys`, and nothing else writes them; every surveyed entry is one
// Seen, in `unshared` without a hash, else in its hash's BlobRow. Listings,
// surveys and `asked` are never removed: letting a machine go only takes it
// out of `expected`.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network::gathering {

using SizeSet = std::set<std::uint64_t>;

// One surveyed file, where it was found.
struct Seen {
  Instance machine;
  std::string path;
  std::uint64_t size = 0;
  EntryKind kind = EntryKind::Other;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// One content with every place it was found; size and kind of the first.
struct BlobRow {
  std::string hash;
  std::uint64_t size = 0;
  EntryKind kind = EntryKind::Other;
  std::vector<Seen> seen;
  friend bool operator==(const BlobRow&, const BlobRow&) = default;
};

// A folder of one machine: machine id by bytes, then the root as a path,
// component by component (a separator "/" or "\" alike, a trailing or
// doubled one making no other folder).
struct FolderKey {
  std::string machine;
  std::string root;
};
struct FolderOrder {
  bool operator()(const FolderKey& a, const FolderKey& b) const;
};
// The root's components as compared; a leading separator is kept as "".
std::vector<std::string> path_components(std::string_view path);
bool same_folder(std::string_view a, std::string_view b);

struct GatheringState {
  std::vector<Seen> unshared;
  std::map<std::string, BlobRow> blobs;
  std::set<std::string> surveyed_machines;
  std::map<std::string, Instance> expected;  // machine id, or "promised:" + name
  std::map<FolderKey, Manifest, FolderOrder> listings;
  std::map<FolderKey, Manifest, FolderOrder> surveys;
  std::map<std::string, SizeSet> asked;
};

// "promised:" + name.
std::string promise_key(std::string_view name);
// expected[promise_key(name)] = {name, promise_key(name)}.
void expect_promise(GatheringState& g, const std::string& name);

void expect_instance(GatheringState& g, const Instance& machine);
void record_listing(GatheringState& g, Manifest manifest);
Collapsed record_survey(GatheringState& g, Manifest manifest);
Collapsed gathering_totals(const GatheringState& g);
// The expected machines, in key order, that have no listing yet.
std::vector<Instance> awaiting_machines(const GatheringState& g);
// Absent while any machine is awaited; else the sizes two files can share
// (rule A: a size other than 0 listed twice or more; rule B: neighbouring
// distinct sizes of at least 4 MiB within an eighth of the larger).
std::optional<SizeSet> sizes_to_hash(const GatheringState& g);
// sizes_to_hash, recorded in `asked` for the machine when present.
std::optional<SizeSet> sizes_for_machine(GatheringState& g, const std::string& machine_id);
void stop_awaiting_machine(GatheringState& g, const std::string& key);

// What the corpus panel shows of a gathering.
struct Contribution {
  Instance machine;
  std::vector<std::string> roots;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t hashed = 0;
  bool behind = false;
};

struct CorpusView {
  Collapsed collapsed;
  std::vector<Contribution> contributions;
  std::vector<Instance> awaiting;
  std::vector<BlobRow> blobs;
  std::vector<Seen> unshared;
  bool elsewhere = false;
};

CorpusView build_corpus_view(const GatheringState& g, bool elsewhere);
// One compact object, keys in the view's order; paths that are not valid
// UTF-8 written with U+FFFD in place of each bad sequence.
std::string write_corpus_view(const CorpusView& view);

}  // namespace kestrabel::network::gathering
