// The host and the joiner in two processes: the developer tools, driven by
// JSON lines over loopback.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/refusals.hpp"
#include "kestrabel/testing/child_process.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;

// One tool as a child process: lines in, lines out, everything it wrote to
// either stream kept for the secrets check.
class Tool : public ::kestrabel::testing::ChildProcess {
 public:
  explicit Tool(std::vector<std::string> args) : ChildProcess(std::move(args)) {}

  // The next line of output, within `wait`; empty when none came.
  std::string line(std::chrono::milliseconds wait = 10'000ms) { return ChildProcess::line(wait).value_or(""); }
  // One request line, then one answer line: the next line read is taken as the answer, so a line
  // left unread earlier would shift all later answers by one. A timeout gives an empty text, which
  // fails the parse check.
  json::Value ask(const std::string& request, std::chrono::milliseconds wait = 10'000ms) {
    EXPECT_TRUE(send(request + "\n"));
    auto v = json::parse(line(wait));
    EXPECT_TRUE(v.ok()) << request;
    return v ? *v : json::Value();
  }
  // All it wrote to standard error so far.
  std::string errors() {
    // Adds what the base returns now to the pieces from earlier calls. The tests call everything()
    // and then errors() again, and the second call must still give the earlier text.
    errors_ += ChildProcess::errors();
    return errors_;
  }
  // All it wrote to either stream so far.
  std::string everything() { return seen() + errors(); }

 private:
  std::string errors_;
};

// Follows the member names one by one; an empty path gives `v` itself. The result refers into `v`,
// so a temporary answer may be used only within the same expression. A missing member gives the
// static value, which outlives the call.
const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> path) {
  static const json::Value none;
  const json::Value* cur = &v;
  for (auto name : path) {
    cur = cur->find(name);
    if (cur == nullptr) return none;
  }
  return *cur;
}

// An absent member and one that is not a string both give "(missing)", so neither can be mistaken
// for an empty string.
std::string text(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value& found = at(v, path);
  return found.is_string() ? found.as_string() : std::string("(missing)");
}

// The arguments are pasted in without escaping, so they must hold no quotes or backslashes.
std::string judge(const std::string& id, const std::string& identity) {
  return R"({"id":")" + id + R"(","identity":")" + identity + R"(","kind":"PERSON","senses":["TEXT"],"concurrency":1})";
}

// Starts the host tool and waits until it has told its port. `base` stays empty when that first
// line cannot be parsed, which is why each test asserts on it before going on.
struct Host {
  Tool tool;
  std::string base;
  bool ipv6 = false;
  explicit Host(std::vector<std::string> extra = {})
      : tool([&] {
          // Later checks rest on these values: offer_line() names dec-1, and the who_has answer
          // shows the instance as name "me" with id "inst-1".
          std::vector<std::string> args{KESTRABEL_HOST_CLI, "--offer", "dec-1=First", "--instance", "me=inst-1"};
          args.insert(args.end(), extra.begin(), extra.end());
          return args;
        }()) {
    // The host writes this line without being asked. It has to be read here, or the first ask()
    // would take it as its answer.
    auto listening = json::parse(tool.line());
    EXPECT_TRUE(listening.ok());
    if (listening) {
      base = "http://127.0.0.1:" + std::to_string(at(*listening, {"listening", "port"}).as_unsigned());
      ipv6 = at(*listening, {"listening", "ipv6"}).as_bool();
    }
  }
  std::string code() { return text(tool.ask(R"({"op":"status"})"), {"ok", "code"}); }
};

std::string knock_line(const std::string& base, const std::string& code) {
  return R"({"op":"knock","host":")" + base + R"(","code":")" + code + R"("})";
}
// The judge goes in as a JSON object, not as a quoted string, so `j` must be the output of
// judge().
std::string offer_line(const std::string& j) {
  return R"({"op":"offer","decision":"dec-1","judge":)" + j + R"(,"instance":null})";
}

// The one request in phase "requested".
std::string requested(const json::Value& status) {
  // Granted requests can still stand in the list, so the phase picks the one to act on. With none
  // pending the result is empty.
  for (const auto& r : at(status, {"ok", "requests"}).as_array()) {
    if (text(r, {"phase"}) == "requested") return text(r, {"request"});
  }
  return {};
}

