/*
 * Builds a decision's layered view and writes it as JSON. The stored policy, goal, candidates and
 * events are loaded, and the events are grouped into layers by the senses they were judged on.
 * Each layer gets its own standing, then the layers are compared pair by pair to find dominated
 * candidates and trade-offs. The policy is consulted only for trade-offs. Verdicts are filed
 * relative to the lower id and turned round when a pair is listed the other way, so the two orders
 * must not be mixed.
 */
#include "kestrabel/core/composition/layered_view.hpp"

#include <algorithm>
#include <optional>

#include "kestrabel/core/composition/standings_rows.hpp"
#include "kestrabel/records/ranking_json.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core::composition {

std::string_view dominance_name(Dominance d) {
  // Indexed by the enum's numeric value, so the names must stay in the order of Dominance's
  // enumerators, and a new enumerator needs a name here.
  static constexpr std::string_view names[] = {"LEFT", "RIGHT", "LEVEL", "TRADE_OFF", "SILENT"};
  return names[static_cast<std::size_t>(d)];
}

namespace {

// The senses a key names, in key order; none when some piece is not a
// sense's key name (the layer is unplaceable then).
std::optional<std::vector<Sense>> parse_key(const std::string& key) {
  std::vector<Sense> senses;
  // The whole-key case gives an empty list, which is still placeable and differs from the nullopt
  // of an unreadable key.
  if (key == "everything") return senses;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = key.find('+', start);
    // Cuts out the text up to the next plus, or the rest of the key when there is none: "a+b"
    // gives "a", then "b".
    const std::string_view piece =
        std::string_view(key).substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    auto sense = sense_of_key_name(piece);
    if (!sense) return std::nullopt;
    senses.push_back(*sense);
    if (plus == std::string::npos) return senses;
    start = plus + 1;
  }
}

// Restates an event as Left for the lower id and Right for the higher, whichever way round it was
// shown. A preference for neither of the two becomes Skip.
Verdict code_of(const kernel::PreferenceEvent& event, const std::string& low, const std::string& high) {
  switch (event.outcome.kind) {
    case kernel::Outcome::Kind::Tie: return Verdict::Equal;
    case kernel::Outcome::Kind::Skip: return Verdict::Skip;
    case kernel::Outcome::Kind::Preferred:
      if (event.outcome.candidate == low) return Verdict::Left;
      if (event.outcome.candidate == high) return Verdict::Right;
      return Verdict::Skip;
  }
  return Verdict::Skip;
}

// Turns a verdict round for a pair read in the opposite order; Equal and Skip mean the same both
// ways.
Verdict swapped(Verdict v) {
  if (v == Verdict::Left) return Verdict::Right;
  if (v == Verdict::Right) return Verdict::Left;
  return v;
}

}  // namespace

// Gives each layer one verdict by counting its statements. More Left than Right is Left however
// many said Equal. One against one is Skip, even with an Equal beside it, and Equal needs at least
// one Equal and no sides at all.
LayerVerdicts layer_verdicts(const std::vector<JudgeSaid>& statements) {
  struct Count {
    std::uint64_t left = 0, right = 0, equal = 0;
  };
  std::map<std::string, Count> counts;
  for (const auto& s : statements) {
    // The entry is made before the verdict is looked at, so a layer whose judges all skipped still
    // appears, as Skip.
    Count& c = counts[layer_key(Slice::list(s.slice))];
    if (s.verdict == Verdict::Left) ++c.left;
    if (s.verdict == Verdict::Right) ++c.right;
    if (s.verdict == Verdict::Equal) ++c.equal;
  }
  LayerVerdicts out;
  for (const auto& [key, c] : counts) {
    Verdict v = Verdict::Skip;
    if (c.left > c.right) {
      v = Verdict::Left;
    } else if (c.right > c.left) {
      v = Verdict::Right;
    } else if (c.left == 0 && c.equal > 0) {
      v = Verdict::Equal;
    }
    out.emplace(key, v);
  }
  return out;
}

namespace {

// What one layer said about one pair, before anything is listed.
struct Take {
  const std::vector<LayerAnswer>* answers = nullptr;  // none: inferred
  std::optional<Verdict> implied;                     // the inferred statement, if any
  Verdict verdict = Verdict::Skip;
};

// The same rule as in layer_verdicts, applied to bare counts. Change both together, or a listed
// pair could show verdicts that do not make a trade-off.
Verdict side_of(std::uint64_t left, std::uint64_t right, std::uint64_t equal) {
  if (left > right) return Verdict::Left;
  if (right > left) return Verdict::Right;
  return left == 0 && equal > 0 ? Verdict::Equal : Verdict::Skip;
}

}  // namespace

