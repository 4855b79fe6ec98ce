/*
 * Turns a network::Reply into the JSON result of a tool call: a plain sentence for the model
 * beside the same reply as structured JSON. render_reply picks the sentence by visiting the reply
 * with Sentence, wraps it with text_content and reads the reply's own JSON back for the structured
 * part. render_joined starts from that result and extends its sentence with the judge and
 * decision. tool_error serves failures that have no Reply behind them, so its result has no
 * structured part.
 */
#include "kestrabel/mcp/render.hpp"

#include <string>

#include "kestrabel/foundation/json_source.hpp"

namespace kestrabel::mcp {

namespace {

using network::Reply;

std::string quoted_criterion(std::string_view criterion, std::uint32_t version) {
  return "\"" + std::string(criterion) + "\" (version " + std::to_string(version) + ")";
}

// std::visit picks the overload at compile time and there is no catch-all, so a new kind of Reply
// needs an overload here before render_reply will compile.
struct Sentence {
  std::string operator()(const Reply::Joined& r) const {
    return "Joined. The question is " + quoted_criterion(r.criterion, r.criterion_version) +
           ". Answer only on the evidence you are given.";
  }
  std::string operator()(const Reply::Question& r) const {
    return quoted_criterion(r.criterion, r.criterion_version);
  }
  std::string operator()(const Reply::Comparison& r) const {
    return "Compare " + r.lease.left + " against " + r.lease.right + " on \"" + r.lease.criterion +
           "\". Ask for the evidence of each before answering.";
  }
  std::string operator()(const Reply::Wait& r) const {
    return "Nothing for you right now: " + r.because + ". Ask again shortly.";
  }
  std::string operator()(const Reply::Evidence& r) const {
    std::string text = "The evidence you may use for " + r.of + ".";
    if (!r.holdings.empty()) {
      text += " " + std::to_string(r.holdings.size()) +
              " attachments are named by content hash: fetch only the ones you do not already have.";
    }
    return text;
  }
  std::string operator()(const Reply::Blob& r) const { return "The bytes of " + r.hash + ", base64 encoded."; }
  std::string operator()(const Reply::Pieces& r) const {
    return r.chunked.whole + " is " + std::to_string(r.chunked.size) + " bytes in " +
           std::to_string(r.chunked.pieces.size()) + " pieces. Ask for the ones you do not already have.";
  }
  std::string operator()(const Reply::Piece& r) const {
    return "The piece of " + r.hash + " starting at " + std::to_string(r.at) + ", base64 encoded.";
  }
  std::string operator()(const Reply::Recorded& r) const {
    if (!r.crosscheck) return "Recorded.";
    return "Recorded. This relation had already been inferred while you were looking, so your answer served as a "
           "test of that inference.";
  }
  // With 4 settled, 1 unknown, no conflicts and the goal unmet this reads "4 settled, 1 unknown, 0
  // in conflict. The goal is not met."
  std::string operator()(const Reply::Standing& r) const {
    return std::to_string(r.settled) + " settled, " + std::to_string(r.unknown) + " unknown, " +
           std::to_string(r.conflicts) + " in conflict. The goal is " + (r.goal_met ? "" : "not ") + "met.";
  }
  std::string operator()(const Reply::Hashing& r) const {
    return std::to_string(r.sizes.size()) + " file sizes appear on more than one machine and are worth reading.";
  }
  std::string operator()(const Reply::Gathered& r) const {
    const auto& c = r.collapsed;
    return std::to_string(c.files) + " files across " + std::to_string(c.machines) + " machines, " +
           std::to_string(c.distinct) + " distinct, " + std::to_string(c.duplicates) + " duplicates collapsed.";
  }
  std::string operator()(const Reply::Held& r) const {
    if (r.machines.empty()) return "Nothing in the corpus holds " + r.hash + ".";
    std::string names;
    for (const auto& machine : r.machines) {
      // The separator goes in front of each name but the first, so machines "a" and "b" give "a,
      // b" with nothing to trim at the end.
      if (!names.empty()) names += ", ";
      names += machine.name;
    }
    return r.hash + " is on " + names + ".";
  }
  std::string operator()(const Reply::Annotations& r) const {
    if (r.items.empty()) return "Nobody has noted anything on " + r.of + ".";
    const std::string count = r.items.size() == 1 ? "1 note" : std::to_string(r.items.size()) + " notes";
    return count + " on " + r.of +
           ", each attributed to whoever wrote it and each one person's claim rather than ground truth.";
  }
  std::string operator()(const Reply::Refused& r) const { return "Refused: " + r.because; }
};

// The content is a list holding a single text item. render_joined relies on that shape when it
// takes element 0 and looks for its "text" field.
json::Value text_content(std::string text) {
  return json::Array{json::Object{{"text", std::move(text)}, {"type", "text"}}};
}

}  // namespace

json::Value render_reply(network::Reply reply) {
  // A refusal counts as an error for the client but is still a Reply, so it sets isError and keeps
  // its structured part.
  const bool refused = std::holds_alternative<Reply::Refused>(reply.value);
  std::string sentence = std::visit(Sentence{}, reply.value);
  // Every Reply converts: its own JSON text read back as a free value.
  auto structured = json::parse(network::write_reply(reply));
  // If the reply's JSON does not parse, structuredContent becomes null and the sentence still goes
  // out.
  return json::Object{{"content", text_content(std::move(sentence))},
                      {"isError", refused},
                      {"structuredContent", structured ? std::move(*structured) : json::Value()}};
}

// Meant for a join that succeeded: call_tool sends a refused one to render_reply instead, because
// the added text tells the model it now judges.
json::Value render_joined(network::Reply reply, std::string_view judge, std::string_view decision) {
  json::Value result = render_reply(std::move(reply));
  // The finished result is edited in place, found by member name rather than position. Just the
  // sentence grows; structuredContent stays the reply as it came.
  for (auto& member : result.as_object()) {
    if (member.name != "content") continue;
    for (auto& field : member.value.as_array()[0].as_object()) {
      if (field.name != "text") continue;
      field.value.as_string() += " You judge as \"" + std::string(judge) + "\" on decision \"" + std::string(decision) +
                                 "\": give these as `judge` and `decision` to the other tools.";
    }
  }
  return result;
}

json::Value tool_error(std::string_view message) {
  return json::Object{{"content", text_content(std::string(message))}, {"isError", true}};
}

}  // namespace kestrabel::mcp