// Takes one host through a wrong code, a confirmed pairing, a refused one and a rejoin, then
// searches everything the tools printed. The steps build on each other: counts and list sizes hold
// only in this order.
TEST(TwoProcesses, PairConfirmRefuseAndRejoinWithoutShowingSecrets) {
  Host host;
  ASSERT_FALSE(host.base.empty());
  Tool join({KESTRABEL_JOIN_CLI});
  const std::string code = host.code();
  std::set<std::string> ids;  // exchange ids: shown by design

  // A lower-case code, or one character off, fails at the knock.
  const std::string lower = ascii_lower(code);
  std::string off = code;
  // Picks a letter that differs from the first one whatever it is: 'A' becomes 'B', anything else
  // becomes 'A'.
  off[0] = off[0] == 'A' ? 'B' : 'A';
  for (const auto& wrong : {lower, off}) {
    const json::Value refused = join.ask(knock_line(host.base, wrong));
    EXPECT_EQ(text(refused, {"err", "kind"}), "refused");
    EXPECT_EQ(text(refused, {"err", "shown"}), "the host refused: " + std::string(refusals::wrong_code));
  }
  // Both wrong knocks count against the joiner's address. Asked before the right code is used, so
  // the number is exactly 2.
  EXPECT_EQ(at(host.tool.ask(R"({"op":"limits"})"), {"ok", "knocks", "127.0.0.1"}).as_unsigned(), 2u);

  // Pairing: the same six digits on both sides, waiting, then admitted.
  const json::Value knocked = join.ask(knock_line(host.base, code));
  // Each exchange id is collected as it appears, because the UUID search at the end accepts no
  // others.
  ids.insert(text(knocked, {"ok", "exchange"}));
  const json::Value shown = join.ask(offer_line(judge("j1", "Alice")));
  const std::string digits = text(shown, {"ok", "digits"});
  EXPECT_EQ(digits.size(), 6u);
  EXPECT_FALSE(at(shown, {"ok", "rejoin"}).as_bool());
  const json::Value status = host.tool.ask(R"({"op":"status"})");
  ASSERT_EQ(at(status, {"ok", "requests"}).as_array().size(), 1u);
  EXPECT_EQ(text(at(status, {"ok", "requests"}).as_array()[0], {"digits"}), digits);
  // Before the host confirms, await answers "waiting" instead of blocking, so the joiner has to
  // ask again afterwards.
  EXPECT_EQ(text(join.ask(R"({"op":"await"})"), {"ok", "state"}), "waiting");
  const std::string first = requested(status);
  const json::Value confirmed = host.tool.ask(R"({"op":"confirm","request":")" + first + R"("})");
  EXPECT_EQ(text(at(confirmed, {"ok", "requests"}).as_array()[0], {"phase"}), "granted");
  const json::Value admitted = join.ask(R"({"op":"await"})");
  EXPECT_EQ(text(admitted, {"ok", "state"}), "admitted");
  EXPECT_TRUE(at(admitted, {"ok", "peer_secret"}).as_bool());
  EXPECT_EQ(text(admitted, {"ok", "criterion"}), "which is better?");

  // Another joiner, refused by the person hosting.
  Tool other({KESTRABEL_JOIN_CLI, "--bind", "127.0.0.2"});
  ids.insert(text(other.ask(knock_line(host.base, code)), {"ok", "exchange"}));
  other.ask(offer_line(judge("j2", "Bob")));
  // The inner status is asked and answered before the refuse line is built, so the two exchanges
  // with the host do not mix.
  host.tool.ask(R"({"op":"refuse","request":")" + requested(host.tool.ask(R"({"op":"status"})")) + R"("})");
  EXPECT_EQ(text(other.ask(R"({"op":"await"})"), {"err", "shown"}),
            "the host refused: the person hosting did not confirm that request");

  // The first judge joins again while its admission is recent: its offer
  // carries the rejoin proof, which the host accepts.
  ids.insert(text(join.ask(knock_line(host.base, code)), {"ok", "exchange"}));
  EXPECT_TRUE(at(join.ask(offer_line(judge("j1", "Alice"))), {"ok", "rejoin"}).as_bool());
  // The rejoin proof does not replace the person hosting: the request is pending again and needs
  // its own confirm.
  host.tool.ask(R"({"op":"confirm","request":")" + requested(host.tool.ask(R"({"op":"status"})")) + R"("})");
  EXPECT_EQ(text(join.ask(R"({"op":"await"})"), {"ok", "state"}), "admitted");
  const json::Value after = host.tool.ask(R"({"op":"status"})");
  // Still one entry after two admissions, since the same judge came back rather than a second one.
  EXPECT_EQ(at(after, {"ok", "admitted"}).as_array().size(), 1u);

  // Neither tool shows a key, nonce, number, token or peer secret: no
  // base64 of 32 or 24 bytes, no UUID but the exchange ids.
  join.close_input();
  other.close_input();
  host.tool.close_input();
  const std::string all = join.everything() + other.everything() + host.tool.everything();
  EXPECT_EQ(join.errors() + other.errors() + host.tool.errors(), "");
  // 32 bytes are ten groups of three and two bytes over: 40 characters, then 3 more and one "=",
  // which makes 43 and the padding.
  const std::regex key32("[A-Za-z0-9+/]{43}=");
  // 24 bytes give 32 characters without padding, so the closing quote marks the end instead. A hex
  // hash before a quote would match as well, so the fetch test, whose answers carry hashes, uses
  // only the key pattern.
  const std::regex nonce24("[A-Za-z0-9+/]{32}\"");
  EXPECT_FALSE(std::regex_search(all, key32));
  EXPECT_FALSE(std::regex_search(all, nonce24));
  // Matches version 4 UUIDs in lower case: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), uuid); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(ids.count(it->str())) << it->str();
  }
}

