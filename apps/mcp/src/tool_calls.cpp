/*
 * Answers one tool call from the model: checks the tool name, turns the JSON arguments into a
 * network::Ask, and passes it to the relay if the connection may send it. call_tool drives this
 * through build_ask, and check_ask_session compares the ask with the judge and decision of the
 * last successful join. That pair lives in the caller's `joined`, which call_tool fills in, so a
 * join must succeed before another tool reaches the relay. Bad arguments come back as tool errors,
 * and refusals as rendered replies.
 */
#include "kestrabel/mcp/tool_calls.hpp"

#include <algorithm>
#include <array>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/mcp/render.hpp"

namespace kestrabel::mcp {

namespace {

using network::Ask;
using network::Reply;
using Failed = Failure<std::string>;

constexpr std::uint64_t kMostConcurrency = 16;

// The arguments of one call; every one absent when "arguments" is no object.
class Arguments {
 public:
  // Anything but an object is stored as null, so find needs a single check and each argument
  // simply looks absent.
  explicit Arguments(const json::Value* value) : value_(value != nullptr && value->is_object() ? value : nullptr) {}

  const json::Value* find(std::string_view key) const { return value_ == nullptr ? nullptr : value_->find(key); }

 private:
  // Borrowed from the request's params, which must outlive this object.
  const json::Value* value_;
};

Result<std::string> required_text_argument(const Arguments& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || !v->is_string()) return fail("`" + std::string(key) + "` is required and must be a string");
  return v->as_string();
}

// A value of the wrong type is treated as absent rather than reported, unlike in
// required_text_argument.
std::optional<std::string> optional_text_argument(const Arguments& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

Result<std::vector<network::Sense>> sense_list_argument(const Arguments& args, std::string_view key) {
  const json::Value* v = args.find(key);
  // Absent and null both mean an empty list. Any other value must decode as a list of senses, and
  // one unknown name fails the whole argument.
  if (v == nullptr || v->is_null()) return std::vector<network::Sense>{};
  json::ValueSource source(*v);
  auto senses = json::Codec<std::vector<network::Sense>>::read(source);
  if (!senses) return fail("`" + std::string(key) + "` must be a list of senses: " + senses.error().message());
  return std::move(*senses);
}

Result<network::Verdict> verdict_argument(const Arguments& args) {
  const json::Value* v = args.find("verdict");
  if (v == nullptr) return fail("`verdict` is required");
  json::ValueSource source(*v);
  auto verdict = json::Codec<network::Verdict>::read(source);
  if (!verdict) return fail("`verdict` must be one of LEFT, RIGHT, EQUAL, SKIP");
  return *verdict;
}

// Never fails: an absent value, a string or a negative number gives 1, and a large one is cut to
// the cap, so 40 becomes 16.
std::uint64_t concurrency_argument(const Arguments& args) {
  const json::Value* v = args.find("concurrency");
  if (v == nullptr || v->kind() != json::Kind::unsigned_integer) return 1;
  return std::min(v->as_unsigned(), kMostConcurrency);
}

// call_tool checks names against this list before build_ask sees them. A name added here also
// needs its own branch in build_ask, or it would be built as an annotations ask.
constexpr std::array<std::string_view, 9> kTools = {"join",  "the_question", "next",     "evidence",   "blob",
                                                    "judge", "give_up",      "standing", "annotations"};

// The decision join names, or the one the server was set up for when it
// names none.
Result<std::string> join_decision_argument(const Arguments& args, const std::optional<std::string>& set_up_for) {
  const json::Value* v = args.find("decision");
  // Null counts as leaving the decision out. A value of another wrong type, such as 5, still gets
  // the error from required_text_argument even when a default is set up.
  if (set_up_for && (v == nullptr || v->is_null())) return *set_up_for;
  return required_text_argument(args, "decision");
}

// The Ask of a known tool, or the first argument's error.
Result<Ask> build_ask(std::string_view tool, const Arguments& args, const std::optional<std::string>& set_up_for) {
  // KESTRABEL_TRY leaves with the error at the first bad argument, so the order of these lines
  // within a branch decides which problem the model hears about first.
  if (tool == "join") {
    KESTRABEL_TRY(std::string decision, join_decision_argument(args, set_up_for));
    KESTRABEL_TRY(std::string identity, required_text_argument(args, "identity"));
    KESTRABEL_TRY(std::vector<network::Sense> senses, sense_list_argument(args, "senses"));
    const std::uint64_t concurrency = concurrency_argument(args);
    // The judge id is the identity behind "mcp:", so identity "ann" becomes "mcp:ann". call_tool
    // remembers this id, and a later `next` has to give it exactly.
    network::Judge judge{"mcp:" + identity, identity, network::JudgeKind::Model, std::move(senses), concurrency};
    return Ask{Ask::Join{std::move(decision), std::move(judge), "", std::nullopt}};
  }
  if (tool == "the_question") {
    KESTRABEL_TRY(std::string decision, required_text_argument(args, "decision"));
    return Ask{Ask::TheQuestion{std::move(decision)}};
  }
  if (tool == "next") {
    KESTRABEL_TRY(std::string decision, required_text_argument(args, "decision"));
    KESTRABEL_TRY(std::string judge, required_text_argument(args, "judge"));
    KESTRABEL_TRY(std::vector<network::Sense> slice, sense_list_argument(args, "slice"));
    return Ask{Ask::Next{std::move(decision), std::move(judge), std::move(slice)}};
  }
  if (tool == "evidence") {
    KESTRABEL_TRY(std::string lease, required_text_argument(args, "lease"));
    KESTRABEL_TRY(std::string candidate, required_text_argument(args, "candidate"));
    return Ask{Ask::Evidence{std::move(lease), std::move(candidate)}};
  }
  if (tool == "blob") {
    KESTRABEL_TRY(std::string lease, required_text_argument(args, "lease"));
    KESTRABEL_TRY(std::string hash, required_text_argument(args, "hash"));
    return Ask{Ask::Blob{std::move(lease), std::move(hash)}};
  }
  if (tool == "judge") {
    // The verdict is checked ahead of the other arguments, so a call with empty arguments is told
    // that `verdict` is required. The loop test expects that message.
    KESTRABEL_TRY(network::Verdict verdict, verdict_argument(args));
    KESTRABEL_TRY(std::string decision, required_text_argument(args, "decision"));
    KESTRABEL_TRY(std::string lease, required_text_argument(args, "lease"));
    std::optional<std::string> because = optional_text_argument(args, "because");
    return Ask{Ask::Judge{std::move(decision), network::Judgement{std::move(lease), verdict, std::move(because)}}};
  }
  if (tool == "give_up") {
    KESTRABEL_TRY(std::string decision, required_text_argument(args, "decision"));
    KESTRABEL_TRY(std::string lease, required_text_argument(args, "lease"));
    return Ask{Ask::GiveUp{std::move(decision), std::move(lease)}};
  }
  if (tool == "standing") {
    KESTRABEL_TRY(std::string decision, required_text_argument(args, "decision"));
    return Ask{Ask::Standing{std::move(decision)}};
  }
  // Reached for "annotations", the one name in kTools without a branch above. The three optional
  // fields are passed on as given, with no check here on how they combine.
  KESTRABEL_TRY(std::string decision, required_text_argument(args, "decision"));
  return Ask{Ask::Annotations{std::move(decision), optional_text_argument(args, "candidate"),
                              optional_text_argument(args, "left"), optional_text_argument(args, "right")}};
}

}  // namespace

// Gives the reason to refuse an ask, or nothing when it fits the session. The judge is compared
// for Next alone. The decision is compared whenever decision_of finds one, so an ask without one
// passes.
std::optional<std::string_view> check_ask_session(const Ask& ask, std::string_view judge, std::string_view decision) {
  if (const auto* next = std::get_if<Ask::Next>(&ask.value); next != nullptr && next->judge != judge) {
    return "that ask is in another judge's name, and this connection is not theirs";
  }
  if (const auto named = decision_of(ask); named && *named != decision) {
    return "this connection was admitted to a different decision";
  }
  return std::nullopt;
}

// Gives a result for every outcome, including an unknown tool or bad arguments. `joined` is read
// and written here, so the caller must keep the same object across the calls of one connection.
json::Value call_tool(const json::Value* params, std::optional<JoinedJudge>& joined, const Relay& relay,
                      const std::optional<std::string>& set_up_for) {
  const json::Value* name = params != nullptr ? params->find("name") : nullptr;
  // A missing or non-string name becomes the empty string, which is not in kTools, so it gets the
  // same error as an unknown tool.
  const std::string tool = name != nullptr && name->is_string() ? name->as_string() : std::string();
  if (std::find(kTools.begin(), kTools.end(), tool) == kTools.end()) return tool_error("no tool called `" + tool + "`");
  // params cannot be null here: a name that passed the check above was read from it.
  const Arguments args(params->find("arguments"));
  auto ask = build_ask(tool, args, set_up_for);
  if (!ask) return tool_error(ask.error());

  if (const auto* join = std::get_if<Ask::Join>(&ask->value)) {
    // The judge and decision are copied out first, because the ask they belong to is moved into
    // the relay on the next line.
    JoinedJudge asked{join->judge.id, join->decision};
    Reply reply = relay(std::move(*ask));
    // Returning before `joined` is set means a refused join leaves an earlier successful one in
    // force.
    if (std::holds_alternative<Reply::Refused>(reply.value)) return render_reply(std::move(reply));
    joined = asked;
    return render_joined(std::move(reply), asked.judge, asked.decision);
  }
  if (!joined) return render_reply(Reply{Reply::Refused{"join first: this pipe has not said who is judging"}});
  // Checked before relaying, so an ask in another judge's name or for another decision gets its
  // refusal here and is not sent on.
  if (const auto refusal = check_ask_session(*ask, joined->judge, joined->decision)) {
    return render_reply(Reply{Reply::Refused{std::string(*refusal)}});
  }
  return render_reply(relay(std::move(*ask)));
}

}  // namespace kestrabel::mcp
