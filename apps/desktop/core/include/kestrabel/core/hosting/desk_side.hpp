#pragma once

// The desk side of the host: what the host server's tasks and the hosting
// commands share of the workspace while hosting. It answers every ask that
// the server lets through (answer_ask), lists the offers and reads an
// offered decision's question.
//
// Locks, always in this order: "store" (the workspace's lock, shared with
// every decision command) before "graphs" before "desks", never "store"
// while either is held; "chunk lists", "lease paths", the content hashes'
// own lock and the gathering side's calls with neither held. No file is read
// under "store". A
// poisoned "store" or "desks" ends an ask without an answer: answer_ask
// throws network::PoisonedLock naming it, which ends the server's request.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/core/hosting/content_hashes.hpp"
#include "kestrabel/core/hosting/desks.hpp"
#include "kestrabel/core/hosting/gathering_side.hpp"
#include "kestrabel/core/hosting/layer_graphs.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/network/host/hosting_state.hpp"
#include "kestrabel/network/host/named_lock.hpp"
#include "kestrabel/store/candidates.hpp"

namespace kestrabel::core::hosting {

// The most a blob answer sends whole, and the largest piece.
inline constexpr std::uint64_t kWholeFileCap = 142'606'336;
inline constexpr std::uint64_t kLargestPiece = 262'144;
inline constexpr std::size_t kChunkListsKept = 16;
inline constexpr std::size_t kLeasePathsKept = 1024;
inline constexpr std::size_t kEvidenceSidesKept = 4096;
// Answers between two copies of the log (a few pages each; SQLite copies at
// 1,000 pages).
inline constexpr std::uint64_t kAnswersPerLogCopy = 32;

class DeskSide final : public network::HostingPart, public std::enable_shared_from_this<DeskSide> {
 public:
  // The workspace and the gathering side outlive every server task.
  DeskSide(WorkspaceState& workspace, GatheringSide& gathering);

  std::optional<network::DeskQuestion> read_desk_question(std::string_view decision) override;
  std::vector<network::Offer> list_offers() override;
  network::Reply answer_ask(network::Ask ask, const std::optional<network::AskIdentity>& who) override;
  // The asks that read or hash whole files (a listing with this host's own
  // hashing after it, a peer ask, evidence, a blob and a piece list), and
  // next and judge, which wait for the store and compute, run on the
  // blocking pool; every other ask inline.
  boost::asio::awaitable<network::Reply> answer_ask_on(network::Ask ask,
                                                       std::optional<network::AskIdentity> who) override;
  bool holds_lease(std::string_view decision, std::string_view judge) override;

  // Offers the decision under its name and seats again the judges it had.
  void open_offer(const std::string& decision, const std::string& name);
  // Withdraws the offer with its desks and leases; the machine ids of its
  // seated judges.
  std::vector<std::string> close_offer(const std::string& decision);

  WorkspaceState& workspace;
  GatheringSide& gathering;
  LayerGraphs graphs;
  // Nexts and judges being answered now: one alone is answered exactly as
  // if asked by itself.
  std::atomic<int> asking{0};
  network::NamedLock desks_lock{"desks"};
  Desks desks;
  network::NamedLock chunk_lists_lock{"chunk lists"};
  std::deque<std::pair<std::string, records::Chunked>> chunk_lists;  // oldest first
  std::set<std::string> chunking;  // hashes being cut behind an evidence answer
  ContentHashes content_hashes;
  // Where a lease's content of a hash was found: (lease, hash) to its path.
  network::NamedLock lease_paths_lock{"lease paths"};
  std::map<std::pair<std::string, std::string>, std::string> lease_paths;

 private:
  network::Reply answer_branch(network::Ask& ask, const std::optional<network::AskIdentity>& who);
  network::Reply join(network::Ask::Join& join, const std::optional<network::AskIdentity>& who);
  network::Reply next(const network::Ask::Next& next);
  std::optional<network::Lease> held_lease(const std::string& decision, const std::string& layer, const Desk& desk,
                                          const std::string& judge);
  network::Reply annotations_under_store(store::Connection& db, const network::Ask::Annotations& ask);
  network::Reply judge_under_store(store::Connection& db, const network::Ask::Judge& ask, const LeaseRecord& record,
                                   const TakenLease& taken, std::optional<std::uint64_t>& version);
  store::StoreResult<json::Value> pair_evidence(store::Connection& db, const std::string& left,
                                                const std::string& right);
  network::Reply standing(const std::string& decision);
  network::Reply annotations(const network::Ask::Annotations& ask);
  network::Reply give_up(const network::Ask::GiveUp& ask, const std::optional<network::AskIdentity>& who);
  network::Reply evidence(const network::Ask::Evidence& ask, const std::optional<network::AskIdentity>& who);
  network::Reply blob(const network::Ask::Blob& ask, const std::optional<network::AskIdentity>& who);
  network::Reply pieces(const network::Ask::Pieces& ask, const std::optional<network::AskIdentity>& who);
  network::Reply piece(const network::Ask::Piece& ask, const std::optional<network::AskIdentity>& who);
  void cut_behind(const std::string& hash, const std::string& path);
  void keep_chunk_list(const std::string& hash, records::Chunked chunked);
  network::Reply judge(const network::Ask::Judge& ask, const std::optional<network::AskIdentity>& who);

  std::optional<network::Lease> find_lease_pair(const std::string& lease, const std::optional<network::AskIdentity>& who);
  void note_lease_fetch(const std::string& lease, const std::optional<network::AskIdentity>& who,
                        const std::string& item, bool is_hash);
  // The sides of the history evidence read last (oplog::history_evidence_side),
  // by candidate and side, while the connection's candidate stamp is
  // unchanged; under "store".
  store::ChangeStamp evidence_stamp_;
  std::map<std::pair<std::string, std::string>, json::Value> evidence_sides_;

  // The workspace's log copied into its file behind the answers, on a
  // connection of its own, one copy at a time, so that no answer waits under
  // "store" for the copy SQLite makes in a commit once the log has grown.
  void copy_log_behind(const std::string& file);
  std::mutex log_copy_mutex_;
  std::uint64_t answers_since_copy_ = 0;
  bool copying_ = false;

  std::optional<std::string> find_lease_content(const std::string& lease, const std::string& hash,
                                                const std::optional<network::AskIdentity>& who);
};

// The store under "store", or PoisonedLock("store").
WorkspaceState::Lock take_store(WorkspaceState& workspace);

// body(connection) under "store". A named lock that body finds poisoned is
// rethrown only once "store" is released, so that it does not poison the
// store as well.
template <class F>
auto with_store(WorkspaceState& workspace, F&& body) {
  using R = decltype(body(std::declval<store::Connection&>()));
  std::optional<network::PoisonedLock> caught;
  std::optional<R> out;
  {
    auto held = take_store(workspace);
    try {
      out.emplace(body(held.store()));
    } catch (const network::PoisonedLock& poisoned) {
      caught.emplace(poisoned);
    }
  }
  if (caught) throw *caught;
  return std::move(*out);
}

// The content hash of a file: kept in `known` while the file is unchanged,
// else by its fingerprint from the store's cache, else read whole and
// stored; none when the file cannot be examined. Takes "store" briefly, so
// the caller holds none of the desk side's locks.
std::optional<std::string> file_content_hash(WorkspaceState& workspace, ContentHashes& known, const std::string& path);

// The body of an evidence answer, every object's keys in ascending byte
// order and non-finite numbers null.
json::Value evidence_body(const store::Candidate& candidate, const std::vector<Sense>& slice);

}  // namespace kestrabel::core::hosting
