#pragma once

// The decision's candidates kept on its connection while the tables a
// candidate is read from are unchanged (Connection::candidate_stamp): an
// answer recorded between two views keeps them.

#include <memory>
#include <string_view>
#include <vector>

#include "kestrabel/store/candidates.hpp"

namespace kestrabel::store {

// load_kept_candidates(connection, decision_id), shared. The candidates read last
// on this connection are given again while its candidate stamp is unchanged
// and they were read outside a transaction; a failure is never kept.
StoreResult<std::shared_ptr<const std::vector<KeptCandidate>>> shared_candidates(Connection& connection,
                                                                             std::string_view decision_id);

// A large decision's candidates as a reader wrote them, one text each, but
// those it holds whole (their text depends on more than their rows): kept
// in place of the candidates, packed, in a small part of their memory.
struct WrittenCandidates {
  std::string packed;                 // the texts one after another, packed by the reader
  std::vector<std::size_t> ends;      // by candidate: where its text ends (none for one held whole)
  std::vector<Candidate> whole;       // in order
  std::vector<std::size_t> whole_at;  // ascending: where each of whole stands
};

// What this connection keeps for the decision while its candidates are
// unchanged: the candidates (shared_candidates), their texts, or neither.
// Anything kept for another decision or an older stamp is let go.
struct HeldCandidates {
  ChangeStamp stamp;  // taken before anything else: for keep_written_candidates
  std::shared_ptr<const std::vector<KeptCandidate>> candidates;
  std::shared_ptr<const WrittenCandidates> written;
};
StoreResult<HeldCandidates> held_candidates(Connection& connection, std::string_view decision_id);

// Keeps the texts written of the decision's candidates as read after
// `stamp` was taken, except inside a transaction (as shared_candidates);
// null keeps nothing.
void keep_written_candidates(Connection& connection, std::string_view decision_id, const ChangeStamp& stamp,
                             std::shared_ptr<const WrittenCandidates> written);

}  // namespace kestrabel::store