// Each pair is first judged from counts alone; statements, layer
// statements and the composed verdict are built only for a listed pair.
// Both passes follow the same rules, so the verdicts stored in a listed
// Split are those that made it a trade-off.
PairComparison compare_layers_on_pair(const Policy& policy, const std::vector<std::string>& ids,
                                      const std::vector<EvidenceLayer>& layers) {
  PairComparison out;
  // Points into layers. This list, same_numbering and takes share one index, k, so all three must
  // be filled in step.
  std::vector<const EvidenceLayer*> placeable;
  // Whether a layer's graph numbers its candidates as `ids` does, so that
  // relations are asked by index rather than looked up by id.
  std::vector<bool> same_numbering;
  for (const auto& layer : layers) {
    if (!layer.placeable) continue;
    placeable.push_back(&layer);
    // The order must match as well as the ids, because relation_at below is given positions in
    // ids.
    same_numbering.push_back(layer.graph->candidates == ids);
  }
  std::vector<Take> takes(placeable.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Starting at i + 1 visits each pair once: three ids give three pairs.
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      const std::string& left = ids[i];
      const std::string& right = ids[j];
      const bool left_is_low = left < right;
      // Answers are filed under the lower id's position first, not the smaller position. With ids
      // "b", "a" the pair is read at 0 and 1 but looked up as (1, 0).
      const auto pair = left_is_low ? std::pair(i, j) : std::pair(j, i);
      bool cancelled = false;
      bool says_left = false;
      bool says_right = false;
      bool says_equal = false;
      std::uint64_t speaking = 0;
      for (std::size_t k = 0; k < placeable.size(); ++k) {
        const EvidenceLayer& layer = *placeable[k];
        Take& take = takes[k];
        // takes is reused for all pairs; without this reset an earlier pair's answers or implied
        // verdict would carry over.
        take = Take{};
        auto found = layer.answers.find(pair);
        // Direct answers come first; the graph is asked only when the layer has none for this
        // pair.
        if (found != layer.answers.end() && !found->second.empty()) {
          take.answers = &found->second;
          std::uint64_t l = 0, r = 0, e = 0;
          for (const auto& answer : found->second) {
            // Stored codes favour the lower or higher id, so they are turned round when left is
            // the higher one.
            const Verdict v = left_is_low ? answer.code : swapped(answer.code);
            l += v == Verdict::Left ? 1 : 0;
            r += v == Verdict::Right ? 1 : 0;
            e += v == Verdict::Equal ? 1 : 0;
          }
          // Set as soon as one layer has answers on both sides, even at 2 to 1, where a verdict
          // remains. The pair is counted once, however many layers do this.
          if (l > 0 && r > 0) cancelled = true;
          take.verdict = side_of(l, r, e);
        } else {
          std::optional<kernel::RelationWord> word;
          if (same_numbering[k]) {
            word = kernel::relation_at(*layer.graph, i, j).word;
          } else if (auto relation = kernel::relation(*layer.graph, left, right)) {
            word = relation.value().word;
          }
          if (word) {
            switch (*word) {
              case kernel::RelationWord::Greater: take.implied = Verdict::Left; break;
              case kernel::RelationWord::Less: take.implied = Verdict::Right; break;
              case kernel::RelationWord::Equivalent: take.implied = Verdict::Equal; break;
              // Other relations imply nothing, so the layer stays silent on the pair.
              default: break;
            }
          }
          if (take.implied) take.verdict = *take.implied;
        }
        says_left = says_left || take.verdict == Verdict::Left;
        says_right = says_right || take.verdict == Verdict::Right;
        says_equal = says_equal || take.verdict == Verdict::Equal;
        speaking += take.verdict != Verdict::Skip ? 1 : 0;
      }
      if (cancelled) ++out.cancelled;
      // A layer that says Equal has spoken too; a pair counts as compared once two layers have
      // something to say.
      if (speaking >= 2) ++out.compared;
      // One layer for left and none for right is enough; Equal layers do not prevent it. The set
      // keeps a candidate beaten in several pairs only once.
      if (says_left && !says_right) {
        out.dominated.insert(right);
        continue;
      }
      if (says_right && !says_left) {
        out.dominated.insert(left);
        continue;
      }
      // The two flags are equal by now, so this passes only pairs where some layer favours each
      // side.
      if (!says_left) continue;  // level or silent

      // A trade-off: list it.
      std::vector<JudgeSaid> statements;
      std::vector<LayerSaid> said;
      for (std::size_t k = 0; k < placeable.size(); ++k) {
        const EvidenceLayer& layer = *placeable[k];
        const Take& take = takes[k];
        LayerSaid ls;
        ls.layer = layer.key;
        if (take.answers != nullptr) {
          for (const auto& answer : *take.answers) {
            const Verdict v = left_is_low ? answer.code : swapped(answer.code);
            switch (v) {
              case Verdict::Left: ++ls.for_left; break;
              case Verdict::Right: ++ls.for_right; break;
              case Verdict::Equal: ++ls.level; break;
              case Verdict::Skip: ++ls.declined; break;
            }
            // Senses are stored, not the key; layer_verdicts rebuilds the key from them.
            statements.push_back(JudgeSaid{answer.judge, layer.senses, v});
          }
        } else {
          ls.inferred = true;
          // An implied relation becomes one statement and weighs as a single answer. A layer with
          // no implied verdict adds none.
          if (take.implied) statements.push_back(JudgeSaid{"", layer.senses, *take.implied});
        }
        said.push_back(std::move(ls));
      }
      const LayerVerdicts verdicts = layer_verdicts(statements);
      for (auto& ls : said) {
        // A layer that made no statement is absent from verdicts and is shown as Skip. The lookup
        // relies on layer.key matching what layer_key gives for the same senses.
        auto v = verdicts.find(ls.layer);
        ls.verdict = v == verdicts.end() ? Verdict::Skip : v->second;
      }
      Composed composed =
          verdicts.empty() ? Composed::silent() : explain_composed_verdict(policy, verdicts, statements);
      out.disagreements.push_back(Split{left, right, std::move(said), Dominance::TradeOff, std::move(composed)});
    }
  }
  return out;
}

