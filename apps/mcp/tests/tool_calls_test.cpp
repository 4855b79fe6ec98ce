// Tool calls: arguments read in order, the Ask each tool becomes, and the
// pipe's own checks, with the relay replaced by a recorder.

#include <gtest/gtest.h>

#include "child.hpp"
#include "kestrabel/mcp/tool_calls.hpp"

namespace kestrabel::mcp {
namespace {

using network::Ask;
using network::Reply;
using testing::write_value;

// Hands tool calls straight to call_tool with a recorder in place of the relay, which shows which
// ask a call becomes, if any. Arguments are read first, then the ask is checked against the join
// in force, and only then is it sent, so a failure at either step leaves `sent` empty. A Pipe
// keeps its state between calls: an accepted join changes `joined`, which later calls are checked
// against, and `answer` is returned for each ask until a test replaces it.
struct Pipe {
  // The decision a join falls back on when it names none. Without it, the argument is required.
  std::optional<std::string> set_up_for;
  // The judge and decision in force. call_tool updates it when a join is not refused.
  std::optional<JoinedJudge> joined;
  std::vector<std::string> sent;  // the asks the relay was handed, as JSON
  Reply answer{Reply::Recorded{}};

  json::Value call(const std::string& params) {
    auto value = json::parse(params);
    EXPECT_TRUE(value.ok()) << params;
    return call_tool(
        &*value, joined,
        [this](Ask ask) {
          // The ask is kept as written JSON, so tests compare its members and their order as plain
          // text.
          sent.push_back(*network::write_ask(ask));
          return answer;
        },
        set_up_for);
  }
  std::string text(const std::string& params) {
    return call(params).find("content")->as_array()[0].find("text")->as_string();
  }
  // Lets one join succeed, then puts the usual answer back and forgets the join's own ask. A test
  // then starts as judge mcp:m on decision d with nothing in `sent`.
  void join() {
    answer = Reply{Reply::Joined{"T", {}, "c", 1}};
    call(R"({"name":"join","arguments":{"decision":"d","identity":"m"}})");
    answer = Reply{Reply::Recorded{}};
    sent.clear();
  }
};

TEST(ToolCalls, JoinAnnouncesTheJudge) {
  // Only a plain integer is taken: 40 is cut to 16, 7 and 0 stay, and -2 becomes 1. A fraction, a
  // string or no value at all gives 1, and so does 1e1, although it equals ten.
  const std::vector<std::pair<std::string, std::string>> concurrency = {
      {R"(,"concurrency":40)", "16"}, {R"(,"concurrency":0)", "0"},     {R"(,"concurrency":-2)", "1"},
      {R"(,"concurrency":1.5)", "1"}, {R"(,"concurrency":"3")", "1"},  {"", "1"},
      {R"(,"concurrency":1e1)", "1"}, {R"(,"concurrency":7)", "7"},
  };
  for (const auto& [member, announced] : concurrency) {
    // A new pipe for each row, so no earlier join or ask carries over.
    Pipe pipe;
    pipe.call(R"({"name":"join","arguments":{"decision":"d","identity":"a b","senses":null)" + member + "}}");
    ASSERT_EQ(pipe.sent.size(), 1u);
    // The null `senses` in the call is announced as an empty list, not as an error.
    EXPECT_EQ(pipe.sent[0], R"({"ask":"join","decision":"d","judge":{"id":"mcp:a b","identity":"a b","kind":"MODEL","senses":[],"concurrency":)" +
                                announced + R"(},"code":"","instance":null})")
        << member;
  }
  Pipe pipe;
  pipe.call(R"({"name":"join","arguments":{"decision":"d","identity":"m","senses":["TEXT",{"AUDIO":null},"TEXT"]}})");
  // A sense may be a name or a map with that name as its key and null as its value. Both come out
  // as the name, with order and repeats kept.
  EXPECT_NE(pipe.sent[0].find(R"("senses":["TEXT","AUDIO","TEXT"])"), std::string::npos);
}

TEST(ToolCalls, ArgumentErrors) {
  // The order of the checks shows in the messages: `judge` looks at the verdict before the
  // decision, so a call with neither names the verdict. A tool name that is not a string is
  // reported as an empty name, and `arguments` given as a list counts as having no members.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "no tool called ``"},
      {R"({"name":5})", "no tool called ``"},
      {R"({"name":"Join"})", "no tool called `Join`"},
      {R"({"name":"join","arguments":{"identity":"m"}})", "`decision` is required and must be a string"},
      {R"({"name":"join","arguments":{"decision":"d","identity":3}})", "`identity` is required and must be a string"},
      {R"({"name":"join","arguments":[1]})", "`decision` is required and must be a string"},
      {R"({"name":"join","arguments":{"decision":"d","identity":"m","senses":"TEXT"}})",
       "`senses` must be a list of senses: invalid type: string \"TEXT\", expected a sequence"},
      {R"({"name":"judge"})", "`verdict` is required"},
      {R"({"name":"judge","arguments":{"verdict":"left"}})", "`verdict` must be one of LEFT, RIGHT, EQUAL, SKIP"},
      {R"({"name":"judge","arguments":{"verdict":0}})", "`verdict` must be one of LEFT, RIGHT, EQUAL, SKIP"},
      {R"({"name":"judge","arguments":{"verdict":null}})", "`verdict` must be one of LEFT, RIGHT, EQUAL, SKIP"},
      {R"({"name":"judge","arguments":{"verdict":"LEFT"}})", "`decision` is required and must be a string"},
      {R"({"name":"next","arguments":{"decision":"d","judge":"j","slice":[1]}})",
       "`slice` must be a list of senses: invalid type: integer `1`, expected string or map"},
      {R"({"name":"blob","arguments":{"lease":"l"}})", "`hash` is required and must be a string"},
  };
  for (const auto& [params, message] : cases) {
    Pipe pipe;
    const json::Value result = pipe.call(params);
    EXPECT_EQ(result.find("content")->as_array()[0].find("text")->as_string(), message) << params;
    EXPECT_TRUE(result.find("isError")->as_bool());
    // These errors are not replies, so there is no structured copy, unlike a refusal, which has
    // one.
    EXPECT_EQ(result.find("structuredContent"), nullptr);
    EXPECT_TRUE(pipe.sent.empty());
    EXPECT_FALSE(pipe.joined);
  }
}

TEST(ToolCalls, AsksAndTheirLocalChecks) {
  Pipe pipe;
  // The arguments are in order here, so the missing join is what stops the ask.
  EXPECT_EQ(pipe.text(R"({"name":"standing","arguments":{"decision":"d"}})"),
            "Refused: join first: this pipe has not said who is judging");
  EXPECT_TRUE(pipe.sent.empty());
  pipe.join();
  ASSERT_TRUE(pipe.joined);
  EXPECT_EQ(pipe.joined->judge, "mcp:m");

  // The lease is not checked on this side: `any` goes out although no lease was handed to this
  // pipe. A `because` of the wrong type becomes null and not an error, and so do the `annotations`
  // members left out. A verdict may be written as a map, in the same way as a sense.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {R"({"name":"next","arguments":{"decision":"d","judge":"mcp:m","slice":["TEXT","TEXT"]}})",
       R"({"ask":"next","decision":"d","judge":"mcp:m","slice":["TEXT","TEXT"]})"},
      {R"({"name":"evidence","arguments":{"lease":"any","candidate":"c"}})",
       R"({"ask":"evidence","lease":"any","candidate":"c"})"},
      {R"({"name":"blob","arguments":{"lease":"any","hash":"h"}})", R"({"ask":"blob","lease":"any","hash":"h"})"},
      {R"({"name":"judge","arguments":{"decision":"d","lease":"l","verdict":"SKIP","because":4}})",
       R"({"ask":"judge","decision":"d","judgement":{"lease":"l","verdict":"SKIP","because":null}})"},
      {R"({"name":"judge","arguments":{"decision":"d","lease":"l","verdict":{"EQUAL":null},"because":"b"}})",
       R"({"ask":"judge","decision":"d","judgement":{"lease":"l","verdict":"EQUAL","because":"b"}})"},
      {R"({"name":"give_up","arguments":{"decision":"d","lease":"l"}})",
       R"({"ask":"give_up","decision":"d","lease":"l"})"},
      {R"({"name":"annotations","arguments":{"decision":"d","left":"a"}})",
       R"({"ask":"annotations","decision":"d","candidate":null,"left":"a","right":null})"},
      {R"({"name":"the_question","arguments":{"decision":"d"}})", R"({"ask":"the_question","decision":"d"})"},
  };
  for (const auto& [params, ask] : sent) {
    // Cleared in each round, so a size of 1 proves that this call made exactly one ask.
    pipe.sent.clear();
    EXPECT_EQ(pipe.text(params), "Recorded.");
    ASSERT_EQ(pipe.sent.size(), 1u) << params;
    EXPECT_EQ(pipe.sent[0], ask);
  }

  pipe.sent.clear();
  // The judge has to be the full id mcp:m; the bare identity m counts as somebody else.
  EXPECT_EQ(pipe.text(R"({"name":"next","arguments":{"decision":"d","judge":"m"}})"),
            "Refused: that ask is in another judge's name, and this connection is not theirs");
  EXPECT_EQ(pipe.text(R"({"name":"the_question","arguments":{"decision":"e"}})"),
            "Refused: this connection was admitted to a different decision");
  // The judge is right this time, so the decision alone is enough to stop the ask.
  EXPECT_EQ(pipe.text(R"({"name":"next","arguments":{"decision":"e","judge":"mcp:m"}})"),
            "Refused: this connection was admitted to a different decision");
  // The three refusals above came from the pipe, and the relay was handed nothing.
  EXPECT_TRUE(pipe.sent.empty());

  // A refused join keeps the judge and decision in force.
  pipe.answer = Reply{Reply::Refused{"the host refused: no"}};
  // A join may name another decision while one is in force, so this one does reach the relay and
  // is turned down there.
  EXPECT_EQ(pipe.text(R"({"name":"join","arguments":{"decision":"e","identity":"z"}})"), "Refused: the host refused: no");
  EXPECT_EQ(pipe.joined->judge, "mcp:m");
  EXPECT_EQ(pipe.joined->decision, "d");
  // A wait is no refusal: the join holds.
  pipe.answer = Reply{Reply::Wait{"x"}};
  pipe.call(R"({"name":"join","arguments":{"decision":"e","identity":"z"}})");
  EXPECT_EQ(pipe.joined->decision, "e");
}

