// kestrabel-kernel-cli: reads one decision as JSON on standard input and
// writes the kernel's answer as one compact JSON object on standard output.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/records/ranking_json.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/records/answers.hpp"
#include "kestrabel/records/goal.hpp"

namespace {

// Turns one decision, given as a JSON object, into the kernel's ranking, standings, questions and
// pair relations, in a single pass with no state kept between runs. Standard input is read whole
// and decoded into an Input through the Codec specialisations, which tie JSON keys to struct
// members. The answer step then builds one preference graph from the candidates, events and
// retirement sets, and every later kernel call works on that graph. Text that cannot be decoded
// ends with status 2, while a graph that cannot be built is an ordinary JSON answer with status 0.
constexpr std::string_view kUsage = R"(usage: kestrabel-kernel-cli < decision.json

Reads one JSON object on standard input, every key present:
  {"candidates": [id...],
   "events": [{"id", "left", "right",
               "outcome": {"kind":"preferred","candidate":id} | {"kind":"tie"} | {"kind":"skip"},
               "source": "USER" | "JUDGED_IN_PLACE" | "AI_SUGGESTED" | "AI_ACCEPTED" | "IMPORTED" | "INFERRED",
               "context_snapshot_id": text or null, "blind": bool,
               "judged_by": null or {"judge", "criterion_version", "slice"}}...],
   "retired": [event id...], "undone": [event id...],
   "goal": {"goal":"pick_one"} | {"goal":"shortlist","k":n} | {"goal":"rank_all"} | {"goal":"explore"},
   "count": n, "party": null or {"judge", "slice"}, "pairs": [[id, id]...]}

Writes one compact JSON object:
  {"error": sentence}                 when the preference graph cannot be built;
  {"ranking": {...}, "standings": [...], "questions": [...], "pairs": [...]}
                                      otherwise. "questions" holds elicit(graph, goal,
                                      count, party) as next-question objects;
                                      "pairs" one pair standing per asked pair, the
                                      relation of the first id to the second.
  A pair that names an id outside the decision gets {"error": "candidate {id} is
  not part of this decision"} in its place (the first id is checked first).

Exit status 0; 2 with a message on the error stream when the input itself
cannot be read.
)";

namespace json = kestrabel::json;
namespace kernel = kestrabel::kernel;

// The party as it was typed: slice may still be unsorted and hold repeats, so it has to go through
// to_party before the kernel sees it.
struct PartyInput {
  std::string judge;
  std::vector<std::string> slice;
};

struct Input {
  std::vector<std::string> candidates;
  std::vector<kernel::PreferenceEvent> events;
  std::vector<std::string> retired;
  std::vector<std::string> undone;
  kernel::RankingGoal goal;
  std::uint64_t count = 0;
  std::optional<PartyInput> party;
  std::vector<std::pair<std::string, std::string>> pairs;
};

}  // namespace

namespace kestrabel::json {

// The specialisations sit in kestrabel::json because C++ wants them in a namespace enclosing the
// primary template, which is why the unnamed namespace is closed and reopened around them. They
// must also stay ahead of the first use that would instantiate them, here read_body<Input> in
// main.
template <>
struct Codec<kernel::PreferenceEvent> {
  static const RecordForm<kernel::PreferenceEvent>& form() {
    using E = kernel::PreferenceEvent;
    // Built on the first call and kept for the life of the program, so the reference returned
    // stays valid. Each string is the JSON key and must match the usage text; renaming a member
    // alone leaves the input format unchanged.
    static const auto f = RecordForm<E>::record(
        "PreferenceEvent", {
                               field<&E::id>("id"),
                               field<&E::left>("left"),
                               field<&E::right>("right"),
                               field<&E::outcome>("outcome"),
                               field<&E::source>("source"),
                               field<&E::context_snapshot_id>("context_snapshot_id"),
                               field<&E::blind>("blind"),
                               field<&E::judged_by>("judged_by"),
                           });
    return f;
  }
  static Read<kernel::PreferenceEvent> read(Source& s) { return read_record(s, form()); }
};

template <>
struct Codec<PartyInput> {
  static const RecordForm<PartyInput>& form() {
    static const auto f = RecordForm<PartyInput>::record(
        "Party", {field<&PartyInput::judge>("judge"), field<&PartyInput::slice>("slice")});
    return f;
  }
  static Read<PartyInput> read(Source& s) { return read_record(s, form()); }
};

template <>
struct Codec<Input> {
  static const RecordForm<Input>& form() {
    static const auto f = RecordForm<Input>::record("Input", {
                                                                 field<&Input::candidates>("candidates"),
                                                                 field<&Input::events>("events"),
                                                                 field<&Input::retired>("retired"),
                                                                 field<&Input::undone>("undone"),
                                                                 field<&Input::goal>("goal"),
                                                                 field<&Input::count>("count"),
                                                                 field<&Input::party>("party"),
                                                                 field<&Input::pairs>("pairs"),
                                                             });
    return f;
  }
  static Read<Input> read(Source& s) { return read_record(s, form()); }
};

}  // namespace kestrabel::json

