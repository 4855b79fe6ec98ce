#pragma once

// The decision view: the whole state of one decision as the window sees it,
// rebuilt from the store and the kernel for every answer and never cached.
//
// Invariants of every view built here: crosschecks.asked is the sum of the
// four counts; there is one disagreement per answer counted in reversed or
// equal; has_conflicts holds exactly when the graph has conflicts (so the
// ranking's `conflicts` statistic is above 0 and its list is not empty);
// every id in standings and ranking rows is a candidate listed with archived
// false.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/records/goal.hpp"
#include "kestrabel/records/requirement.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/provenance.hpp"

namespace kestrabel::core {

struct CrossChecks {
  std::uint64_t asked = 0;
  std::uint64_t matched = 0;
  std::uint64_t reversed = 0;
  std::uint64_t equal = 0;
  std::uint64_t skipped = 0;
  std::vector<store::Disagreement> disagreements;
};

// The view's candidates: those read, as the store keeps them, except the
// ones whose media or sources the view changes (sizes on disk, previews, a
// corrected fact's source), which it holds as copies of its own. A copy of
// every candidate would double what a large decision holds. A candidate as
// read may keep provenance texts to be written as they stand.
class ViewCandidates {
 public:
  ViewCandidates() = default;
  ViewCandidates(std::shared_ptr<const std::vector<store::KeptCandidate>> read,
                 const std::optional<std::filesystem::path>& local_data_folder);

  std::size_t size() const { return read_ ? read_->size() : 0; }
  // The candidates as read, before the view's changes.
  const std::vector<store::KeptCandidate>& read() const;

  // Calls f(candidate, kept) on every candidate, in order: kept is the
  // candidate as read with its kept texts, or null for a copy of the view's.
  template <class F>
  void for_each(F&& f) const {
    std::size_t next = 0;
    for (std::size_t i = 0; i < size(); ++i) {
      if (next < own_at_.size() && own_at_[next] == i) {
        f(own_[next++], static_cast<const store::KeptCandidate*>(nullptr));
      } else {
        const store::KeptCandidate& kept = (*read_)[i];
        f(kept.candidate, &kept);
      }
    }
  }

 private:
  std::shared_ptr<const std::vector<store::KeptCandidate>> read_;
  std::vector<store::Candidate> own_;  // the changed ones, in order
  std::vector<std::size_t> own_at_;    // ascending: where each of own_ stands
};

struct DecisionView {
  std::string name;
  std::string workspace;
  ViewCandidates candidates;
  // A large decision's text up to the end of its candidates, written as they
  // were read (`candidates` then holds none): the text and every candidate
  // are never whole at once.
  std::optional<json::Writer> written;
  kernel::Ranking ranking;
  std::optional<kernel::NextQuestion> next_question;
  std::vector<kernel::Standing> standings;
  bool has_conflicts = false;
  CrossChecks crosschecks;
  store::Counterbalancing counterbalancing;
  std::vector<records::Pairing> pairing;
  std::vector<std::string> card_keys;
  std::vector<std::string> dimensions;
  std::vector<records::Requirement> requirements;
  std::optional<std::string> criterion;
  std::uint32_t criterion_version = 1;
};

// Takes the workspace lock itself (the caller must not hold it) for the
// whole build and releases it on every path; writes nothing.
Result<DecisionView> build_decision_view(WorkspaceState& workspace, std::string decision,
                                         const std::optional<std::filesystem::path>& local_data_folder);

// For every fact with a person's override: source_ref and provenance none.
void clear_overridden_sources(std::vector<store::Candidate>& candidates);

// One candidate as the view lists it, written from the candidate whole.
void write_view_candidate(json::Writer& w, const store::Candidate& candidate);

// The DecisionView JSON, compact, keys in the view's order.
void write_decision_view(json::Writer& w, const DecisionView& view);

// The view's JSON text, in a buffer sized beforehand for a large view; the
// second continues the text the view holds rather than copying it.
std::string decision_view_json(const DecisionView& view);
std::string decision_view_json(DecisionView&& view);

}  // namespace kestrabel::core
