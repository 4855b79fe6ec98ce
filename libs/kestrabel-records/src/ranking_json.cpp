/*
 * Writes ranking results as JSON straight from the kernel's types, with no field tables and no
 * reading side. Members appear in the order of the calls, so moving a call changes the output.
 * write_ranking writes its own "ranking" key and so needs an open object, whereas the other public
 * functions write a bare value and leave any key to the caller. The local helpers cover the pieces
 * that recur, such as lists of ids, counts and optional texts.
 */
#include "kestrabel/records/ranking_json.hpp"

#include <variant>

#include "kestrabel/records/goal.hpp"

namespace kestrabel::records {

namespace {

void write_status(json::Writer& w, const kernel::OrderStatus& status) {
  w.begin_object();
  w.member("status", kernel::name(status.kind));
  // "k" has a meaning only for this kind, so for the others the member is left out, not written as
  // null.
  if (status.kind == kernel::OrderStatus::Kind::TopKResolved) {
    w.key("k");
    w.unsigned_integer(status.k);
  }
  w.end_object();
}

// Writes a value only, so inside an object the key must come first. No ids give an empty array.
void write_ids(json::Writer& w, const std::vector<kernel::CandidateId>& ids) {
  w.begin_array();
  for (const auto& id : ids) w.string(id);
  w.end_array();
}

void write_count(json::Writer& w, std::string_view name, std::uint64_t value) {
  w.key(name);
  w.unsigned_integer(value);
}

// The key is written either way: a missing text becomes null, which stays distinct from an empty
// string.
void write_optional_text(json::Writer& w, std::string_view name, const std::optional<std::string>& text) {
  w.key(name);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

// The assertion's two alternatives share one flat object. "assertion" tells the reader whether to
// expect "higher" and "lower" or "a" and "b".
void write_edge(json::Writer& w, const kernel::JudgementEdge& edge) {
  w.begin_object();
  w.member("event_id", edge.event_id);
  w.member("source", kernel::name(edge.source));
  write_optional_text(w, "context", edge.context);
  if (const auto* pref = std::get_if<kernel::Preference>(&edge.assertion)) {
    w.member("assertion", "preference");
    w.member("higher", pref->higher);
    w.member("lower", pref->lower);
  } else {
    // std::get throws if the variant holds something other than a Tie, so a third kind of
    // assertion needs a branch of its own before this one.
    const auto& tie = std::get<kernel::Tie>(edge.assertion);
    w.member("assertion", "tie");
    w.member("a", tie.a);
    w.member("b", tie.b);
  }
  w.end_object();
}

}  // namespace

// Used on its own and for the "conflicts" member inside a ranking, so a change here shows in both
// outputs.
void write_conflicts(json::Writer& w, const std::vector<kernel::Conflict>& conflicts) {
  w.begin_array();
  for (const auto& conflict : conflicts) {
    w.begin_object();
    w.member("kind", kernel::name(conflict.kind));
    w.key("members");
    write_ids(w, conflict.members);
    w.key("edges");
    w.begin_array();
    for (const auto& edge : conflict.edges) write_edge(w, edge);
    w.end_array();
    w.key("within_one_party");
    w.boolean(conflict.within_one_party);
    w.end_object();
  }
  w.end_array();
}

// The caller opens and closes the surrounding object; this adds one member to it and may stand
// beside others.
void write_ranking(json::Writer& w, const kernel::Ranking& ranking) {
  w.key("ranking");
  w.begin_object();
  w.member("goal", ranking.goal);
  w.key("status");
  write_status(w, ranking.status);
  w.key("rows");
  w.begin_array();
  // Rows keep the order they have in the ranking; nothing is sorted here.
  for (const auto& row : ranking.rows) {
    w.begin_object();
    write_count(w, "from", row.from);
    write_count(w, "to", row.to);
    w.member("kind", kernel::name(row.kind));
    w.key("members");
    write_ids(w, row.members);
    w.end_object();
  }
  w.end_array();
  const auto& s = ranking.stats;
  w.key("stats");
  w.begin_object();
  write_count(w, "candidates", s.candidates);
  write_count(w, "direct_relations", s.direct_relations);
  write_count(w, "superseded_events", s.superseded_events);
  write_count(w, "inferred_relations", s.inferred_relations);
  write_count(w, "unresolved_pairs", s.unresolved_pairs);
  write_count(w, "conflicted_pairs", s.conflicted_pairs);
  write_count(w, "skipped_pairs", s.skipped_pairs);
  write_count(w, "conflicts", s.conflicts);
  write_count(w, "retired_relations", s.retired_relations);
  w.end_object();
  // The key has to come right before the call, because write_conflicts begins with the array
  // itself.
  w.key("conflicts");
  write_conflicts(w, ranking.conflicts);
  w.end_object();
}

// One object for each standing, in the given order; an empty list gives an empty array, not null.
void write_standings(json::Writer& w, const std::vector<kernel::Standing>& standings) {
  w.begin_array();
  for (const auto& standing : standings) {
    w.begin_object();
    w.member("candidate", standing.candidate);
    write_count(w, "direct_comparisons", standing.direct_comparisons);
    write_count(w, "unresolved", standing.unresolved);
    w.key("in_conflict");
    w.boolean(standing.in_conflict);
    w.end_object();
  }
  w.end_array();
}

// No question left to ask is written as null, so a key the caller has just written still gets its
// value.
void write_next_question(json::Writer& w, const std::optional<kernel::NextQuestion>& question) {
  if (!question) {
    w.null();
    return;
  }
  w.begin_object();
  w.member("left", question->left);
  w.member("right", question->right);
  w.member("reason", kernel::name(question->reason));
  write_count(w, "expected_gain", question->expected_gain);
  w.end_object();
}

void write_pair_standing(json::Writer& w, const kernel::Relation& relation,
                         const std::optional<std::vector<kernel::WitnessStep>>& witness) {
  w.begin_object();
  w.member("relation", kernel::name(relation.word));
  // Left out when the relation has no kind, unlike "witness" below, which is present in either
  // case.
  if (relation.kind) w.member("kind", kernel::name(*relation.kind));
  w.key("witness");
  // Null says there is no witness, while a witness without steps gives an empty array; a reader
  // can tell the two apart.
  if (!witness) {
    w.null();
  } else {
    w.begin_array();
    for (const auto& step : *witness) {
      w.begin_object();
      w.member("from", step.from);
      w.member("to", step.to);
      w.member("event", step.event);
      // The context stays in each step as null when absent, so the steps all have the same
      // members.
      write_optional_text(w, "context", step.context);
      w.key("equivalent");
      w.boolean(step.equivalent);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

}  // namespace kestrabel::records