namespace {

// The Party the kernel keys judgements by: slice sorted, repeats removed.
kernel::Party to_party(PartyInput input) {
  // std::unique drops only neighbouring repeats, so the sort must come first: ["b","a","b"]
  // becomes a, b, b and then a, b. Two inputs that differ only in slice order or repeats thus give
  // the same Party.
  std::sort(input.slice.begin(), input.slice.end());
  input.slice.erase(std::unique(input.slice.begin(), input.slice.end()), input.slice.end());
  return kernel::Party{std::move(input.judge), std::move(input.slice)};
}

// Returns one complete JSON object without a trailing newline; main adds that.
std::string answer(const Input& input) {
  kernel::RetirementSets retirements;
  retirements.retired.insert(input.retired.begin(), input.retired.end());
  retirements.undone.insert(input.undone.begin(), input.undone.end());

  json::Writer w;
  auto built = kernel::build_graph(input.candidates, input.events, retirements);
  // Checked before the main object is opened, so a refusal is the whole answer and no half-written
  // ranking precedes it.
  if (!built) {
    w.begin_object();
    w.member("error", built.error().message());
    w.end_object();
    return w.take();
  }
  // A reference into built, which therefore has to outlive every use of graph below.
  const kernel::PreferenceGraph& graph = built.value();
  kernel::OptionalParty party;
  // A null party leaves this empty, and elicit is then asked without one. The input is const, so
  // to_party sorts a copy.
  if (input.party) party = to_party(*input.party);

  w.begin_object();
  // No key is written here, unlike for the standings below: write_ranking has to supply its own
  // inside the open object.
  kestrabel::records::write_ranking(w, kernel::ranking(graph, input.goal));
  w.key("standings");
  kestrabel::records::write_standings(w, kernel::candidate_standings(graph));
  w.key("questions");
  w.begin_array();
  for (const auto& q : kernel::elicit(graph, input.goal, input.count, party)) {
    kestrabel::records::write_next_question(w, q);
  }
  w.end_array();
  w.key("pairs");
  w.begin_array();
  for (const auto& [a, b] : input.pairs) {
    auto rel = kernel::relation(graph, a, b);
    auto chain = kernel::witness(graph, a, b);
    // Both results are needed for a standing. When both fail, the error from relation is the one
    // reported.
    if (!rel || !chain) {
      w.begin_object();
      w.member("error", (!rel ? rel.error() : chain.error()).message());
      w.end_object();
      // The error object takes the pair's slot, so output entry i always answers input pair i:
      // with three pairs and a bad second one, the array is standing, error, standing.
      continue;
    }
    kestrabel::records::write_pair_standing(w, rel.value(), chain.value());
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    // Any argument ends the run before standard input is touched. The || binds tighter than the
    // ?:, so both help spellings choose stdout and anything else chooses stderr, matching the
    // status below.
    std::fwrite(kUsage.data(), 1, kUsage.size(), arg == "--help" || arg == "-h" ? stdout : stderr);
    return arg == "--help" || arg == "-h" ? 0 : 2;
  }
  std::string text;
  char buffer[65536];
  // Appends exactly the count fread returned, since the last block is usually short and the buffer
  // has no terminator: 70000 bytes arrive as 65536 and then 4464, and the next read gives 0 and
  // ends the loop.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, got);
  auto input = json::read_body<Input>(text);
  if (!input) {
    std::string message = "kestrabel-kernel-cli: the input cannot be read: " + input.error().message() + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    return 2;
  }
  const std::string out = answer(input.value()) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
