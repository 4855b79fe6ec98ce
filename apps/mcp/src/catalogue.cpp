/*
 * Builds the tool list a model's client is shown, each tool as a JSON object with a name, a
 * description and an input schema. Small helpers make the schema pieces and one builder puts them
 * together in a fixed order. The decision a server was set up for changes only the join entry: its
 * description and its required list. The general catalogue is built once and shared, while one for
 * a decision is built on request and owned by the caller.
 */
#include "kestrabel/mcp/catalogue.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kestrabel::mcp {

namespace {

// Every word of a description is addressed to the model and part of how it
// behaves; the texts are fixed.

json::Value text_property(std::optional<std::string> description = std::nullopt) {
  // Without a description the schema is just {"type": "string"}; no empty description is written.
  json::Object property{{"type", "string"}};
  if (description) property.push_back({"description", std::move(*description)});
  return property;
}

// The items are limited by an enum of five names, so a client can check a list against the schema
// before it calls.
json::Value sense_list(const char* description) {
  return json::Object{{"type", "array"},
                      {"items", json::Object{{"enum", json::Array{"TEXT", "IMAGE", "AUDIO", "VIDEO", "FIGURES"}}}},
                      {"description", description}};
}

// Properties left out of `required` are optional to the model, and the schema says so only by that
// omission. A name in `required` should therefore match a key in `properties` exactly.
json::Value tool(const char* name, const char* description, json::Object properties,
                 std::vector<const char*> required) {
  json::Array names;
  for (const char* r : required) names.emplace_back(r);
  return json::Object{
      {"name", name},
      {"description", description},
      {"inputSchema", json::Object{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}}}};
}

json::Value build_catalogue(const std::optional<std::string>& set_up_for) {
  json::Array tools;
  // The two names needed in both forms of join. For the general catalogue "decision" is put in
  // front, giving decision, identity, senses; for a server set up for a decision the list stays at
  // identity, senses.
  std::vector<const char*> join_required{"identity", "senses"};
  std::string which = "The id of the decision to judge.";
  if (set_up_for) {
    // For a decision "d1" this adds: This server was set up for the decision d1: leave this out to
    // join it. The id goes in as it stands, and the JSON writer deals with escaping when the
    // catalogue is written out.
    which += " This server was set up for the decision " + *set_up_for + ": leave this out to join it.";
  } else {
    join_required.insert(join_required.begin(), "decision");
  }
  // Here `concurrency` is described but not required, so a join without it still fits the schema.
  tools.push_back(tool(
      "join", "Announce yourself as a judge on a decision and learn the criterion. Call once, before anything else.",
      {{"decision", text_property(std::move(which))},
       {"identity", text_property("Your model name and version. Recorded with every judgement you make.")},
       {"senses", sense_list("What you can actually perceive. You will never be sent a pair whose difference lies "
                             "outside this.")},
       {"concurrency",
        json::Object{{"type", "integer"}, {"description", "How many comparisons you will hold at once."}}}},
      std::move(join_required)));
  tools.push_back(tool("the_question",
                       "The criterion in the user's own words, and which version of it. Re-read if a judgement is "
                       "refused as stale.",
                       {{"decision", text_property()}}, {"decision"}));
  // The judge id is required while `slice` is optional. The description spells out the "mcp:"
  // prefix because the model has to supply the whole id, not just the identity it joined with.
  tools.push_back(tool("next",
                       "Lease the next comparison. Returns nothing when there is no useful question for you right "
                       "now, which is normal and not a reason to stop: more appears as other judges answer.",
                       {{"decision", text_property()},
                        {"judge", text_property("Your judge id: \"mcp:\" followed by the identity you joined with, as "
                                                "the join result names it.")},
                        {"slice", sense_list("What you intend to look at for this comparison. The host may narrow it.")}},
                       {"decision", "judge"}));
  // This tool and blob take a lease and no decision, unlike the tools that work on a decision as a
  // whole.
  tools.push_back(tool("evidence",
                       "The evidence you are permitted to see for one candidate of a leased pair. Ask for each side "
                       "separately, and ask for nothing you cannot use.",
                       {{"lease", text_property()}, {"candidate", text_property()}}, {"lease", "candidate"}));
  tools.push_back(tool("blob",
                       "The bytes behind one content hash from an evidence reply, base64 encoded. Skip this for "
                       "anything you already have: the hash is the identity, so the same content under a different "
                       "filename is the same content.",
                       {{"lease", text_property()}, {"hash", text_property()}}, {"lease", "hash"}));
  // The verdict is a closed set of four words, and `because` may be left out.
  tools.push_back(tool(
      "judge",
      "Answer a leased comparison. Your answer is scoped to the evidence you were given, so LEFT does not mean the "
      "first candidate is better overall \u2014 it means it is better on what you saw. SKIP is a real answer and is "
      "better than guessing.",
      {{"decision", text_property()},
       {"lease", text_property()},
       {"verdict", json::Object{{"enum", json::Array{"LEFT", "RIGHT", "EQUAL", "SKIP"}}}},
       {"because", text_property("Why. Read by a person when two judges disagree, so it should point at the evidence "
                                 "rather than restate the verdict.")}},
      {"decision", "lease", "verdict"}));
  tools.push_back(tool("give_up", "Hand a lease back unanswered so somebody else can take the pair.",
                       {{"decision", text_property()}, {"lease", text_property()}}, {"decision", "lease"}));
  tools.push_back(tool("standing", "What is settled, what is not, and whether the user's goal is met.",
                       {{"decision", text_property()}}, {"decision"}));
  // Only the decision is required. That a call names either one candidate or both sides of a
  // comparison is told in the descriptions alone; the schema does not enforce it.
  tools.push_back(tool(
      "annotations",
      "The people's own notes on a candidate or on a comparison: attributed, free-text claims about why, and marks on "
      "the evidence. Each carries its author, and each is one person's claim rather than ground truth. Name a "
      "candidate for its notes, or two candidates for the notes on that comparison. Read-only.",
      {{"decision", text_property()},
       {"candidate", text_property("A candidate whose notes to read, its own and its media's.")},
       {"left", text_property("One side of a comparison whose notes to read; give `right` too.")},
       {"right", text_property()}},
      {"decision"}));
  return tools;
}

}  // namespace

const json::Value& tool_catalogue() {
  // Built on the first call; the language makes this initialisation happen once even with several
  // threads, and the reference stays valid until the program's static objects are destroyed.
  static const json::Value catalogue = build_catalogue(std::nullopt);
  return catalogue;
}

json::Value tool_catalogue(const std::optional<std::string>& set_up_for) {
  // An absent decision yields a copy of the shared catalogue, so the caller can change its value
  // freely.
  if (!set_up_for) return tool_catalogue();
  return build_catalogue(set_up_for);
}

}  // namespace kestrabel::mcp
