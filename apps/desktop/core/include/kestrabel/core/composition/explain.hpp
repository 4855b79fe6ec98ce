#pragma once

// The composed verdict of one pair under a Policy, with the sentence that
// says how the rule reached it. Pure: nothing here fails on data; a rule
// that names evidence no layer has simply reaches nothing.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/composition/policy.hpp"

namespace kestrabel::core::composition {

// Relative to the pair as listed: LEFT is the first (smaller id). The
// records' own type, named "LEFT", "RIGHT", "EQUAL", "SKIP".
using Verdict = records::Verdict;
using records::verdict_name;

// One statement that went into composing a pair.
struct JudgeSaid {
  std::string judge;          // empty for a verdict inferred from a layer's graph
  std::vector<Sense> slice;   // the senses of the statement's layer
  Verdict verdict = Verdict::Skip;
  bool operator==(const JudgeSaid&) const = default;
};

// Layer key -> that layer's verdict on the pair, ascending by key.
using LayerVerdicts = std::map<std::string, Verdict>;

struct Composed {
  enum class Kind : std::uint8_t { Settled, Disagreed, Silent };
  Kind kind = Kind::Silent;
  Verdict verdict = Verdict::Skip;  // Settled only: LEFT, RIGHT or EQUAL
  std::string because;              // empty for Silent
  std::vector<JudgeSaid> said;      // Disagreed only: every statement, in order

  static Composed settled(Verdict v, std::string because) { return {Kind::Settled, v, std::move(because), {}}; }
  static Composed disagreed(std::string because, std::vector<JudgeSaid> said) {
    return {Kind::Disagreed, Verdict::Skip, std::move(because), std::move(said)};
  }
  static Composed silent() { return {}; }
  bool operator==(const Composed&) const = default;
};

Composed explain_composed_verdict(const Policy& policy, const LayerVerdicts& verdicts,
                                  const std::vector<JudgeSaid>& statements);

}  // namespace kestrabel::core::composition
