/*
 * Plain records with member-wise equality and no logic of their own. Counts start at zero, flags
 * at false and lists empty, so a default-built PairEvidence stands for a decision with nothing
 * recorded. Names and texts are held as strings, so the account stays valid without the objects it
 * was gathered from.
 */
#pragma once

// PairEvidence: the account of how a decision was reached that the reports
// print. Gathered by the core's pair_evidence; the writers only read it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrabel::exporting {

struct PairEvidence {
  struct Judge {
    std::string name;
    std::uint64_t count = 0;
    bool is_model = false;
    bool operator==(const Judge&) const = default;
  };
  struct ModelPull {
    std::string judge, left, right, text;
    bool operator==(const ModelPull&) const = default;
  };
  struct InferredPair {
    std::string a, b;
    bool operator==(const InferredPair&) const = default;
  };
  struct LimitedView {
    std::string left, right, side;
    double viewed = 0;
    bool operator==(const LimitedView&) const = default;
  };
  struct OutsideOpen {
    // No value is not the same as zero: an open without a duration compares unequal to one
    // recorded as 0 ms.
    std::optional<std::int64_t> duration_ms;
    std::string name;
    bool operator==(const OutsideOpen&) const = default;
  };
  struct JudgesWords {
    std::string left, right, judge, words;
    bool operator==(const JudgesWords&) const = default;
  };

  std::vector<Judge> judges;
  std::uint64_t direct_comparisons = 0;
  std::uint64_t inferred_relations = 0;
  std::uint64_t judged_by_person = 0;
  std::uint64_t judged_by_model = 0;
  std::uint64_t blind_comparisons = 0;
  std::vector<ModelPull> model_pulls;
  // side_placement_text in wording.hpp takes these same three counts in this order; they share one
  // type, so swapped arguments would compile unnoticed.
  std::uint64_t sides_recorded = 0;
  std::uint64_t decided = 0;
  std::uint64_t left_wins = 0;
  std::vector<InferredPair> inferred_pairs;
  std::vector<LimitedView> limited_views;
  std::vector<OutsideOpen> outside_opens;
  bool contradicted = false;
  std::vector<JudgesWords> judges_words;
  bool operator==(const PairEvidence&) const = default;
};

}  // namespace kestrabel::exporting