// Reads the decision in several separate loads, so callers hold the workspace lock throughout to
// keep them consistent. Any failed load ends the build with its error.
Result<Layered> build_layered_view(store::Connection& connection, std::string_view decision) {
  Layered view;
  KESTRABEL_TRY(std::optional<std::string> stored, text_of(store::load_composition(connection, decision)));
  if (stored) {
    // A stored rule that does not read is no error: unanimous, not stated.
    auto policy = json::read_body_with(*stored, [](json::Source& s) { return read_policy(s); });
    if (policy) {
      view.policy = std::move(policy).value();
      // Set only when the stored rule was read, which lets a reader tell a chosen policy from the
      // default.
      view.stated = true;
    }
  }
  KESTRABEL_TRY(kernel::RankingGoal goal, text_of(store::load_goal(connection, decision)));
  KESTRABEL_TRY(std::vector<std::string> ids, text_of(store::load_active_candidate_ids(connection, decision)));
  KESTRABEL_TRY(kernel::RetirementSets retirements, text_of(store::load_retirement_sets(connection, decision)));
  KESTRABEL_TRY(std::vector<kernel::PreferenceEvent> events,
                text_of(store::load_preference_events(connection, decision)));

  auto rows = standings_rows(ids, events, retirements);
  if (!rows) return fail(rows.error().message());

  // standings_rows keeps only events between active candidates, so every
  // event filed below has both ids here.
  std::map<std::string_view, std::size_t> index_of;
  // The keys are views of the strings in ids, so ids must not change while this map is in use.
  for (std::size_t i = 0; i < ids.size(); ++i) index_of.emplace(ids[i], i);
  std::vector<EvidenceLayer> layers;
  for (const auto& [key, layer_rows] : rows.value()) {
    EvidenceLayer layer;
    layer.key = key;
    // Points into rows, which must therefore outlive layers; both end with this function.
    layer.graph = &layer_rows.graph;
    auto senses = parse_key(key);
    layer.placeable = senses.has_value();
    if (senses) layer.senses = std::move(*senses);
    LayerStanding standing;
    std::set<std::string> judges;
    for (const auto& event : layer_rows.events) {
      // Retired events are dropped before any count, so they add neither answers nor judges.
      if (retirements.retired.contains(event.id)) continue;
      // Events without a judge share one name: together they count as one judge, and a later one
      // replaces an earlier one on the same pair.
      std::string judge = event.judged_by ? event.judged_by->judge : std::string();
      judges.insert(judge);
      // Counts replaced answers as well. A judge who answers the same pair twice gives 2 answers,
      // 1 judge and a single entry in the list.
      ++standing.answers;
      // Such a layer still gets a standing with its ranking and counts; its events are only kept
      // out of the pair comparison.
      if (!layer.placeable) {
        ++view.unplaceable;
        continue;
      }
      // Must order ids as compare_layers_on_pair does, or the pair keys made here would not be
      // found there.
      const bool left_is_low = event.left < event.right;
      const std::string& low = left_is_low ? event.left : event.right;
      const std::string& high = left_is_low ? event.right : event.left;
      const auto low_at = index_of.find(low);
      const auto high_at = index_of.find(high);
      if (low_at == index_of.end() || high_at == index_of.end()) continue;
      auto& list = layer.answers[{low_at->second, high_at->second}];
      const Verdict code = code_of(event, low, high);
      // The latest answer of a judge replaces its earlier one in place.
      auto mine = std::find_if(list.begin(), list.end(), [&](const LayerAnswer& a) { return a.judge == judge; });
      // Relies on events arriving oldest first, since the one met last wins.
      if (mine != list.end()) {
        mine->code = code;
      } else {
        list.push_back(LayerAnswer{std::move(judge), code});
      }
    }
    standing.ranking = kernel::ranking(layer_rows.graph, goal);
    standing.layer = key;
    // Copied, because layer is moved into layers below and the comparison needs its own senses.
    standing.senses = layer.senses;
    standing.judges = judges.size();
    // The set is sorted, so the names come out in a stable order whatever the order of events.
    standing.judge_names.assign(judges.begin(), judges.end());
    // True for exactly one sense, so neither "everything", nor a combined key, nor an unplaceable
    // layer qualifies.
    standing.addressable = layer.senses.size() == 1;
    view.layers.push_back(std::move(standing));
    layers.push_back(std::move(layer));
  }

  // Runs after the loop, when all layers are in place, as it keeps pointers to them.
  PairComparison compared = compare_layers_on_pair(view.policy, ids, layers);
  view.disagreements = std::move(compared.disagreements);
  view.dominated.assign(compared.dominated.begin(), compared.dominated.end());
  view.compared = compared.compared;
  view.cancelled = compared.cancelled;
  return view;
}