// The host's time is moved by the advance op, so periods of minutes pass without waiting. Only the
// host is started with the manual clock; the joiner is not.
TEST(TwoProcesses, GuessingIsBoundedOnTheManualClock) {
  Host host({"--manual-clock"});
  ASSERT_FALSE(host.base.empty());
  Tool join({KESTRABEL_JOIN_CLI});
  const std::string code = host.code();
  EXPECT_EQ(text(join.ask(R"({"op":"step","host":")" + host.base + R"(","step":{"pairing":"knock","pake":"!!"}})"),
                 {"ok", "because"}),
            "the host said something unexpected: that is not base64");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(text(join.ask(knock_line(host.base, code)), {"ok", "exchange"}).empty());
  // This knock carries the right code too, so its refusal comes from the knocks before it and not
  // from a wrong guess.
  EXPECT_EQ(text(join.ask(knock_line(host.base, code)), {"err", "text"}), refusals::full);
  EXPECT_EQ(text(host.tool.ask(R"({"op":"advance","seconds":600})"), {"ok"}), "(missing)");
  EXPECT_FALSE(text(join.ask(knock_line(host.base, code)), {"ok", "exchange"}).empty());
  // An offer 120 s old is no longer waiting.
  join.ask(offer_line(judge("j1", "Ann")));
  host.tool.ask(R"({"op":"advance","seconds":120})");
  // Only the host's clock was moved, so it is the host that finds the offer too old; the joiner
  // learns of it through await.
  EXPECT_EQ(text(join.ask(R"({"op":"await"})"), {"err", "text"}), refusals::gone);
  // An unknown op puts a plain string under "err", not an object with "kind" or "text", so the
  // path ends there.
  EXPECT_EQ(text(host.tool.ask(R"({"op":"nonsense"})"), {"err"}), "unknown op \"nonsense\"");
}

