/*
 * Gathers what a report says about how a decision's pairs were judged: who answered, what model
 * judges pulled, which pairs were placed by inference, how much was viewed, and the notes left.
 * The current graph's edges drive most of it, and each edge's event id leads to the stored event
 * and to its provenance. Either may be absent, and then just the parts that need it are left out,
 * whereas a failed load or an unreadable provenance ends the call. The notes follow the stored
 * events instead of the edges.
 */
#include "kestrabel/core/export/pair_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "kestrabel/store/annotations.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/provenance.hpp"

namespace kestrabel::core::exports {

namespace {

using exporting::PairEvidence;

// Accepting a suggestion does not turn it into a person's answer.
bool model_answer(kernel::JudgementSource source) {
  return source == kernel::JudgementSource::AiSuggested || source == kernel::JudgementSource::AiAccepted;
}

std::string judge_of(const kernel::PreferenceEvent& event) {
  return event.judged_by ? event.judged_by->judge : std::string();
}

// Adds a plain "s" for any count but 1, so it suits only nouns with a regular plural: "1 file", "0
// files", "3 candidates".
std::string counted(std::uint64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// What a model judge pulled before answering, in words.
std::string pulled_text(const json::Value& consumed) {
  // Anything of an unexpected shape counts as zero, so odd input gives the last sentence instead
  // of an error. An unsigned "blob_count" wins over the length of "blobs", even when it is 0. Two
  // candidates and a count of 1 read "evidence for 2 candidates and 1 file".
  std::uint64_t n = 0;
  std::uint64_t m = 0;
  if (consumed.is_object()) {
    if (const auto* list = consumed.find("candidates"); list != nullptr && list->is_array()) n = list->as_array().size();
    const auto* count = consumed.find("blob_count");
    if (count != nullptr && count->kind() == json::Kind::unsigned_integer) {
      m = count->as_unsigned();
    } else if (const auto* blobs = consumed.find("blobs"); blobs != nullptr && blobs->is_array()) {
      m = blobs->as_array().size();
    }
  }
  if (n > 0 && m > 0) return "evidence for " + counted(n, "candidate") + " and " + counted(m, "file");
  if (n > 0) return "evidence for " + counted(n, "candidate");
  if (m > 0) return counted(m, "file");
  return "nothing beyond the pair itself";
}

}  // namespace

store::StoreResult<PairEvidence> pair_evidence(store::Connection& connection, std::string_view decision,
                                               const kernel::PreferenceGraph& graph, const kernel::Ranking& ranking,
                                               const std::vector<store::Candidate>& candidates) {
  // The first candidate of an id gives its title; an id of none is its own.
  std::unordered_map<std::string_view, const std::string*> titles;
  // Keys and values both refer into `candidates`, which must therefore stay unchanged until the
  // function returns.
  for (const auto& c : candidates) titles.emplace(c.id, &c.title);
  auto title = [&titles](const std::string& id) -> std::string {
    auto found = titles.find(id);
    return found != titles.end() ? *found->second : id;
  };
  PairEvidence evidence;
  KESTRABEL_TRY(auto events, store::load_preference_events(connection, decision));
  std::map<std::string, const kernel::PreferenceEvent*, std::less<>> by_id;
  for (const auto& event : events) by_id.emplace(event.id, &event);

  // Read in judgement order, so that the first unreadable one is the one
  // reported.
  KESTRABEL_TRY(auto payloads, store::load_provenance_payloads(connection, decision));
  std::map<std::string, store::JudgementProvenance, std::less<>> provenances;
  for (const auto& edge : graph.judgements) {
    auto payload = payloads.find(edge.event_id);
    // Edges without a payload are normal and are passed over; an event already read is not read
    // again.
    if (payload == payloads.end() || provenances.contains(edge.event_id)) continue;
    KESTRABEL_TRY(auto provenance, store::read_judgement_provenance(payload->second));
    provenances.emplace(edge.event_id, std::move(provenance));
  }

  // Left and right as the event stored them; the edge's own order otherwise.
  auto sides_of = [&by_id](const kernel::JudgementEdge& edge) {
    auto found = by_id.find(edge.event_id);
    if (found != by_id.end()) return std::make_pair(found->second->left, found->second->right);
    return std::make_pair(edge.first(), edge.second());
  };

  // A tally is keyed by judge name and by model or person together, so one name used by both gets
  // two lines.
  std::vector<std::tuple<std::string, bool, std::uint64_t>> tallies;
  for (const auto& edge : graph.judgements) {
    auto found = by_id.find(edge.event_id);
    // An edge whose event is not found adds to none of the judge counts.
    if (found == by_id.end()) continue;
    const auto& event = *found->second;
    const bool model = model_answer(event.source);
    ++(model ? evidence.judged_by_model : evidence.judged_by_person);
    if (event.blind) ++evidence.blind_comparisons;
    const std::string judge = judge_of(event);
    auto tally = std::find_if(tallies.begin(), tallies.end(),
                              [&](const auto& t) { return std::get<0>(t) == judge && std::get<1>(t) == model; });
    if (tally == tallies.end()) {
      tallies.emplace_back(judge, model, 1);
    } else {
      ++std::get<2>(*tally);
    }
  }
  // Highest count first, then name, then person before model. For example, bot (model) with 5
  // comes before ann (person) with 3, and ann (model) with 3 comes last.
  std::stable_sort(tallies.begin(), tallies.end(), [](const auto& a, const auto& b) {
    if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    return !std::get<1>(a) && std::get<1>(b);
  });
  for (auto& [name, model, count] : tallies) evidence.judges.push_back({name, count, model});
  // Counts every edge, including those without an event, so it can exceed the person and model
  // counts added together.
  evidence.direct_comparisons = graph.judgements.size();

  KESTRABEL_TRY(auto balance, store::count_counterbalancing(connection, decision));
  evidence.sides_recorded = balance.counterbalanced;
  evidence.decided = balance.decided;
  evidence.left_wins = balance.position_a_wins;

  for (const auto& edge : graph.judgements) {
    auto found = by_id.find(edge.event_id);
    auto provenance = provenances.find(edge.event_id);
    // A pull is listed only for a model's answer that has both its event and its provenance, and
    // whose provenance recorded consumed evidence.
    if (found == by_id.end() || provenance == provenances.end() || !model_answer(found->second->source)) continue;
    if (!provenance->second.consumed_evidence) continue;
    const auto [left, right] = sides_of(edge);
    evidence.model_pulls.push_back(
        {judge_of(*found->second), title(left), title(right), pulled_text(*provenance->second.consumed_evidence)});
  }

  // A candidate's index in the graph is its place in graph.candidates; the
  // graph counts the pairs placed by inference alone.
  evidence.inferred_pairs.reserve(graph.inferred_relations);
  const auto& ids = graph.candidates;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Starting at i + 1 visits each pair once and never pairs a candidate with itself: 4
    // candidates give 6 pairs.
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      const kernel::Relation r = kernel::relation_at(graph, i, j);
      // Any other relation word means the pair has no settled place, so it is not listed even if
      // its kind is Inferred.
      const bool placed = r.word == kernel::RelationWord::Greater || r.word == kernel::RelationWord::Less ||
                          r.word == kernel::RelationWord::Equivalent;
      if (placed && r.kind == kernel::RelationKind::Inferred) evidence.inferred_pairs.push_back({title(ids[i]), title(ids[j])});
    }
  }

