/*
 * Turns short literals into kernel inputs and kernel results back into one-line strings, so that a
 * test table can compare whole results as text. The outcome, attribution, event and retirement
 * builders feed graph_of, which hands a finished graph to the code under test. The text overloads
 * print what comes back, the larger ones by calling the smaller, so a change to a separator or to
 * the word order here shifts the expected strings of the tests that use it.
 */
#pragma once
// Compact builders and printers for kernel tests.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace kestrabel::kernel::testing {

// prefix followed by the number (avoids a false -Wrestrict of g++ 12 on
// "literal" + std::string temporaries).
inline std::string numbered(std::string prefix, std::uint64_t i) {
  prefix.append(std::to_string(i));
  return prefix;
}

inline Outcome pref(const std::string& id) { return Outcome::preferred(id); }
inline Outcome tie() { return Outcome::tie(); }
inline Outcome skip() { return Outcome::skip(); }

inline Attribution by(const std::string& judge, std::vector<std::string> slice = {}) {
  return Attribution{judge, 1, std::move(slice)};
}

// The judge comes before source and context here, while the event itself takes it last. A test
// that wants a context must therefore pass a judge first, which may be {} for none.
inline PreferenceEvent ev(const std::string& id, const std::string& left, const std::string& right, Outcome outcome,
                          std::optional<Attribution> judge = std::nullopt,
                          JudgementSource source = JudgementSource::User,
                          std::optional<std::string> context = std::nullopt) {
  return PreferenceEvent{id, left, right, std::move(outcome), source, std::move(context), false, std::move(judge)};
}

inline RetirementSets retire(std::set<std::string> retired, std::set<std::string> undone = {}) {
  // An undone id counts as retired too: retire({"e1"}, {"e2"}) gives retired {e1, e2} and undone
  // {e2}. The ids are copied before undone is moved away below.
  for (const auto& id : undone) {
    retired.insert(id);
  }
  return RetirementSets{std::move(retired), std::move(undone)};
}

// Builds or fails the test; the caller asserts on the graph.
inline PreferenceGraph graph_of(const std::vector<std::string>& ids, const std::vector<PreferenceEvent>& events,
                                const RetirementSets& retirements = {}) {
  auto built = build_graph(ids, events, retirements);
  if (!built) {
    // ADD_FAILURE marks the test as failed but lets it run on with an empty graph; the fatal
    // FAIL() cannot be used in a function that returns a value.
    ADD_FAILURE() << "build_graph failed: " << built.error().message();
    return {};
  }
  return std::move(built).value();
}

// "GREATER DIRECT", "UNKNOWN", ...
inline std::string text(const Relation& r) {
  std::string out(name(r.word));
  // A relation without a kind prints its word alone, with no trailing space.
  if (r.kind) {
    out += " ";
    out += name(*r.kind);
  }
  return out;
}

// "a>b:e1 b=c:e2", or "none".
inline std::string text(const std::optional<std::vector<WitnessStep>>& chain) {
  // A missing chain prints "none", while a chain without steps would print an empty string.
  if (!chain) {
    return "none";
  }
  std::string out;
  for (const WitnessStep& step : *chain) {
    if (!out.empty()) out += " ";
    out += step.from + (step.equivalent ? "=" : ">") + step.to + ":" + step.event;
    if (step.context) {
      out.push_back('@');
      out.append(*step.context);
    }
  }
  return out;
}

// "a>b:e1" or "a=b:e1".
inline std::string text(const JudgementEdge& edge) {
  return edge.first() + (edge.is_tie() ? "=" : ">") + edge.second() + ":" + edge.event_id;
}

inline std::string text(const std::vector<JudgementEdge>& edges) {
  std::string out;
  for (const auto& e : edges) {
    if (!out.empty()) out += " ";
    out += text(e);
  }
  return out;
}

inline std::string text(const OptionalParty& party) {
  // Judge X with slices s1 and s2 prints as "X/s1/s2", a missing party as "-".
  if (!party) return "-";
  std::string out = party->judge;
  for (const auto& s : party->slice) {
    out.push_back('/');
    out.append(s);
  }
  return out;
}

inline std::string text(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ",";
    out += id;
  }
  return out;
}

// "1-1 RESOLVED a|2-3 UNRESOLVED b,c"
inline std::string text(const std::vector<RankRow>& rows) {
  std::string out;
  for (const RankRow& row : rows) {
    if (!out.empty()) out += "|";
    out += std::to_string(row.from) + "-" + std::to_string(row.to) + " " + std::string(name(row.kind)) + " " +
           text(row.members);
  }
  return out;
}

inline std::string text(const OrderStatus& status) {
  std::string out(name(status.kind));
  // Only this kind carries its k into the text, as in "TOP_K_RESOLVED 2".
  if (status.kind == OrderStatus::Kind::TopKResolved) {
    out.push_back(' ');
    out.append(std::to_string(status.k));
  }
  return out;
}

// "a-b NARROW_TOP 1|..."
inline std::string text(const std::vector<NextQuestion>& questions) {
  std::string out;
  for (const NextQuestion& q : questions) {
    if (!out.empty()) out += "|";
    out += q.left + "-" + q.right + " " + std::string(name(q.reason)) + " " + std::to_string(q.expected_gain);
  }
  return out;
}

}  // namespace kestrabel::kernel::testing