// Real socket timers: silent connections hold every permit until the header
// timer drops them at 15 s; a knock waiting in the backlog meanwhile is
// answered within its 30 s. An idle accept loop holds no permit, so 256
// fill the gate with or without the IPv6 listener.
TEST(TwoProcesses, SilentConnectionsDropAtFifteenSecondsAndAWaitingKnockIsServed) {
  Host host;
  ASSERT_FALSE(host.base.empty());
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoul(host.base.substr(host.base.rfind(':') + 1)));
  std::vector<std::unique_ptr<testing::RawClient>> silent;
  const int filling = 256;
  for (int i = 0; i < filling; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i / 64);
    silent.push_back(std::make_unique<testing::RawClient>(port, from.c_str()));
  }
  // Taken after the last connection is made, when part of the first one's 15 s may already be
  // gone. The check below therefore asks for 10 s only.
  const auto start = std::chrono::steady_clock::now();
  Tool join({KESTRABEL_JOIN_CLI});
  // The tool answers within its own 30 s allowance; this wait outlasts it.
  const json::Value knocked = join.ask(knock_line(host.base, host.code()), 60'000ms);
  EXPECT_FALSE(text(knocked, {"ok", "exchange"}).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  const auto closes = testing::await_closes(silent, filling);  // those accepted a moment later drop a moment later
  EXPECT_EQ(closes.closed, filling);
  // The silent connections are dropped without a single byte of answer.
  EXPECT_EQ(closes.bytes, "");
  join.close_input();
  json::Value limits;
  testing::eventually(
      [&] {
        // Asked repeatedly because the host may count a connection for a moment after the client
        // sees it close. The last answer stays in `limits` for the two checks that follow.
        limits = host.tool.ask(R"({"op":"limits"})");
        return at(limits, {"ok", "connections"}).as_unsigned() == 0;
      },
      testing::HUNG_RUN, 100ms);
  EXPECT_EQ(at(limits, {"ok", "connections"}).as_unsigned(), 0u);
  // An address with no connection left must vanish from the table, not stay with a count of 0.
  EXPECT_TRUE(at(limits, {"ok", "address_slots"}).as_object().empty());
}


// The raw JSON of one member path, written compactly.
std::string raw(const json::Value& v, std::initializer_list<std::string_view> path) {
  // Writing the parsed tree again drops the spacing and member order of the tool's line, so two
  // answers can be compared as text.
  json::Writer w;
  w.value(at(v, path));
  return w.take();
}

// The same JSON written as raw() writes it (members in key order).
std::string same(std::string_view json_text) {
  // Lets expected texts list their members in any order. A literal that does not parse gives a
  // text raw() cannot produce, so the comparison fails.
  auto parsed = json::parse(json_text);
  return parsed ? raw(*parsed, {}) : std::string("(not JSON)");
}

// Walks through the asks a joiner can send once admitted, and checks that a refused ask comes back
// as an ordinary reply under "ok", not as an error.
TEST(TwoProcesses, AnAdmittedJoinerAsksTheToolHost) {
  const std::string file = ::testing::TempDir() + "kestrabel-blob.txt";
  {
    // Binary mode keeps the newline one byte, so the hash below fits the file. The block closes
    // the file before the host is started with it.
    std::ofstream out(file, std::ios::binary);
    out << "hello blob\n";
  }
  const std::string hash = hex_lower(Sha256::of(std::string_view("hello blob\n")));
  Host host({"--blob", file});
  ASSERT_FALSE(host.base.empty());
  Tool join({KESTRABEL_JOIN_CLI});
  // The joiner has not been told any host address yet, so this answer can come only from the tool
  // itself.
  EXPECT_EQ(text(join.ask(R"({"op":"ask","ask":{"ask":"standing","decision":"dec-1"}})"), {"err", "text"}),
            "be admitted first");
  const std::string code = host.code();
  const json::Value k1 = join.ask(knock_line(host.base, code));
  join.ask(offer_line(judge("j1", "Alice")));
  host.tool.ask(R"({"op":"confirm","request":")" + requested(host.tool.ask(R"({"op":"status"})")) + R"("})");
  const json::Value admitted = join.ask(R"({"op":"await"})");
  ASSERT_EQ(text(admitted, {"ok", "state"}), "admitted") << raw(admitted, {});

  const json::Value standing = join.ask(R"({"op":"ask","ask":{"ask":"standing","decision":"dec-1"}})");
  // The counter is 1 here, so the ask turned down before admission used up no number. The checks
  // after this one compare only the reply and leave the counter out.
  EXPECT_EQ(raw(standing, {"ok"}),
            same(R"({"counter":1,"reply":{"reply":"standing","settled":0,"unknown":0,"conflicts":0,"goal_met":false}})"));
  EXPECT_EQ(raw(join.ask(R"({"op":"ask","ask":{"ask":"the_question","decision":"dec-1"}})"), {"ok", "reply"}),
            same(R"({"reply":"question","criterion":"which is better?","criterion_version":1})"));
  const json::Value blob =
      join.ask(R"({"op":"ask","ask":{"ask":"blob","lease":"l","hash":")" + hash + R"("}})");
  EXPECT_EQ(text(blob, {"ok", "reply", "base64"}), "aGVsbG8gYmxvYgo=");
  EXPECT_EQ(raw(join.ask(R"({"op":"ask","ask":{"ask":"who_has","decision":"dec-1","hash":")" + hash + R"("}})"),
                {"ok", "reply", "machines"}),
            same(R"([{"name":"me","id":"inst-1"}])"));
  // Admission holds for one decision: asking about another is refused although the connection
  // itself is good.
  EXPECT_EQ(raw(join.ask(R"({"op":"ask","ask":{"ask":"standing","decision":"dec-2"}})"), {"ok", "reply"}),
            same(R"({"reply":"refused","because":"this connection was admitted to a different decision"})"));
  EXPECT_EQ(raw(join.ask(R"({"op":"ask","ask":{"ask":"blob","lease":"l","hash":"00"}})"), {"ok", "reply"}),
            same(R"({"reply":"refused","because":"this test host does not answer that ask"})"));

  const json::Value both = join.ask(
      R"({"op":"asks","asks":[{"ask":"standing","decision":"dec-1"},{"ask":"the_question","decision":"dec-1"}]})");
  ASSERT_EQ(at(both, {"ok"}).as_array().size(), 2u);
  const auto& answers = at(both, {"ok"}).as_array();
  // Asks sent together must carry different counters. Which one gets the lower number is left
  // open, while the answers keep the order of the asks.
  EXPECT_NE(at(answers[0], {"counter"}).as_unsigned(), at(answers[1], {"counter"}).as_unsigned());
  EXPECT_EQ(text(answers[0], {"reply", "reply"}), "standing");
  EXPECT_EQ(text(answers[1], {"reply", "reply"}), "question");
  EXPECT_EQ(raw(join.ask(R"({"op":"give_up","lease":"l"})"), {"ok"}), "null");

  join.close_input();
  host.tool.close_input();
  const std::string all = join.everything() + host.tool.everything();
  EXPECT_EQ(join.errors() + host.tool.errors(), "");
  // The blob's own base64 is 16 characters long, too short to match this pattern.
  EXPECT_FALSE(std::regex_search(all, std::regex("[A-Za-z0-9+/]{43}=")));  // no key or secret
  // The bearer token is a UUID: the only one shown is the exchange id.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), uuid); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(it->str(), text(k1, {"ok", "exchange"}));
  }
  std::remove(file.c_str());
}