namespace {

void write_senses(json::Writer& w, const std::vector<Sense>& senses) {
  w.begin_array();
  for (Sense s : senses) w.string(sense_name(s));
  w.end_array();
}

// The members depend on the kind, so a reader looks at "composed" first: only a settled result has
// a verdict, only a disagreed one has "said", and a silent one has nothing more.
void write_composed(json::Writer& w, const Composed& composed) {
  w.begin_object();
  switch (composed.kind) {
    case Composed::Kind::Settled:
      w.member("composed", "settled");
      w.member("verdict", verdict_name(composed.verdict));
      w.member("because", composed.because);
      break;
    case Composed::Kind::Disagreed:
      w.member("composed", "disagreed");
      w.member("because", composed.because);
      w.key("said");
      w.begin_array();
      for (const auto& s : composed.said) {
        w.begin_object();
        w.member("judge", s.judge);
        w.key("slice");
        write_senses(w, s.slice);
        w.member("verdict", verdict_name(s.verdict));
        w.end_object();
      }
      w.end_array();
      break;
    case Composed::Kind::Silent:
      w.member("composed", "silent");
      break;
  }
  w.end_object();
}

}  // namespace

// Each key must be followed by exactly one value, and each begin by its end, in this order.
void write_layered_view(json::Writer& w, const Layered& view) {
  w.begin_object();
  w.key("policy");
  write_policy(w, view.policy);
  w.member("stated", view.stated);
  w.key("layers");
  w.begin_array();
  for (const auto& layer : view.layers) {
    w.begin_object();
    w.member("layer", layer.layer);
    w.key("senses");
    write_senses(w, layer.senses);
    // No key comes first, because the ranking writes its own members into the object already open
    // for this layer.
    records::write_ranking(w, layer.ranking);
    w.member("answers", layer.answers);
    w.member("judges", layer.judges);
    w.member("judge_names", layer.judge_names);
    w.member("addressable", layer.addressable);
    w.end_object();
  }
  w.end_array();
  w.key("disagreements");
  w.begin_array();
  for (const auto& split : view.disagreements) {
    w.begin_object();
    w.member("left", split.left);
    w.member("right", split.right);
    w.key("said");
    w.begin_array();
    for (const auto& s : split.said) {
      w.begin_object();
      w.member("layer", s.layer);
      w.member("verdict", verdict_name(s.verdict));
      w.member("for_left", s.for_left);
      w.member("for_right", s.for_right);
      w.member("level", s.level);
      w.member("declined", s.declined);
      w.member("inferred", s.inferred);
      w.end_object();
    }
    w.end_array();
    w.member("dominance", dominance_name(split.dominance));
    w.key("composed");
    write_composed(w, split.composed);
    w.end_object();
  }
  w.end_array();
  w.member("dominated", view.dominated);
  w.member("compared", view.compared);
  w.member("cancelled", view.cancelled);
  w.member("unplaceable", view.unplaceable);
  w.end_object();
}

// The convenience form for a caller that wants the view as a whole document, not as part of a
// larger one.
std::string layered_view_json(const Layered& view) {
  json::Writer w;
  write_layered_view(w, view);
  return w.take();
}

}  // namespace kestrabel::core::composition