// The host's set-up names its decision: a join that names none joins it,
// and the joined result tells the model the judge id and decision to give
// the other tools.
TEST(ToolCalls, ASetUpDecisionAndTheJoinedResultNameWhatToSend) {
  Pipe pipe;
  pipe.set_up_for = "dec-set";
  pipe.answer = Reply{Reply::Joined{"T", {}, "Which bike?", 2}};
  // A null decision counts as not given, so the set-up's decision is used. The judge id in the
  // sentence is the identity with `mcp:` in front, its space kept.
  EXPECT_EQ(pipe.text(R"({"name":"join","arguments":{"identity":"sdk model","decision":null}})"),
            "Joined. The question is \"Which bike?\" (version 2). Answer only on the evidence you are given. You judge "
            "as \"mcp:sdk model\" on decision \"dec-set\": give these as `judge` and `decision` to the other tools.");
  ASSERT_EQ(pipe.sent.size(), 1u);
  // The relay gets the set-up's decision in the ask, just as if the model had named it.
  EXPECT_NE(pipe.sent[0].find(R"({"ask":"join","decision":"dec-set",)"), std::string::npos) << pipe.sent[0];
  // A decision named is the one joined; one of another type is still wrong.
  pipe.call(R"({"name":"join","arguments":{"identity":"m","decision":"dec-other"}})");
  EXPECT_EQ(pipe.joined->decision, "dec-other");
  // The fallback covers a missing or null decision only, so 7 is reported even though the set-up
  // has one to offer.
  EXPECT_EQ(pipe.text(R"({"name":"join","arguments":{"identity":"m","decision":7}})"),
            "`decision` is required and must be a string");
  // Without a set-up the decision is required, as before.
  Pipe bare;
  EXPECT_EQ(bare.text(R"({"name":"join","arguments":{"identity":"m"}})"), "`decision` is required and must be a string");
}

}  // namespace
}  // namespace kestrabel::mcp
