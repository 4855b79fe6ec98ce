#include "kestrabel/store/candidate_memo.hpp"

#include <string>
#include <utility>

namespace kestrabel::store {

// One decision's candidates per connection: the decision last asked for.
struct CandidateMemo {
  ChangeStamp stamp;
  std::string decision;
  std::shared_ptr<const std::vector<KeptCandidate>> candidates;  // or null
  std::shared_ptr<const WrittenCandidates> written;               // or null
};

StoreResult<std::shared_ptr<const std::vector<KeptCandidate>>> shared_candidates(Connection& connection,
                                                                             std::string_view decision_id) {
  // Taken before the rows are read: a commit elsewhere while they are read
  // moves the next stamp, so rows that may have missed it are not given.
  KESTRABEL_TRY(ChangeStamp stamp, connection.candidate_stamp());
  std::shared_ptr<CandidateMemo>& memo = connection.candidate_memo();
  if (memo && memo->candidates && memo->decision == decision_id && memo->stamp == stamp) return memo->candidates;
  KESTRABEL_TRY(std::vector<KeptCandidate> read, load_kept_candidates(connection, decision_id));
  auto candidates = std::make_shared<const std::vector<KeptCandidate>>(std::move(read));
  // Inside a transaction what was read may still be rolled back while the
  // stamp stays, so such rows are given once and not kept.
  if (connection.in_transaction()) {
    memo.reset();
  } else {
    memo = std::make_shared<CandidateMemo>(CandidateMemo{stamp, std::string(decision_id), candidates, nullptr});
  }
  return candidates;
}

StoreResult<HeldCandidates> held_candidates(Connection& connection, std::string_view decision_id) {
  HeldCandidates held;
  KESTRABEL_TRY(held.stamp, connection.candidate_stamp());
  std::shared_ptr<CandidateMemo>& memo = connection.candidate_memo();
  if (memo && memo->decision == decision_id && memo->stamp == held.stamp) {
    held.candidates = memo->candidates;
    held.written = memo->written;
  } else {
    memo.reset();
  }
  return held;
}

void keep_written_candidates(Connection& connection, std::string_view decision_id, const ChangeStamp& stamp,
                             std::shared_ptr<const WrittenCandidates> written) {
  std::shared_ptr<CandidateMemo>& memo = connection.candidate_memo();
  if (!written || connection.in_transaction()) {
    memo.reset();
  } else {
    memo = std::make_shared<CandidateMemo>(CandidateMemo{stamp, std::string(decision_id), nullptr, std::move(written)});
  }
}

}  // namespace kestrabel::store