  for (const auto& edge : graph.judgements) {
    auto provenance = provenances.find(edge.event_id);
    if (provenance == provenances.end()) continue;
    const auto& p = provenance->second;
    const auto [left, right] = sides_of(edge);
    if (!p.sides.empty()) {
      // Looks for the least viewed side. The comparison is strict, so the first of equal sides
      // stays: coverages NaN, 0.3, 0.3 pick the second side.
      const store::SideViewing* least = &p.sides.front();
      for (const auto& side : p.sides) {
        // Total order: a NaN stands above every number.
        const bool less = std::isnan(least->coverage) ? !std::isnan(side.coverage)
                                                      : !std::isnan(side.coverage) && side.coverage < least->coverage;
        if (less) {
          least = &side;
        }
      }
      // Exactly 0.5 is not limited. If all sides are NaN, the least is NaN too, the comparison is
      // false and nothing is reported.
      if (least->coverage < 0.5) evidence.limited_views.push_back({title(left), title(right), title(least->candidate), least->coverage});
    }
    // Outside the check on sides, so opens are kept even when no side viewing was recorded.
    for (const auto& open : p.in_place) evidence.outside_opens.push_back({open.duration_ms, title(open.candidate)});
  }

  evidence.contradicted = ranking.status.kind == kernel::OrderStatus::Kind::Cyclic;
  evidence.inferred_relations = ranking.stats.inferred_relations;

  KESTRABEL_TRY(auto noted, store::comparison_note_pairs(connection, decision));
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& event : events) {
    // Puts the smaller id first, so that (b, a) and (a, b) are one pair. The lookup in `noted`
    // relies on its pairs having that same order.
    auto pair = event.left < event.right ? std::make_pair(event.left, event.right) : std::make_pair(event.right, event.left);
    // The second test also marks the pair as seen, so a pair judged several times has its notes
    // loaded and listed once.
    if (!noted.contains(pair) || !seen.insert(pair).second) continue;
    KESTRABEL_TRY(auto notes, store::load_comparison_annotations(connection, decision, pair.first, pair.second));
    for (const auto& note : notes) {
      evidence.judges_words.push_back({title(pair.first), title(pair.second), note.author, note.note});
    }
  }
  return evidence;
}

}  // namespace kestrabel::core::exports
