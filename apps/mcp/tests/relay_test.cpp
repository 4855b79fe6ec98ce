// Attaching and relaying against the stand-in host (kestrabel-host-cli),
// over loopback, with its scripted answers.

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "bridge_support.hpp"

namespace kestrabel::mcp {
namespace {

using namespace std::chrono_literals;
using testing::Bridge;
using testing::StandInHost;
using testing::write_value;

constexpr const char* kStanding = R"({"decision":"d"})";

// The relay reads the proxy variables of this process: none unless a test
// sets them.
void clear_proxies() {
  // Both spellings go, because a proxy inherited from the shell would change the request targets
  // compared below.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
}

// A script for the stand-in host, removed with the test.
class ScriptFile {
 public:
  // The process id keeps test processes that run side by side off each other's scripts. Within one
  // process, two scripts alive at once need different names.
  ScriptFile(const std::string& name, const std::vector<std::string>& lines)
      : path_(::testing::TempDir() + name + "-" + std::to_string(::getpid()) + ".jsonl") {
    // The stream closes when the constructor ends, so the lines are on disk before a host is
    // started with this path.
    std::ofstream out(path_);
    for (const auto& l : lines) out << l << "\n";
  }
  // Locals are destroyed in reverse order, so a host declared after its script is gone before the
  // file is removed.
  ~ScriptFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Takes an entry of the host's `asks` record, where `counted` holds the counter beside the
// message. A missing member would be a null dereference, so pass nothing else.
std::uint64_t counter_of(const json::Value& seen_ask) { return seen_ask.find("counted")->find("counter")->as_unsigned(); }

// The counter rises with each ask sent, including one whose answer is rejected and one made after
// a failed join. It starts again at 1 when a join succeeds.
TEST(Relay, CountersGapsAndRejoin) {
  clear_proxies();
  const ScriptFile script("counters", {
      R"({"sealed":{"reply":"standing","settled":1,"unknown":2,"conflicts":0,"goal_met":true}})",
      R"({"plain":{"reply":"wait","because":"x"}})",
  });
  StandInHost host({"--script", script.path()});
  Bridge bridge("127.0.0.1", host.port(), host.code(), RelayTimings{.await_pause = 10ms});
  // The bridge refuses this itself and sends nothing, so the host records five asks for the six
  // calls made here.
  EXPECT_EQ(bridge.text("standing", kStanding), "Refused: join first: this pipe has not said who is judging");

  const json::Value joined =
      bridge.join_confirmed(host, R"({"decision":"d","identity":"m 1","senses":["TEXT","TEXT"],"concurrency":40})");
  EXPECT_EQ(joined.find("content")->as_array()[0].find("text")->as_string(),
            "Joined. The question is \"which is better?\" (version 1). Answer only on the evidence you are given. You "
            "judge as \"mcp:m 1\" on decision \"d\": give these as `judge` and `decision` to the other tools.");
  EXPECT_FALSE(joined.find("isError")->as_bool());
  const std::string token = joined.find("structuredContent")->find("token")->as_string();

  EXPECT_EQ(bridge.text("standing", kStanding), "1 settled, 2 unknown, 0 in conflict. The goal is met.");
  // The second script line is a well-formed wait, but it arrives outside a seal, so it is turned
  // down. The third ask is past the end of the script and gets the zeros.
  EXPECT_EQ(bridge.text("standing", kStanding), "Refused: the host said something unexpected: an answer came back unsealed");
  EXPECT_EQ(bridge.text("standing", kStanding), "0 settled, 0 unknown, 0 in conflict. The goal is not met.");

  // A join that fails keeps the session: the next ask goes over it.
  const std::string code = bridge.context().code;
  // The code is used for joining only, so spoiling it fails the next join while asks go on with
  // the token already held.
  bridge.context().code = code + "x";
  EXPECT_EQ(bridge.text("join", R"({"decision":"d","identity":"other"})"),
            "Refused: the host refused: that pairing code is not the one on the host's screen. Codes are replaced "
            "through the day, so read out the one showing now");
  EXPECT_EQ(bridge.text("the_question", kStanding), "\"which is better?\" (version 1)");
  bridge.context().code = code;

  const json::Value rejoined = bridge.join_confirmed(host, R"({"decision":"d","identity":"m 1","concurrency":"3"})");
  const std::string second_token = rejoined.find("structuredContent")->find("token")->as_string();
  EXPECT_NE(second_token, token);
  EXPECT_EQ(bridge.text("standing", kStanding), "0 settled, 0 unknown, 0 in conflict. The goal is not met.");

  const json::Value seen = host.seen();
  const auto& requests = seen.find("requests")->as_array();
  ASSERT_EQ(requests.size(), 2u);
  // The judge id is the identity with `mcp:` in front. A concurrency of 40 is announced as 16, and
  // the repeated sense is kept.
  EXPECT_EQ(write_value(*requests[0].find("judge")),
            R"({"concurrency":16,"id":"mcp:m 1","identity":"m 1","kind":"MODEL","senses":["TEXT","TEXT"]})");
  EXPECT_TRUE(requests[0].find("instance")->is_null());
  EXPECT_EQ(requests[0].find("previous"), nullptr);
  EXPECT_EQ(requests[0].find("decision")->as_string(), "d");
  EXPECT_NE(requests[1].find("previous"), nullptr);  // the failed join offered nothing; this is the rejoin
  // The rejoin gave its concurrency as the string "3", which is not read as a number, so it counts
  // as 1.
  EXPECT_EQ(requests[1].find("judge")->find("concurrency")->as_unsigned(), 1u);

  const auto& asks = seen.find("asks")->as_array();
  ASSERT_EQ(asks.size(), 5u);
  const std::vector<std::uint64_t> counters = {1, 2, 3, 4, 1};
  for (std::size_t i = 0; i < asks.size(); ++i) {
    EXPECT_EQ(counter_of(asks[i]), counters[i]) << i;
    EXPECT_EQ(asks[i].find("target")->as_string(), "/ask");
    // The first four asks carry the token of the first join, and the fifth carries the one from
    // the rejoin.
    EXPECT_EQ(asks[i].find("authorization")->as_string(), "Bearer " + (i < 4 ? token : second_token));
  }
  EXPECT_EQ(write_value(*asks[0].find("counted")->find("message")), R"({"ask":"standing","decision":"d"})");
}

// Each script line spoils one answer in its own way. The calls must keep the order of the lines,
// since the host works through them in turn.
TEST(Relay, AnswersThatDoNotFit) {
  clear_proxies();
  const ScriptFile script("misfits", {
      R"({"sealed":{"reply":"standing","settled":1,"unknown":2,"conflicts":0,"goal_met":true},"to":99})",
      R"({"sealed":{"reply":"standing","settled":1,"unknown":2,"conflicts":0,"goal_met":true},"kind":"next"})",
      R"({"plain":{"reply":"refused","because":"pair first: this host does not know you"}})",
      R"({"plain":{"reply":"refused","because":"go away"}})",
      R"({"sealed":{"reply":"refused","because":"no such lease"}})",
      R"({"plain":"nonsense"})",
      R"({"stall_after":10,"seconds":60})",  // far past the 4 s allowance
  });
  StandInHost host({"--script", script.path()});
  // Four seconds bounds how long the stalled answer can hold up the test, and still leaves the
  // ordinary answers time to arrive.
  Bridge bridge("127.0.0.1", host.port(), host.code(),
                RelayTimings{.short_allowance = 4s, .await_pause = 10ms});
  bridge.join_confirmed(host, R"({"decision":"d","identity":"m"})");
  // The first ask has counter 1, so an answer sealed to 99 does not match, and neither does one of
  // kind `next` for a standing. A sealed refusal is repeated word for word. Of the two unsealed
  // ones, "pair first" is passed on, while "go away" is replaced by advice about the address.
  const std::vector<std::string> texts = {
      "Refused: the host said something unexpected: that answer was sealed for a different question",
      "Refused: the host said something unexpected: that answer was sealed for a different question",
      "Refused: pair first: this host does not know you",
      "Refused: whatever answered at that address turned the request down. Check the address, and that Kestrabel is "
      "hosting there",
      "Refused: no such lease",
  };
  for (const auto& t : texts) EXPECT_EQ(bridge.text("standing", kStanding), t);
  // Only the opening is compared, which leaves the detail after the colon free to change.
  EXPECT_TRUE(bridge.text("standing", kStanding).starts_with("Refused: the host said something unexpected: "));
  EXPECT_EQ(bridge.text("standing", kStanding), "Refused: could not reach the host: the answer stopped arriving");
  // The pipe goes on, and so does the counter.
  EXPECT_EQ(bridge.text("standing", kStanding), "0 settled, 0 unknown, 0 in conflict. The goal is not met.");
  const json::Value seen = host.seen();
  const auto& asks = seen.find("asks")->as_array();
  ASSERT_EQ(asks.size(), 8u);
  // The seven spoiled answers used counters 1 to 7, so the eighth ask carries 8.
  EXPECT_EQ(counter_of(asks[7]), 8u);
}

TEST(Relay, LongestAnswerIsRead) {
  clear_proxies();
  // 268435456 bytes is 256 MiB, the longest answer accepted, and the second line is one byte over.
  // Trying both sides of the limit catches an off-by-one in the comparison.
  const ScriptFile script("longest", {R"({"body_bytes":268435456})", R"({"body_bytes":268435457})"});
  StandInHost host({"--script", script.path()});
  Bridge bridge("127.0.0.1", host.port(), host.code(), RelayTimings{.await_pause = 10ms});
  bridge.join_confirmed(host, R"({"decision":"d","identity":"m"})");
  EXPECT_EQ(bridge.text("standing", kStanding), "0 settled, 0 unknown, 0 in conflict. The goal is not met.");
  EXPECT_EQ(bridge.text("standing", kStanding),
            "Refused: the host said something unexpected: that answer is longer than 268435456 bytes");
}

TEST(Relay, AttachFailures) {
  clear_proxies();
  StandInHost host;
  {
    // This join goes through call and not join_confirmed, so nobody confirms it. The zero pause
    // keeps the waiting from adding delay.
    Bridge unconfirmed("127.0.0.1", host.port(), host.code(), RelayTimings{.await_pause = 0ms});
    const json::Value result = unconfirmed.call("join", R"({"decision":"d","identity":"m"})");
    // A join that fails has the form of a refused reply: the sentence, the error flag, and the
    // reason again in the structured copy.
    EXPECT_EQ(write_value(result),
              R"({"content":[{"text":"Refused: the host refused: nobody at that host confirmed the request","type":"text"}],"isError":true,"structuredContent":{"because":"the host refused: nobody at that host confirmed the request","reply":"refused"}})");
    // The failed join left no judge behind, so the ask is stopped in the bridge.
    EXPECT_EQ(unconfirmed.text("standing", kStanding), "Refused: join first: this pipe has not said who is judging");
  }
  {
    // An empty code gets the host's own wrong-code refusal, the same as a mistyped one.
    Bridge wrong("127.0.0.1", host.port(), "", RelayTimings{.await_pause = 0ms});
    EXPECT_EQ(wrong.text("join", R"({"decision":"d","identity":"m"})"),
              "Refused: the host refused: that pairing code is not the one on the host's screen. Codes are replaced "
              "through the day, so read out the one showing now");
  }
  {
    Bridge nowhere("", host.port(), host.code());
    EXPECT_TRUE(nowhere.text("join", R"({"decision":"d","identity":"m"})").starts_with("Refused: could not reach the host: "));
  }
}

TEST(Relay, AddressesAndProxies) {
  clear_proxies();
  const ScriptFile script("proxies", {});
  StandInHost host({"--script", script.path()});
  const std::string port = std::to_string(host.port());
  int joins = 0;
  // Each bridge is a new process to the host, so each joins as a judge of
  // its own.
  const auto join_and_ask = [&](const std::string& address) {
    Bridge bridge(address, host.port(), host.code(), RelayTimings{.await_pause = 10ms});
    const json::Value joined =
        bridge.join_confirmed(host, R"({"decision":"d","identity":"m)" + std::to_string(++joins) + R"("})");
    EXPECT_FALSE(joined.find("isError")->as_bool()) << write_value(joined);
    EXPECT_EQ(bridge.text("standing", kStanding), "0 settled, 0 unknown, 0 in conflict. The goal is not met.");
  };
  std::vector<std::string> targets;
  // A target is added only when its join has run, so the list still matches the host's record on a
  // machine without IPv6.
  if (host.ipv6()) {
    join_and_ask("::1");
    targets.push_back("/ask");
  }
  ::setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
  join_and_ask("127.0.0.1");
  targets.push_back("http://127.0.0.1:" + port + "/ask");
  clear_proxies();
  ::setenv("HTTP_PROXY", ("127.0.0.1:" + port).c_str(), 1);
  // The upper-case name works too, and so does a value without a scheme.
  join_and_ask("localhost");
  targets.push_back("http://localhost:" + port + "/ask");
  ::setenv("no_proxy", "example.org, .LOCALHOST", 1);
  // HTTP_PROXY is still set, so a plain /ask shows that the bypass won: .LOCALHOST matches
  // localhost despite its dot and its case.
  join_and_ask("localhost");
  targets.push_back("/ask");
  clear_proxies();
  const json::Value seen = host.seen();
  const auto& asks = seen.find("asks")->as_array();
  // Stops here on a mismatch, so the loop cannot index past the end of the shorter list.
  ASSERT_EQ(asks.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(asks[i].find("target")->as_string(), targets[i]);
}

}  // namespace
}  // namespace kestrabel::mcp

namespace kestrabel::mcp {
namespace {

// The program itself, started as a model's client starts it: the join
// pairs, and the six digits the host shows appear on none of its streams.
TEST(Relay, TheProgramShowsNoComparisonCode) {
  StandInHost host;
  testing::Child mcp({KESTRABEL_MCP}, {"KESTRABEL_MCP_HOST=127.0.0.1", "KESTRABEL_MCP_PORT=" + std::to_string(host.port()),
                                       "KESTRABEL_MCP_CODE=" + host.code()});
  mcp.send(R"({"id":1,"method":"tools/call","params":{"name":"join","arguments":{"decision":"d","identity":"m"}}})"
           "\n");
  std::string digits;
  // The test cannot know when the request reaches the host, so it looks up to 1000 times, 20 ms
  // apart, or about 20 s. The loop ends once digits are found, after the request has been
  // confirmed.
  for (int i = 0; i < 1000 && digits.empty(); ++i) {
    const json::Value status = host.op(R"({"op":"status"})");
    for (const auto& r : status.find("ok")->find("requests")->as_array()) {
      if (r.find("phase")->as_string() == "requested") {
        digits = r.find("digits")->as_string();
        host.op(R"({"op":"confirm","request":")" + r.find("request")->as_string() + "\"}");
      }
    }
    if (digits.empty()) std::this_thread::sleep_for(20ms);
  }
  // An empty string is found in any text, so the last check means something only when there are
  // digits to look for.
  ASSERT_EQ(digits.size(), 6u);
  const auto joined = mcp.line();
  ASSERT_TRUE(joined.has_value());
  EXPECT_NE(joined->find("Joined. The question is"), std::string::npos);
  mcp.send(R"({"id":2,"method":"tools/call","params":{"name":"standing","arguments":{"decision":"d"}}})" "\n");
  // The end of its input is what makes the program exit, which lets the remaining output and the
  // exit status be read.
  mcp.close_input();
  const std::string rest = mcp.rest();
  EXPECT_NE(rest.find("0 settled, 0 unknown, 0 in conflict."), std::string::npos);
  EXPECT_EQ(mcp.exit_status(), 0);
  const std::string errors = mcp.errors();
  EXPECT_EQ(errors, "");
  EXPECT_EQ((*joined + rest + errors).find(digits), std::string::npos);
}

}  // namespace
}  // namespace kestrabel::mcp