// Fetches two files whose sizes differ by one byte, to pin down the size at which the joiner turns
// from the host's answer to the machine holding the file.
TEST(TwoProcesses, AJoinerFetchesALargeFileFromTheMachineThatHoldsIt) {
  // The host itself is the machine that holds the files: it names its own
  // instance in who_has and is discovered under its own handle.
  const std::string small(262'143, 's'), large(262'144, 'l');
  std::vector<std::string> args;
  std::vector<std::string> files;
  for (const auto* bytes : {&small, &large}) {
    files.push_back(::testing::TempDir() + "kestrabel-fetch-" + std::to_string(bytes->size()));
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // host starts.
    std::ofstream(files.back(), std::ios::binary) << *bytes;
    args.insert(args.end(), {"--blob", files.back()});
  }
  Host host(args);
  ASSERT_FALSE(host.base.empty());
  const json::Value status = host.tool.ask(R"({"op":"status"})");
  const std::string discovered = text(status, {"ok", "handle"}) + "=" + host.base.substr(7);
  Tool join({KESTRABEL_JOIN_CLI, "--discovered", discovered});
  join.ask(knock_line(host.base, text(status, {"ok", "code"})));
  join.ask(offer_line(judge("j1", "Alice")));
  host.tool.ask(R"({"op":"confirm","request":")" + requested(host.tool.ask(R"({"op":"status"})")) + R"("})");
  ASSERT_EQ(text(join.ask(R"({"op":"await"})"), {"ok", "state"}), "admitted");

  const auto holding = [](const std::string& bytes) {
    return R"({"hash":")" + hex_lower(Sha256::of(bytes)) + R"(","size":)" + std::to_string(bytes.size()) +
           R"(,"called":"f","sense":"FILES"})";
  };
  const std::string small_hash = hex_lower(Sha256::of(small)), large_hash = hex_lower(Sha256::of(large));
  const json::Value fetched = join.ask(R"({"op":"fetch","lease":"l","holdings":[)" + holding(small) + "," +
                                       holding(large) + R"(],"skip":[]})");
  // 262144 is 256 * 1024. One byte below it the file names no machine in "from"; at exactly that
  // size it comes from "me".
  EXPECT_EQ(raw(fetched, {"ok"}), same(R"([{"hash":")" + small_hash + R"(","size":262143,"from":null},{"hash":")" +
                                       large_hash + R"(","size":262144,"from":"me"}])"));
  // A holding whose hash is in "skip" is left out of the result altogether, so the list is empty.
  EXPECT_EQ(raw(join.ask(R"({"op":"fetch","lease":"l","holdings":[)" + holding(large) + R"(],"skip":[")" + large_hash +
                         R"("]})"),
                {"ok"}),
            "[]");
  const json::Value missing = join.ask(
      R"({"op":"fetch","lease":"l","holdings":[{"hash":"00","size":1,"called":"f","sense":"FILES"}],"skip":[]})");
  // One refused holding turns the whole fetch into an error, unlike a single ask, where the
  // refusal is a reply under "ok".
  EXPECT_EQ(text(missing, {"err", "shown"}), "the host refused: this test host does not answer that ask");

  join.close_input();
  host.tool.close_input();
  EXPECT_EQ(join.errors() + host.tool.errors(), "");
  EXPECT_FALSE(std::regex_search(join.everything() + host.tool.everything(), std::regex("[A-Za-z0-9+/]{43}=")));
  for (const auto& f : files) std::remove(f.c_str());
}

}  // namespace
}  // namespace kestrabel::network
