/*
 * Turns the verdicts of the evidence layers on one pair of candidates into one result with a
 * sentence that gives the reason. The kind of policy picks the rule. A veto sets one layer aside,
 * composes the rest by calling the entry point again and then lays its own ruling over the
 * outcome. A result is settled, disagreed or silent; the judges' statements play no part in the
 * choice and are only passed along with a disagreement.
 */
#include "kestrabel/core/composition/explain.hpp"

#include <limits>

namespace kestrabel::core::composition {

namespace {

// Equal and Skip are not sides: a layer with either one favours neither candidate.
constexpr bool sides(Verdict v) { return v == Verdict::Left || v == Verdict::Right; }

std::string_view word(Verdict v) {
  switch (v) {
    case Verdict::Left: return "the first";
    case Verdict::Right: return "the second";
    default: return "neither";
  }
}

// Stops at the largest 64-bit value instead of wrapping round to a small total, which could make
// the heavier side lose. Comparing a with max - b keeps the test itself from overflowing.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Equal counts as an opinion here, so Left with Equal is a split, while Skip is passed over: Left,
// Skip, Left settles on Left with 2 slices.
Composed unanimous(const LayerVerdicts& verdicts, const std::vector<JudgeSaid>& statements) {
  std::optional<Verdict> first;
  bool split = false;
  std::uint64_t spoke = 0;
  for (const auto& [key, v] : verdicts) {
    if (v == Verdict::Skip) continue;
    ++spoke;
    if (!first) {
      first = v;
    } else if (v != *first) {
      split = true;
    }
  }
  if (!first) return Composed::silent();
  if (!split) return Composed::settled(*first, "every one of the " + std::to_string(spoke) + " evidence slices agreed");
  std::string because;
  // A second pass words the split, naming each layer that spoke, for example "a says the first, b
  // says neither" for Left and Equal.
  for (const auto& [key, v] : verdicts) {
    if (v == Verdict::Skip) continue;
    if (!because.empty()) because += ", ";
    because += key;
    because += " says ";
    because += word(v);
  }
  return Composed::disagreed(std::move(because), statements);
}

// Counts only layers that take a side. Two Left, one Right and three Equal settle on Left with "2
// of the evidence slices to 1".
Composed majority(const LayerVerdicts& verdicts, const std::vector<JudgeSaid>& statements) {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  for (const auto& [key, v] : verdicts) {
    if (v == Verdict::Left) left = saturating_add(left, 1);
    if (v == Verdict::Right) right = saturating_add(right, 1);
  }
  if (left > right) {
    return Composed::settled(Verdict::Left,
                             std::to_string(left) + " of the evidence slices to " + std::to_string(right));
  }
  if (right > left) {
    return Composed::settled(Verdict::Right,
                             std::to_string(right) + " of the evidence slices to " + std::to_string(left));
  }
  // The totals are level here, so a zero left means a zero right too: no layer took a side, even
  // if some said Equal.
  if (left == 0) return Composed::silent();
  return Composed::disagreed("the slices split " + std::to_string(left) + " against " + std::to_string(right),
                             statements);
}

Composed weighted(const Weighted& rule, const LayerVerdicts& verdicts, const std::vector<JudgeSaid>& statements) {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  for (const auto& [key, v] : verdicts) {
    if (!sides(v)) continue;
    // A layer the rule does not list keeps weight 0 and moves neither total. Left at 3 against two
    // Rights at 1 each gives 3 against 2.
    std::uint64_t weight = 0;
    // Slices are matched through layer_key, the form the verdicts are keyed by, and the first
    // match is used.
    for (const auto& [slice, w] : rule.weights) {
      if (layer_key(slice) == key) {
        weight = w;
        break;
      }
    }
    if (v == Verdict::Left) {
      left = saturating_add(left, weight);
    } else {
      right = saturating_add(right, weight);
    }
  }
  if (left > right) {
    return Composed::settled(Verdict::Left, "weighted " + std::to_string(left) + " against " + std::to_string(right));
  }
  if (right > left) {
    return Composed::settled(Verdict::Right, "weighted " + std::to_string(right) + " against " + std::to_string(left));
  }
  // Level at zero also covers layers that took sides but carry no weight.
  if (left == 0) return Composed::silent();
  return Composed::disagreed("the weights came out level at " + std::to_string(left) + " each", statements);
}

// The first listed slice that takes a side decides alone. It never reports a disagreement, so it
// needs no statements.
Composed in_order(const InOrder& rule, const LayerVerdicts& verdicts) {
  for (const auto& slice : rule.order) {
    std::string key = layer_key(slice);
    auto found = verdicts.find(key);
    // An absent, Equal or Skip layer passes the question to the next slice in the order.
    if (found != verdicts.end() && sides(found->second)) return Composed::settled(found->second, "decided on " + key);
  }
  // No listed slice took a side. One Equal from any layer, listed or not, is enough to settle on
  // Equal; sides taken by unlisted layers are not used.
  for (const auto& [key, v] : verdicts) {
    if (v != Verdict::Equal) continue;
    std::string keys;
    for (std::size_t i = 0; i < rule.order.size(); ++i) {
      if (i > 0) keys += ", then ";
      keys += layer_key(rule.order[i]);
    }
    return Composed::settled(Verdict::Equal, "nothing separated them on " + keys);
  }
  return Composed::silent();
}

}  // namespace

Composed explain_composed_verdict(const Policy& policy, const LayerVerdicts& verdicts,
                                  const std::vector<JudgeSaid>& statements) {
  return std::visit(
      [&](const auto& rule) -> Composed {
        using R = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<R, Unanimous>) {
          return unanimous(verdicts, statements);
        } else if constexpr (std::is_same_v<R, Majority>) {
          return majority(verdicts, statements);
        } else if constexpr (std::is_same_v<R, Weighted>) {
          return weighted(rule, verdicts, statements);
        } else if constexpr (std::is_same_v<R, InOrder>) {
          return in_order(rule, verdicts);
        } else {
          // Each veto takes its own layer out before the rest is composed.
          const std::string key = layer_key(rule.sense);
          // Works on a copy, so the caller's verdicts keep the layer that is removed here.
          LayerVerdicts rest = verdicts;
          auto found = rest.find(key);
          std::optional<Verdict> ruling;
          if (found != rest.end()) {
            // Equal or Skip gives no ruling, yet the layer is still removed, and the result of the
            // rest stands as it is.
            if (sides(found->second)) ruling = found->second;
            rest.erase(found);
          }
          // rule.then must be set, as it is followed without a check. Nested vetoes recurse with
          // one layer fewer each time they find theirs.
          Composed inner = explain_composed_verdict(*rule.then, rest, statements);
          if (!ruling) return inner;
          // The ruling wins either way; this only picks the wording. A silent rest counts as
          // agreement. If the veto says Left and the rest settled on Right, the result is Left
          // with the second text.
          const bool agrees = inner.kind == Composed::Kind::Silent ||
                              (inner.kind == Composed::Kind::Settled && inner.verdict == *ruling);
          return Composed::settled(*ruling, agrees ? key + " ruled the other out"
                                                   : key + " ruled out the candidate the other evidence preferred");
        }
      },
      policy.rule);
}

}  // namespace kestrabel::core::composition
