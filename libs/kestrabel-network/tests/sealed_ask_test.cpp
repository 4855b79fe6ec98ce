/*
 * Exercises sealed asks from both ends: a host answering POST /ask on loopback, and the client
 * that counts, seals and sends asks. The earlier tests send hand-written HTTP to an AskHost, whose
 * session keys are built in memory in place of pairing, and open its answers with the other side's
 * keys. The later ones run send_ask and send_counted_ask against an AskHost or against servers
 * with scripted answers. Two rules run through both halves: a session accepts a counter once, and
 * an answer names the counter and the kind of ask it belongs to.
 */
#include "kestrabel/network/host/ask_route.hpp"

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "join_test_support.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/counted.hpp"
#include "kestrabel/network/host/ask_registry.hpp"
#include "kestrabel/network/join/content.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/refusals.hpp"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;
using testing::body_of;
using testing::RawClient;
using testing::status_of;

// The two tokens are keys in AskHost's maps, one for an admission and one for a peer exchange.
// Which of them a request carries decides the session keys its body is tried with.
constexpr std::string_view kToken = "admitted-token";
constexpr std::string_view kPeerToken = "peer-exchange";

// Answers every ask with a standing and remembers who asked.
class RecordingDesk final : public HostingPart {
 public:
  std::optional<DeskQuestion> read_desk_question(std::string_view) override { return std::nullopt; }
  std::vector<Offer> list_offers() override { return {}; }
  Reply answer_ask(Ask ask, const std::optional<AskIdentity>& who) override {
    // The lock covers answer_with as well, so an ask and its identity are recorded as a pair and
    // the same index in both vectors means the same request. A function set as answer_with must
    // not lock mutex itself.
    std::lock_guard lock(mutex);
    Reply reply = answer_with ? answer_with(ask) : Reply{Reply::Standing{}};
    // Moved only after the reply is made, because answer_with reads the ask.
    asks.push_back(std::move(ask));
    identities.push_back(who);
    return reply;
  }
  std::function<Reply(const Ask&)> answer_with;  // a standing when unset
  std::mutex mutex;
  std::vector<Ask> asks;
  std::vector<std::optional<AskIdentity>> identities;
};

// A host with one admission (judge "j", decision "d", from 127.0.0.1) and
// one peer exchange whose candidates are "other" and "d", and the joiner's
// side of both sessions.
class AskHost : public testing::TestHost {
 public:
  // TestHost receives a copy of the pointer before desk takes it by move; that order holds because
  // a base is initialised before the members. Host and test then share one desk.
  explicit AskHost(HostConfig config = {}, std::shared_ptr<RecordingDesk> recording = std::make_shared<RecordingDesk>())
      : TestHost(recording, config, process_clock()), desk(std::move(recording)) {
    // A host that did not start gets no admissions and no keys, so tests assert ok() before they
    // use joiner or peer.
    if (!ok()) return;
    const Secret32 a = random32(), b = random32(), c = random32(), p = random32(), q = random32();
    // The two ends of a session pass the first two secrets in opposite order and share the third.
    // What joiner seals is therefore opened by the session made from b, a, c below, and the other
    // way round.
    joiner = new_session(a, b, c);
    peer = new_session(p, q, c);
    const Secret32 x = random32(), y = random32();
    auto& admissions = state().admissions;
    Admission admission{"j", "d", state().now(), new_session(b, a, c),
                        address_key(boost::asio::ip::make_address("127.0.0.1"))};
    admissions.admissions_by_token.emplace(kToken, std::move(admission));
    // The candidate "other" is keyed with x and y, which neither joiner nor peer holds, and it
    // stands first. An ask sealed by peer can be opened only if the host goes on to the second
    // candidate.
    admissions.peer_exchanges.emplace(
        kPeerToken, PeerExchange{{PeerCandidate{"other", new_session(y, x, c)}, PeerCandidate{"d", new_session(q, p, c)}},
                                 state().now()});
  }

  std::shared_ptr<RecordingDesk> desk;
  SessionKeys joiner;
  SessionKeys peer;
};

// Seals the counted form of an ask under a counter the caller picks, so a test can repeat, skip or
// reorder counters. The result of seal is dereferenced unchecked, so the keys and the ask have to
// be usable.
std::string sealed_ask(const SessionKeys& keys, std::uint64_t counter, const Ask& ask) {
  json::Writer w;
  json::write_record(w, detail::counted_form<Ask>(), Counted<Ask>{counter, ask});
  return write_sealed(*seal(keys, w.take()));
}

// Takes the complete header value, not just the token, so that wrong schemes and stray bytes can
// be sent as they are. With nullopt the header is left out altogether, which differs from sending
// it empty.
std::string post_ask(std::string_view body, std::optional<std::string_view> authorization) {
  std::string req = "POST /ask HTTP/1.1\r\nhost: x\r\n";
  if (authorization) req += "authorization: " + std::string(*authorization) + "\r\n";
  return req + "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

// Opens a new connection for each request, so whatever the host remembers between two calls, such
// as a spent counter, belongs to the session and not to the connection. The third argument is the
// address the client connects from.
std::string roundtrip(AskHost& host, std::string_view request, const char* from = "127.0.0.1") {
  RawClient c(host.port(), from);
  c.send(request);
  return c.read_answers(1);
}

std::string refused_body(std::string_view because) { return write_reply(Reply{Reply::Refused{std::string(because)}}); }

// The opened Answering of a sealed answer body, or its failure.
Result<Answering, std::string> opened(const SessionKeys& keys, std::string_view body) {
  // The three stages fail with different texts, and the first one quotes the body: when the host
  // answers with a plain refusal, its sentence then appears in the test's output.
  auto sealed = read_sealed(body);
  if (!sealed) return fail("not sealed: " + std::string(body));
  auto plaintext = open_sealed(keys, *sealed);
  if (!plaintext) return fail("does not open");
  const std::string text(plaintext->begin(), plaintext->end());
  auto answering = read_answering(text);
  if (!answering) return fail(answering.error().message());
  return *answering;
}

// Gives the plaintext as bytes for tests that compare the written form, which opened would lose by
// parsing it. A failure at either stage gives an empty string, and the caller's comparison then
// fails.
std::string opened_text(const SessionKeys& keys, std::string_view body) {
  auto sealed = read_sealed(body);
  if (!sealed) return {};
  auto plaintext = open_sealed(keys, *sealed);
  if (!plaintext) return {};
  return std::string(plaintext->begin(), plaintext->end());
}

// The default decision is the one AskHost admits its joiner to; another name makes the ask one for
// a different decision.
Ask standing(std::string decision = "d") { return Ask{Ask::Standing{std::move(decision)}}; }

TEST(AskToken, TakesWhatFollowsTheExactPrefix) {
  // The prefix is matched with its capital letter and its space. A tab within the token is kept,
  // but a control byte or a byte outside ASCII empties the whole token instead of cutting it
  // short: "Bearer ab\x01" gives "" and not "ab".
  const struct {
    std::optional<std::string_view> header;
    std::string token;
  } cases[] = {
      {std::nullopt, ""},
      {"Bearer abc", "abc"},
      {"Bearer a\tb", "a\tb"},
      {"bearer abc", ""},
      {"Bearer", ""},
      {"Bearer ", ""},
      {"Basic abcdefg", ""},
      {"Bearer ab\x7f", ""},
      {"Bearer ab\x01", ""},
      {"Bearer ab\xc3\xa9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(ask_token(c.header), c.token);
  }
}

TEST(CheckAskAdmission, ChecksTheJudgeOfNextAndTheDecisionOfOthers) {
  // A Next is held against the judge "j" only, so it passes even for the decision "other". Blob
  // and Piece name a lease and no decision, and pass too. The others must name "d" exactly: "dd"
  // is refused, as "jj" is for the judge, so a shared beginning is not enough.
  const struct {
    Ask ask;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {Ask{Ask::Next{"other", "j", {}}}, std::nullopt},
      {Ask{Ask::Next{"d", "k", {}}}, "that ask is in another judge's name, and this connection is not theirs"},
      {Ask{Ask::Next{"d", "jj", {}}}, "that ask is in another judge's name, and this connection is not theirs"},
      {Ask{Ask::Blob{"lease", "h"}}, std::nullopt},
      {Ask{Ask::Piece{"lease", "h", 0, 1}}, std::nullopt},
      {standing(), std::nullopt},
      {standing("e"), "this connection was admitted to a different decision"},
      {Ask{Ask::Join{"e", {}, "", std::nullopt}}, "this connection was admitted to a different decision"},
      {Ask{Ask::GiveUp{"dd", "lease"}}, "this connection was admitted to a different decision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ask_tag_text(c.ask));
    EXPECT_EQ(check_ask_admission(c.ask, "j", "d"), c.refusal);
  }
}

TEST(AnsweringForm, IsWrittenCompactlyInOrderAndReadStrictly) {
  const Answering a{7, "next", Reply{Reply::Refused{"no"}}};
  const std::string text = write_answering(a);
  EXPECT_EQ(text, R"({"to":7,"kind":"next","message":{"reply":"refused","because":"no"}})");
  EXPECT_EQ(read_answering(text).value(), a);
  // A record may also come as an array, with its members in the written order and whitespace
  // around it.
  EXPECT_EQ(read_answering(R"( [7,"next",{"reply":"refused","because":"no"}] )").value(), a);
  // Members may come in another order and unknown ones are skipped, but a repeated member, as in
  // the next check, is a failure.
  EXPECT_EQ(read_answering(R"({"message":{"reply":"refused","because":"no"},"x":1,"kind":"next","to":7})").value(), a);
  EXPECT_FALSE(read_answering(R"({"to":7,"to":8,"kind":"next","message":{"reply":"refused","because":"no"}})"));
  EXPECT_FALSE(read_answering(R"({"to":7,"kind":"next"})"));
  EXPECT_FALSE(read_answering(text + "x"));
}

// Taking the base64 out of the buffer it arrived in reads every text as
// read_answering does, at sizes on both sides of where taking starts, and
// leaves the buffer alone whenever it reads the general way.
TEST(AnsweringForm, TakingTheMaterialReadsAsReadingIt) {
  // Cycles through eight base64 characters, "+" and "/" among them, for exactly n characters. The
  // length need not be a multiple of four, since reading an Answering keeps the material as text
  // and does not decode it.
  const auto symbols = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "AB+/09az"[i % 8];
    return text;
  };
  const auto blob = [&](std::size_t n) { return write_answering(Answering{3, "blob", Reply{Reply::Blob{"h", symbols(n)}}}); };
  const std::string piece = write_answering(Answering{4, "piece", Reply{Reply::Piece{"h", 65'536, symbols(6'000)}}});
  const std::string big = blob(5'000);
  // 5,003 is the 5,000 symbols plus the closing quote and the two closing braces.
  const std::string frame = big.substr(0, big.size() - 5'003);  // through the material's opening quote
  // After the first five, the variants change one thing at a time: outer whitespace, an escape, a
  // control byte, a character outside ASCII, an early quote, a brace too many or too few, other
  // member orders, a repeated member, another kind of reply. Their material stays near 5,000
  // characters, so it is the form and not the length that sends them the general way.
  std::vector<std::string> texts = {blob(4'092), blob(4'096), blob(4'097), big, piece,
                                    big + " ",
                                    " " + big,
                                    frame + symbols(4'000) + "\\/" + symbols(996) + "\"}}",
                                    frame + symbols(4'000) + "\\u0041" + symbols(996) + "\"}}",
                                    frame + symbols(4'000) + "\x01" + symbols(999) + "\"}}",
                                    frame + symbols(4'000) + "\xc3\xa9" + symbols(998) + "\"}}",
                                    frame + symbols(4'000) + "\"" + symbols(999) + "\"}}",
                                    frame + symbols(5'000) + "\"}}}",
                                    frame + symbols(5'000) + "\"}",
                                    R"({"kind":"blob","to":3,"message":{"reply":"blob","hash":"h","base64":")" + symbols(5'000) + "\"}}",
                                    R"({"to":3,"kind":"blob","message":{"reply":"blob","base64":"","hash":"h","base64":")" + symbols(5'000) + "\"}}",
                                    R"({"to":3,"kind":"blob","message":{"reply":"refused","because":"h","base64":")" + symbols(5'000) + "\"}}"};
  // The hosts' own forms: the first five.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    SCOPED_TRACE(text.substr(0, 90) + " … " + std::to_string(text.size()));
    const auto expected = read_answering(text);
    // The answer starts at offset 2 and has a byte after it, so a reader that ignored the offset
    // or the length would be found out. The buffer's address is noted before the call, because the
    // call may move the string away.
    std::string held = "xy" + text + "z";
    const char* const buffer = held.data();
    const auto got = read_answering_taking(held, 2, text.size());
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected));
    if (expected) {
      EXPECT_EQ(*got, *expected);
      const auto* taken = std::get_if<Reply::Blob>(&got->message.value);
      const auto* piece_taken = std::get_if<Reply::Piece>(&got->message.value);
      const char* material = taken != nullptr ? taken->base64.data() : piece_taken != nullptr ? piece_taken->base64.data() : nullptr;
      // Equal addresses mean that the reply took over the arrived buffer itself, with the material
      // shifted to its start, and made no copy. The remaining texts must give a string of their
      // own.
      EXPECT_EQ(material == buffer, i < 5);
    } else {
      EXPECT_EQ(got.error().message(), expected.error().message());
      // A failed read has to leave the buffer as it was, including the bytes on either side of the
      // answer.
      EXPECT_EQ(held, "xy" + text + "z");
    }
  }
}

AddressKey key_of(const char* text) { return address_key(boost::asio::ip::make_address(text)); }

TEST(UploadRegistry, DisplacesOnlyAForeignUploadForTheAdmissionsOwnAddress) {
  const AddressKey home = key_of("127.0.0.1");
  const AddressKey away = key_of("127.0.0.2");
  // The IPv4-mapped form of home. It has to count as the same address, or the admitted machine
  // would be foreign to itself when it connects over IPv6.
  const AddressKey mapped = key_of("::ffff:127.0.0.1");
  auto registry = std::make_shared<AskRegistry>();
  {
    // The third argument is the address the admission belongs to and the fourth is the one
    // uploading now. A token has two places, so these two calls fill them, one from a foreign
    // address and one from its own.
    auto first = take_upload_place(registry, "t", home, away);
    auto second = take_upload_place(registry, "t", home, home);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(take_upload_place(registry, "t", home, away));  // another machine displaces nothing
    EXPECT_FALSE(first->signal().notified());
    auto third = take_upload_place(registry, "t", home, mapped);  // the admission's address, as IPv4
    ASSERT_TRUE(third);
    EXPECT_TRUE(first->signal().notified());
    EXPECT_FALSE(first->signal().arm([] {}));  // kept for the next wait
    EXPECT_FALSE(second->signal().notified());
    EXPECT_FALSE(take_upload_place(registry, "t", home, home));  // both are its own now
    EXPECT_TRUE(take_upload_place(registry, "u", home, home));   // another token has its own places
    // first no longer owns an entry. Releasing it must not remove the one that third took over, so
    // the count stays at two: second and third.
    release_registry_entry(*first);                               // displaced: changes nothing
    EXPECT_EQ(registry->uploads.at("t").size(), 2u);
  }
  // Leaving the block destroys the remaining places, which gives back their entries. A token with
  // no uploads left must disappear from the map as well, or the map would grow with each token
  // seen.
  EXPECT_TRUE(registry->uploads.empty());
}

TEST(UploadLimits, FollowTheTokenAndTheAnnouncedLength) {
  HostConfig config;
  HostingState state(std::make_shared<RecordingDesk>(), config, process_clock());
  const AddressKey home = key_of("127.0.0.1");
  const Admission admission{"j", "d", Monotonic{0}, new_session(random32(), random32(), random32()), home};
  // 65,536 announced bytes still count as small, and 65,537 or an unknown length asks for a place
  // and the large cap. Without an admission the announced length makes no difference: the small
  // cap applies, with 15 seconds for everything.
  const struct {
    bool admitted;
    std::optional<std::uint64_t> announced;
    std::uint64_t cap;
    std::chrono::nanoseconds whole, idle;
    bool place;
  } cases[] = {
      {false, 10, SMALL_BODY_CAP, 15s, 15s, false},
      {false, std::nullopt, SMALL_BODY_CAP, 15s, 15s, false},
      {true, 65'536, SMALL_BODY_CAP, 600s, 30s, false},
      {true, 65'537, LARGE_BODY_CAP, 600s, 30s, true},
      {true, std::nullopt, LARGE_BODY_CAP, 600s, 30s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced.value_or(0));
    std::optional<Admission> a;
    if (c.admitted) a = admission;
    // limits owns the place it was given and returns it at the end of the pass, so the last case
    // finds both places of "t" free again.
    const UploadLimits limits = choose_upload_limits(state, "t", a, home, c.announced);
    EXPECT_EQ(limits.cap, c.cap);
    EXPECT_EQ(limits.whole_time, c.whole);
    EXPECT_EQ(limits.idle_time, c.idle);
    EXPECT_EQ(limits.place != nullptr, c.place);
  }
  // one and two must stay alive until full has been chosen, since they hold the token's two
  // places. With both taken, and both from the admission's own address, the third upload gets the
  // limits of an unadmitted one even though its token is good.
  auto one = choose_upload_limits(state, "t", admission, home, std::nullopt);
  auto two = choose_upload_limits(state, "t", admission, home, std::nullopt);
  const UploadLimits full = choose_upload_limits(state, "t", admission, home, std::nullopt);
  EXPECT_EQ(full.cap, SMALL_BODY_CAP);
  EXPECT_EQ(full.whole_time, 15s);
  EXPECT_FALSE(full.place);
}

TEST(AskRoute, AnswersSealedAndRefusesReplayedAndTamperedBodies) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  // Kept as text so that the very same bytes can be sent a second time.
  const std::string first = sealed_ask(host.joiner, 1, standing());
  const std::string answer = roundtrip(host, post_ask(first, bearer(kToken)));
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_TRUE(opened_text(host.joiner, body_of(answer)).starts_with(R"({"to":1,"kind":"standing","message":)"))
      << body_of(answer);

  // The copy is authentic, but its counter is spent. The refusal comes back unsealed and still
  // with status 200, so a caller has to look at the body to notice it.
  const std::string replayed = roundtrip(host, post_ask(first, bearer(kToken)));
  EXPECT_EQ(status_of(replayed), 200);
  EXPECT_EQ(body_of(replayed), refused_body(refusals::not_this_connection));

  // 3 is sent before 2 and both are answered, so the host remembers which counters were used and
  // does not merely require a rising number. Asks sent side by side may overtake one another and
  // still be accepted. The second use of 2 that follows is refused.
  for (const std::uint64_t counter : {3u, 1u, 2u}) {
    if (counter == 1) continue;  // spent above
    const auto got = opened(host.joiner, body_of(roundtrip(host, post_ask(sealed_ask(host.joiner, counter, standing()),
                                                                          bearer(kToken)))));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->to, counter);
  }
  EXPECT_EQ(body_of(roundtrip(host, post_ask(sealed_ask(host.joiner, 2, standing()), bearer(kToken)))),
            refused_body(refusals::not_this_connection));

  std::string tampered = sealed_ask(host.joiner, 4, standing());
  // The searched text is 8 characters long, so adding 10 lands on the third character of the
  // sealed body. Swapping it for another base64 letter leaves the form readable, and only the seal
  // can notice the change.
  const auto at = tampered.find("\"body\":\"") + 10;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  EXPECT_EQ(body_of(roundtrip(host, post_ask(tampered, bearer(kToken)))), refused_body(refusals::not_this_connection));
  // The same counter is accepted in an intact message, so a body that failed to open did not spend
  // it. Otherwise anybody able to send rubbish could use up a joiner's counters in advance.
  const auto after = opened(host.joiner, body_of(roundtrip(host, post_ask(sealed_ask(host.joiner, 4, standing()),
                                                                          bearer(kToken)))));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->to, 4u);
  ASSERT_FALSE(host.desk->identities.empty());
  EXPECT_EQ(host.desk->identities.back()->judge, "j");
  EXPECT_EQ(host.desk->identities.back()->decision, "d");
}

// Material is sealed without the Answering being joined around it and goes
// out from where it was sealed (past a MiB, as it is sealed, in several
// sends): whatever its size, the body is the written Sealed form, its length
// is announced, and it opens to the Answering as write_answering writes it.
TEST(AskRoute, SealsMaterialAnswersAsTheyAreWritten) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  std::size_t size = 0;
  host.desk->answer_with = [&](const Ask& ask) {
    // Rounds down to whole groups of four characters, so 3,000,001 gives 3,000,000. The expected
    // reply further down has to round in the same way.
    std::string base64(size / 4 * 4, 'Q');
    if (std::holds_alternative<Ask::Blob>(ask.value)) return Reply{Reply::Blob{"h", std::move(base64)}};
    return Reply{Reply::Piece{"h", 7, std::move(base64)}};
  };
  std::uint64_t counter = 0;
  // The range runs from an empty material, through one that fits a single send, to several times
  // the MiB beyond which the body goes out in parts.
  for (const std::size_t n : {std::size_t{0}, std::size_t{12}, std::size_t{4'096}, std::size_t{300'000},
                              std::size_t{1} << 20, std::size_t{3'000'001}, std::size_t{5'000'001}}) {
    for (const bool blob : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (blob ? " blob" : " piece"));
      size = n;
      const Ask ask = blob ? Ask{Ask::Blob{"lease", "h"}} : Ask{Ask::Piece{"lease", "h", 7, 10}};
      const std::string answer = roundtrip(host, post_ask(sealed_ask(host.joiner, ++counter, ask), bearer(kToken)));
      EXPECT_EQ(status_of(answer), 200);
      const std::string body = body_of(answer);
      EXPECT_NE(answer.find("content-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
      const auto sealed = read_sealed(body);
      ASSERT_TRUE(sealed);
      // Reading the body and writing it again must give identical bytes. An answer assembled in
      // pieces could otherwise differ in spacing or member order and still be readable.
      EXPECT_EQ(write_sealed(*sealed), body);
      std::string base64(n / 4 * 4, 'Q');
      const Reply reply = blob ? Reply{Reply::Blob{"h", std::move(base64)}} : Reply{Reply::Piece{"h", 7, std::move(base64)}};
      // Comparing the plaintext with write_answering's text ties the piecewise sealing to the
      // ordinary writer, counter and kind included.
      EXPECT_EQ(opened_text(host.joiner, body),
                write_answering(Answering{counter, blob ? "blob" : "piece", reply}));
    }
  }
}

TEST(AskRoute, RefusesPlainAndUnknownBodiesInPlainJson) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  const std::string plain_standing = R"({"ask":"standing","decision":"d"})";
  const std::string sealed = sealed_ask(host.joiner, 1, standing());
  // Longer than the small cap, yet allowed under an admitted token. It is therefore collected
  // whole and judged by its content, which gives 422 and not 413.
  const std::string not_sealed(70'000, 'x');
  // Status 422 marks a body that is no ask at all; a readable ask on the wrong footing gets 200
  // and a sentence. An unsealed ask is told to pair whether or not it has a token. A sealed one
  // needs the token of a session that can open it, so the joiner's seal under kPeerToken counts as
  // unknown.
  const struct {
    std::string request;
    int status;
    std::string_view because;
  } cases[] = {
      {post_ask(plain_standing, bearer(kToken)), 200, refusals::paired_only},
      {post_ask(plain_standing + "\n", std::nullopt), 200, refusals::paired_only},
      {post_ask("0123456789", bearer(kToken)), 422, refusals::not_an_ask},
      {post_ask(plain_standing + " x", bearer(kToken)), 422, refusals::not_an_ask},
      {post_ask(not_sealed, bearer(kToken)), 422, refusals::not_an_ask},
      {post_ask(sealed, std::nullopt), 200, refusals::pair_first},
      {post_ask(sealed, "bearer " + std::string(kToken)), 200, refusals::pair_first},
      {post_ask(sealed, bearer(std::string(kToken) + "\xc3\xa9")), 200, refusals::pair_first},
      {post_ask(sealed, bearer("unknown")), 200, refusals::pair_first},
      {post_ask(sealed_ask(host.joiner, 1, standing()), bearer(kPeerToken)), 200, refusals::pair_first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    const std::string answer = roundtrip(host, c.request);
    EXPECT_EQ(status_of(answer), c.status);
    EXPECT_EQ(body_of(answer), refused_body(c.because));
    EXPECT_NE(answer.find("content-type: application/json"), std::string::npos);
  }
  EXPECT_TRUE(host.desk->asks.empty());
  // A refused request changed nothing: the counter is still new.
  EXPECT_TRUE(opened(host.joiner, body_of(roundtrip(host, post_ask(sealed, bearer(kToken))))));
}

// Each way of the token rule to an empty token, over the wire: the admitted
// token with one odd byte is not admitted, and no head is refused for it.
TEST(AskRoute, EveryEmptyTokenOfTheHeaderRuleAnswersPairFirst) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  const std::string sealed = sealed_ask(host.joiner, 1, standing());
  const std::string token(kToken);
  std::vector<std::optional<std::string>> headers = {
      std::nullopt, "Bearer", "Bearer ", "Beare", "bearer " + token, "Bearer" + token, "Bearer  " + token,
      "Basic " + token, "Bearer " + token + "\xc3\xa9", "Bearer " + token + "\x80", "Bearer " + token + "\xff",
  };
  // Tab, line feed and carriage return (0x09, 0x0A and 0x0D) are left out on purpose of the rule:
  // a tab is allowed within a token, and the other two belong to HTTP's line ends.
  for (const int byte : {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1B, 0x1F, 0x7F}) {
    const char c = static_cast<char>(byte);
    // Each byte is tried after the token, inside it and before the scheme. The char is appended as
    // a char, so the zero byte is really sent and does not end a string early.
    headers.push_back("Bearer " + token + c);
    headers.push_back("Bearer " + token.substr(0, 4) + c + token.substr(4));
    headers.push_back(std::string(1, c) + "Bearer " + token);
  }
  for (const auto& header : headers) {
    SCOPED_TRACE(::testing::PrintToString(header));
    const std::string answer = roundtrip(host, post_ask(sealed, header));
    EXPECT_EQ(status_of(answer), 200);
    EXPECT_EQ(body_of(answer), refused_body(refusals::pair_first));
  }
  // The same bytes in another field are still a malformed head.
  const std::string other = roundtrip(host, "POST /ask HTTP/1.1\r\nhost: x\x7f\r\ncontent-length: 0\r\n\r\n");
  EXPECT_EQ(status_of(other), 400);
  EXPECT_EQ(body_of(other), "");
  EXPECT_TRUE(host.desk->asks.empty());
  EXPECT_TRUE(opened(host.joiner, body_of(roundtrip(host, post_ask(sealed, bearer(kToken))))));
}

TEST(AskRoute, RefusesOpenedAsksSealedAndNarrowsThePeerCandidates) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  std::uint64_t counter = 0;
  // peer_channel picks the keys and the token together. Rows with a sentence are refused by the
  // route and must not reach the desk; rows without one must come back with the desk's standing.
  // Order matters for the peer rows, since the first ask that opens settles which candidate the
  // peer is.
  const struct {
    Ask ask;
    bool peer_channel;
    std::optional<std::string_view> because;  // none: answered by the desk
  } cases[] = {
      {Ask{Ask::Join{"d", {}, "", std::nullopt}}, false, "joining goes through pairing, not through an ask"},
      {Ask{Ask::Next{"d", "k", {}}}, false, "that ask is in another judge's name, and this connection is not theirs"},
      {standing("e"), false, "this connection was admitted to a different decision"},
      {Ask{Ask::Peer{"d", "h"}}, false, "this machine has nothing to serve for that decision"},
      {Ask{Ask::WhoHas{"d", "h"}}, true, "this connection was never admitted to a decision"},
      {Ask{Ask::Peer{"e", "h"}}, true, "this machine has nothing to serve for that decision"},
      {Ask{Ask::Peer{"d", "h"}}, true, std::nullopt},
      {Ask{Ask::Join{"d", {}, "", std::nullopt}}, true, "joining goes through pairing, not through an ask"},
      {standing(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ask_tag_text(c.ask));
    const SessionKeys& keys = c.peer_channel ? host.peer : host.joiner;
    // One count serves both sessions, so each of them sees gaps. That is allowed, because a
    // counter only has to be unused in its own session.
    ++counter;
    const std::string answer =
        roundtrip(host, post_ask(sealed_ask(keys, counter, c.ask), bearer(c.peer_channel ? kPeerToken : kToken)));
    EXPECT_EQ(status_of(answer), 200);
    const auto got = opened(keys, body_of(answer));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->to, counter);
    // These refusals come sealed and labelled like other answers, so the client can tell that they
    // answer this ask and come from the machine it paired with.
    EXPECT_EQ(got->kind, ask_tag_text(c.ask));
    if (c.because) {
      EXPECT_EQ(got->message, Reply{Reply::Refused{std::string(*c.because)}});
    } else {
      EXPECT_EQ(got->message, Reply{Reply::Standing{}});
    }
  }
  // Only the peer's ask about "d" and the final standing were passed on; the refusals in between
  // were made without the desk.
  ASSERT_EQ(host.desk->asks.size(), 2u);
  EXPECT_FALSE(host.desk->identities[0].has_value());  // the peer ask carries no identity
  // The server's threads work on the same admissions, so they may be read only under this lock.
  std::lock_guard lock(host.state().admissions_lock);
  const auto& candidates = host.state().admissions.peer_exchanges.at(std::string(kPeerToken)).candidate_keys;
  // Opening the peer's first ask showed that it holds the keys of "d", so the candidate "other"
  // has been dropped and later asks are tried with one set of keys only.
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].secret_name, "d");
}

TEST(AskRoute, AnswersANextWithItsCounterAndKindFirst) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  // The session's first ask already carries 7, so counting need not begin at 1, and the answer
  // repeats the number it was given.
  const std::string answer =
      roundtrip(host, post_ask(sealed_ask(host.joiner, 7, Ask{Ask::Next{"d", "j", {}}}), bearer(kToken)));
  EXPECT_TRUE(opened_text(host.joiner, body_of(answer)).starts_with(R"({"to":7,"kind":"next","message":)"));
}


// Allowances short enough to run out within a test: the same rules at a
// smaller scale (an admitted upload's rate grace is idle + received / 16,384 s).
HostConfig quick_config() {
  HostConfig config;
  config.unadmitted_time = 600ms;
  config.admitted_idle = 2s;
  config.admitted_time = 20s;
  return config;
}

std::string chunked_head(std::optional<std::string_view> token) {
  std::string req = "POST /ask HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n";
  if (token) req += "authorization: Bearer " + std::string(*token) + "\r\n";
  return req + "\r\n";
}

std::string chunk(std::string_view data) {
  // Room for 16 hexadecimal digits, the line end and the terminating zero, 19 characters in all.
  // Empty data would write a size of 0, which in chunked encoding ends the body.
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// Writes the head alone. The announced length stays a promise, which lets a test send the body
// slowly, in part, or not at all.
std::string head_with_length(std::optional<std::string_view> token, std::uint64_t length) {
  std::string req = "POST /ask HTTP/1.1\r\nhost: x\r\n";
  if (token) req += "authorization: Bearer " + std::string(*token) + "\r\n";
  return req + "content-length: " + std::to_string(length) + "\r\n\r\n";
}

// Sends `step` bytes every `every` until an answer comes (then reads it
// whole) or the time that stops a hung run passes.
std::string trickle(RawClient& c, std::size_t step, std::chrono::milliseconds every) {
  const auto until = std::chrono::steady_clock::now() + testing::HUNG_RUN;
  const std::string bytes(step, 'x');
  std::string got;
  while (std::chrono::steady_clock::now() < until && !c.closed()) {
    // read_some serves as the pause between sends as well as the watch for an answer, so step and
    // every set the rate: 500 bytes every 50 ms is about 10,000 a second. Once part of an answer
    // has arrived nothing more is sent, since the host has made up its mind.
    got += c.read_some(every);
    if (testing::complete_answers(got) > 0) return got;
    if (got.empty()) c.send(bytes);
  }
  return got;
}

TEST(AskUpload, RefusesBodiesOverTheirCapWith413) {
  AskHost host(quick_config());
  ASSERT_TRUE(host.ok());
  const std::string too_large = refused_body(refusals::too_large);
  {
    RawClient c(host.port());  // announced over the cap: answered before a byte is sent
    c.send(head_with_length(std::nullopt, 65'537));
    const std::string answer = c.read_answers(1);
    EXPECT_EQ(status_of(answer), 413);
    EXPECT_EQ(body_of(answer), too_large);
  }
  {
    RawClient c(host.port());
    // An admission raises the cap but does not lift it, and the head alone is enough for the
    // refusal.
    c.send(head_with_length(kToken, LARGE_BODY_CAP + 1));
    EXPECT_EQ(status_of(c.read_answers(1)), 413);
  }
  {
    RawClient c(host.port());
    // A chunked body announces no total, so the excess can only be noticed while reading. The
    // first chunk fills the small cap exactly, and the single byte after it goes over.
    c.send(chunked_head(std::nullopt) + chunk(std::string(65'536, 'x')) + chunk("y") + "0\r\n\r\n");
    const std::string answer = c.read_answers(1);
    EXPECT_EQ(status_of(answer), 413);
    EXPECT_EQ(body_of(answer), too_large);
  }
  const std::string block(1 << 20, 'x');
  for (const bool one_more : {false, true}) {
    SCOPED_TRACE(one_more);
    RawClient c(host.port());
    c.send(chunked_head(kToken));
    // The loop ends exactly on the cap as long as LARGE_BODY_CAP is a multiple of the 1 MiB block.
    // If it were not, the pass without the extra byte would go over as well and get 413.
    for (std::uint64_t sent = 0; sent < LARGE_BODY_CAP; sent += block.size()) c.send(chunk(block));
    if (one_more) c.send(chunk("y"));
    c.send("0\r\n\r\n");
    const std::string answer = c.read_answers(1);
    // Collected whole, a body that is not a Sealed is not an ask.
    EXPECT_EQ(status_of(answer), one_more ? 413 : 422);
  }
}

TEST(AskUpload, RefusesBodiesThatArriveTooSlowlyWith408) {
  AskHost host(quick_config());
  ASSERT_TRUE(host.ok());
  const std::string too_slow = refused_body(refusals::too_slow);
  {
    // Without an admission the whole body has its one allowance, however
    // steadily it comes.
    RawClient c(host.port());
    // At 500 bytes every 50 ms the body would need 6 seconds, and the quick configuration allows
    // an unadmitted one 600 ms.
    c.send(head_with_length(std::nullopt, 60'000));
    const std::string answer = trickle(c, 500, 50ms);
    EXPECT_EQ(status_of(answer), 408);
    EXPECT_EQ(body_of(answer), too_slow);
  }
  {
    // 10,240 bytes a second falls behind 16,384 a second once the idle grace
    // is spent.
    RawClient c(host.port());
    // The grace after t seconds is 2 + 10,240 t / 16,384, or 2 + 0.625 t. Time catches up with it
    // at about 5.3 seconds, well before the 20 seconds allowed for the whole body, so it is the
    // rate that is refused here.
    c.send(head_with_length(kToken, 1'000'000));
    EXPECT_EQ(status_of(trickle(c, 1'024, 100ms)), 408);
  }
  {
    RawClient c(host.port());
    // Half the body arrives at once and then nothing. 500 bytes add only about 0.03 seconds to the
    // idle allowance of 2, so the answer comes soon after that.
    c.send(head_with_length(kToken, 1'000));
    c.send(std::string(500, 'x'));
    EXPECT_EQ(status_of(c.read_answers(1)), 408);  // the pause outlasts the idle allowance
  }
  {
    // An admitted body that keeps up is collected although it outlasts the
    // unadmitted allowance.
    RawClient c(host.port());
    c.send(head_with_length(kToken, 40'000));
    const auto until = std::chrono::steady_clock::now() + 1'000ms;
    // Sends 1,000 bytes every 25 ms for a second, at most 40,000 in total, and trickle delivers
    // what is left. The body lasts longer than 600 ms but keeps far ahead of the required rate,
    // and the final 422 shows that it was read to its end.
    while (std::chrono::steady_clock::now() < until) {
      c.send(std::string(1'000, 'x'));
      std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(status_of(trickle(c, 1'000, 25ms)), 422);
  }
}

// Waits until the token's uploads hold `count` places.
void await_places(AskHost& host, std::size_t count) {
  // The registry is filled by the server's threads while the test polls it, so each look takes its
  // mutex. A token without uploads has no entry, which counts as 0.
  auto& registry = *host.state().ask_registry;
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.uploads.find(kToken);
    return (found == registry.uploads.end() ? 0 : found->second.size()) == count;
  })) << "the uploads never held " << count << " places";
}

TEST(AskUpload, AThirdLargeUploadFromTheAdmissionsAddressDisplacesAForeignOne) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  const std::string part(10'000, 'x');
  RawClient older(host.port(), "127.0.0.2");
  // The chunked body is left without its final chunk, so the host goes on reading and the upload
  // keeps its place.
  older.send(chunked_head(kToken) + chunk(part));
  // Waiting here settles which upload is the older one. Sent together, the two could be registered
  // in either order and the test would not know which to expect displaced.
  await_places(host, 1);
  RawClient newer(host.port(), "127.0.0.2");
  newer.send(chunked_head(kToken) + chunk(part));
  await_places(host, 2);
  // Comes from the address of the admission, while both places are held from another one. Only in
  // that combination does a newcomer push an upload out, and it is the older that has to go.
  RawClient own(host.port(), "127.0.0.1");
  own.send(chunked_head(kToken) + chunk(part));
  const std::string displaced = older.read_answers(1);
  EXPECT_EQ(status_of(displaced), 413);
  EXPECT_EQ(body_of(displaced), refused_body(refusals::too_large));
  // Together with the first part each body comes to 80,000 bytes, above the small cap of 65,536. A
  // 422 therefore proves that the upload kept its place and its large cap to the end.
  for (RawClient* c : {&newer, &own}) {
    c->send(chunk(std::string(70'000, 'x')) + "0\r\n\r\n");
    EXPECT_EQ(status_of(c->read_answers(1)), 422);  // read whole under the large cap
  }
}

TEST(AskUpload, AThirdLargeUploadBesideTwoOfTheAdmissionsOwnIsReadAsUnadmitted) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  const std::string part(10'000, 'x');
  RawClient first(host.port());
  first.send(chunked_head(kToken) + chunk(part));
  RawClient second(host.port());
  second.send(chunked_head(kToken) + chunk(part));
  await_places(host, 2);
  // Both places belong to the admission's own address, so neither another upload from there nor
  // one from elsewhere may take one. The third falls back to the small cap, and 70,000 bytes
  // exceed it.
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(from);
    RawClient third(host.port(), from);
    third.send(chunked_head(kToken) + chunk(std::string(70'000, 'x')) + "0\r\n\r\n");
    EXPECT_EQ(status_of(third.read_answers(1)), 413);
  }
  // The two earlier uploads must finish undisturbed by the attempts in between.
  for (RawClient* c : {&first, &second}) {
    c->send(chunk(std::string(70'000, 'x')) + "0\r\n\r\n");
    EXPECT_EQ(status_of(c->read_answers(1)), 422);
  }
  // Checked without waiting, so a place has to be given back before the answer to its upload is
  // sent. Otherwise a client that uploads again straight after an answer could find its own old
  // upload in the way.
  std::lock_guard lock(host.state().ask_registry->mutex);
  EXPECT_TRUE(host.state().ask_registry->uploads.empty());
}


TEST(CheckBlobContent, AcceptsOnlyTheBytesOfTheHashAskedFor) {
  const std::string hash = hex_lower(Sha256::of(std::string_view("abc")));
  const std::string other = hex_lower(Sha256::of(std::string_view("abd")));
  // The name sent along and the content are checked separately. Under the wrong name the right
  // bytes are refused; "YWJk" decodes to "abd", so it is refused under the right name; and a
  // decoding error is passed on with its own wording.
  const struct {
    std::string named;
    std::string base64;
    std::string error;  // empty: the bytes "abc"
  } cases[] = {
      {hash, "YWJj", ""},
      {other, "YWJj", "asked for " + hash + " and was sent " + other},
      {hash, "YWJ", "Invalid padding"},
      {hash, "YWJk", "the bytes sent as " + hash + " are not that content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base64);
    const auto got = check_blob_content(hash, c.named, c.base64);
    if (c.error.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(std::string(got->begin(), got->end()), "abc");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), JoinError::unexpected(c.error));
    }
  }
}

// Random bytes over 4 MB (long enough to be checked a piece at a time),
// their hash and their base64.
struct LongBlob {
  // One byte more than a multiple of three, so the base64 ends in a group with two padding
  // characters. It is 6,000,004 characters long and spans several of the pieces it is checked in.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4'500'001);
  std::string hash;
  std::string text;

  LongBlob() {
    fill_random(bytes);
    hash = hex_lower(Sha256::of(bytes));
    text = encode_base64(bytes);
  }

  // The base64 with one character replaced.
  std::string damaged(std::size_t at, char c) const {
    std::string out = text;
    out[at] = c;
    return out;
  }
};

// A long blob is decoded and hashed a piece at a time: it gives the same
// bytes, and any fault the same sentence, as checking it whole.
TEST(CheckBlobContent, ALongBlobIsCheckedAsAShortOneIs) {
  const LongBlob long_blob;
  const auto& [bytes, hash, text] = long_blob;
  const auto damaged = [&](std::size_t at, char c) { return long_blob.damaged(at, c); };
  // Counted in base64 characters. It is a multiple of four, so a piece ends between two groups,
  // and padding at piece - 1 would look like a proper ending to a decoder that saw that piece
  // alone.
  constexpr std::size_t piece = 1 << 20;
  const std::vector<std::string> texts{
      text,
      damaged(piece - 1, '='),            // padding where a piece ends
      damaged(3 * piece + 17, '*'),       // a stray symbol
      damaged(text.size() - 1, 'B'),      // unused bits in the last group
      text.substr(0, text.size() - 4),    // a group short: other bytes
      text.substr(0, text.size() - 1),    // not whole groups
      damaged(2 * piece, '"'),
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const auto got = check_blob_content(hash, hash, texts[i]);
    // Decoding the text in one go is the reference. If that succeeds on an altered text, the bytes
    // are merely different ones and the hash has to catch them; if it fails, the piecewise check
    // must report the same error.
    const auto whole = decode_base64_content(texts[i]);
    if (i == 0) {
      ASSERT_TRUE(got);
      EXPECT_TRUE(*got == bytes);
    } else if (whole) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), JoinError::unexpected("the bytes sent as " + hash + " are not that content"));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), whole.error());
    }
  }
}

TEST(AskTimeAllowance, AddsASecondForEvery16384BytesToTheKindsBase) {
  // The allowance is base + length / 16,384 seconds, cut to whole nanoseconds: 1,000 bytes add
  // 0.06103515625 s, of which 61,035,156 ns remain. A Next and a standing start from the 30
  // seconds, a Blob and a Listing from the 600. For 16 MiB that is 30 + 1,024 = 1,054 seconds.
  const struct {
    Ask ask;
    std::uint64_t length;
    std::chrono::nanoseconds allowance;
  } cases[] = {
      {Ask{Ask::Next{"d", "j", {}}}, 1'000, 30'061'035'156ns},
      {Ask{Ask::Next{"d", "j", {}}}, 16'384, 31s},
      {Ask{Ask::Blob{"l", "h"}}, 16'384, 601s},
      {Ask{Ask::Listing{"d", {}}}, 0, 600s},
      {standing(), 16 << 20, 1'054s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ask_tag_text(c.ask));
    EXPECT_EQ(ask_time_allowance(30s, 600s, c.ask, c.length), c.allowance);
  }
}

class AskClient : public ::testing::Test {
 protected:
  // The work guard keeps run() from returning while nothing is queued yet. The thread starts
  // during construction and uses io_ at once, so runner_ has to be declared after io_ and work_.
  AskClient() : work_(boost::asio::make_work_guard(io_)), runner_([this] { io_.run(); }) {}
  ~AskClient() override {
    // run() returns only when the guard is gone and no work is left, so the guard is dropped
    // before the join. The join in turn has to end before io_ is destroyed. An operation still
    // pending would keep the destructor waiting.
    work_.reset();
    runner_.join();
  }
  // Runs the coroutine on io_ and hands its result back to the calling thread, so a test reads as
  // a sequence of plain calls. Calling it from runner_ itself would wait for work that only that
  // thread can do.
  Result<Reply, JoinError> ask(HostClient& client, const std::string& base, std::string token, const SessionKeys& keys,
                               Ask a) {
    return testing::run(io_, send_ask(base, std::move(token), client, keys, std::move(a)));
  }
  std::string base(AskHost& host) { return "http://127.0.0.1:" + std::to_string(host.port()); }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
};

TEST_F(AskClient, CountsItsAsksAndReusesOneConnection) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  HostClient client(io_.get_executor());
  const auto first = ask(client, base(host), std::string(kToken), host.joiner, standing());
  ASSERT_TRUE(first) << show_join_error(first.error());
  EXPECT_EQ(*first, Reply{Reply::Standing{}});
  // Copies of SessionKeys share the counter through the pointer, so the number spent by the client
  // is visible in host.joiner.
  EXPECT_EQ(host.joiner.ask_counter->load(), 1u);

  // Two at once: distinct counters, so the host accepts both.
  auto one = std::async(std::launch::async, [&] { return ask(client, base(host), std::string(kToken), host.joiner, standing()); });
  auto two = std::async(std::launch::async, [&] { return ask(client, base(host), std::string(kToken), host.joiner, standing()); });
  EXPECT_TRUE(one.get());
  EXPECT_TRUE(two.get());
  EXPECT_EQ(host.joiner.ask_counter->load(), 3u);

  // A new client starts without kept connections. Its three asks run one after another, so the
  // connection of the first is free again for the second and the third.
  HostClient fresh(io_.get_executor());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ask(fresh, base(host), std::string(kToken), host.joiner, standing()));
  testing::eventually([&] { return host.server().limits.open->load() <= 3u; });
  EXPECT_LE(host.server().limits.open->load(), 3u);  // the first client's two and the fresh one's single connection

  // A sealed refusal is a reply; an unsealed one an error.
  const auto other = ask(client, base(host), std::string(kToken), host.joiner, standing("e"));
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, Reply{Reply::Refused{"this connection was admitted to a different decision"}});
  const auto unknown = ask(client, base(host), "nobody", host.joiner, standing());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(show_join_error(unknown.error()), "the host refused: pair first: this host does not know you");

  // An ask that cannot be written is not sent, and its counter is spent.
  Manifest unwritable;
  // A byte that cannot occur in UTF-8, so the manifest has no JSON form and the ask fails while it
  // is being written.
  unwritable.root = "\xff";
  const auto before = host.joiner.ask_counter->load();
  const std::size_t answered = host.desk->asks.size();
  const auto bad = ask(client, base(host), std::string(kToken), host.joiner, Ask{Ask::Listing{"d", unwritable}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(show_join_error(bad.error()), "the host said something unexpected: " + std::string(path_not_unicode));
  // The counter is taken before the ask is written, so the failed ask uses one up. The gap does no
  // harm, because the host accepts counters that skip ahead.
  EXPECT_EQ(host.joiner.ask_counter->load(), before + 1);
  EXPECT_EQ(host.desk->asks.size(), answered);

  // The joiner is admitted to "d", so an ask about "other" is refused, but inside a sealed answer.
  // This function reports whether the exchange worked, not what was decided in it.
  const JoinedSession session{base(host), std::string(kToken), "other", host.joiner};
  EXPECT_TRUE(testing::run(io_, send_ask_and_map(client, session, "lease")));  // refused inside, still success
  // An unknown token is refused in plain JSON, before any session is involved, and that counts as
  // a failed exchange.
  const JoinedSession stranger{base(host), "nobody", "d", host.joiner};
  EXPECT_FALSE(testing::run(io_, send_ask_and_map(client, stranger, "lease")));
}

// Each request leaves in one write, so the connection sends without
// waiting for acknowledgements (a wait that costs a delayed ACK per answer).
TEST_F(AskClient, ConnectionsSendWithoutNaglesDelay) {
  AskHost host;
  ASSERT_TRUE(host.ok());
  HostClient client(io_.get_executor());
  ASSERT_TRUE(ask(client, base(host), std::string(kToken), host.joiner, standing()));
  // Once the ask is done its connection lies idle in the client. Taking it out gives the test the
  // real socket, with the options the client set on it.
  auto kept = client.take_idle(base(host));
  ASSERT_TRUE(kept);
  boost::asio::ip::tcp::no_delay option;
  kept->stream->socket().get_option(option);
  EXPECT_TRUE(option.value());
}

TEST_F(AskClient, JudgesTheAnswerBodyNotItsStatus) {
  const Secret32 a = random32(), b = random32(), c = random32();
  const SessionKeys host_keys = new_session(b, a, c);
  // Lets a case seal an otherwise proper answer under a chosen counter and kind, with keys that
  // the client's own can open.
  const auto sealed_answering = [&](std::uint64_t to, std::string kind) {
    return write_sealed(*seal(host_keys, write_answering(Answering{to, std::move(kind), Reply{Reply::Standing{}}})));
  };
  const struct {
    std::string answer;
    std::string shown;  // empty: the ask succeeds
  } cases[] = {
      {testing::http_answer(500, sealed_answering(1, "standing")), ""},
      {testing::http_answer(200, sealed_answering(2, "standing")),
       "the host said something unexpected: that answer was sealed for a different question"},
      {testing::http_answer(200, sealed_answering(1, "next")),
       "the host said something unexpected: that answer was sealed for a different question"},
      {testing::http_answer(200, write_reply(Reply{Reply::Wait{"later"}})),
       "the host said something unexpected: an answer came back unsealed"},
      {testing::http_answer(200, refused_body(refusals::not_this_connection)),
       "the host refused: that message was not sealed by the machine this connection is with"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 268435457\r\n\r\n",
       "the host said something unexpected: that answer is longer than 268435456 bytes"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer.substr(0, 60));
    testing::ScriptedServer server(k.answer, 2'000ms);
    HostClient client(io_.get_executor());
    // New keys for each case start the counter afresh, so the ask is number 1 again and the
    // scripted answers fit.
    const SessionKeys keys = new_session(a, b, c);
    const auto got = ask(client, server.base(), "t", keys, standing());
    if (k.shown.empty()) {
      EXPECT_TRUE(got) << show_join_error(got.error());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(show_join_error(got.error()), k.shown);
    }
  }
}

// A kept connection closed while idle is replaced before anything is sent;
// one closed after the ask left is not sent again: the host may have acted
// on it, and would refuse the same sealed copy as a replay.
TEST_F(AskClient, SendsAnAskAgainOnlyWhenItCannotHaveArrived) {
  const Secret32 a = random32(), b = random32(), c = random32();
  const SessionKeys host_keys = new_session(b, a, c);
  const auto answered = [&](std::uint64_t to) {
    return testing::http_answer(200, write_sealed(*seal(host_keys, write_answering(Answering{to, "standing", Reply{Reply::Standing{}}}))));
  };
  {
    // Each inner list is one connection with its answers in order. Here the first connection
    // closes after one answer and a second one waits with the next.
    testing::ScriptedConnections server({{answered(1)}, {answered(2)}});
    HostClient client(io_.get_executor());
    const SessionKeys keys = new_session(a, b, c);
    ASSERT_TRUE(ask(client, server.base(), "t", keys, standing()));
    // Without this wait the second ask might leave before the close, and that is the other
    // situation, tested below.
    testing::eventually([&] { return server.closed() == 1; });
    const auto again = ask(client, server.base(), "t", keys, standing());
    EXPECT_TRUE(again) << show_join_error(again.error());
    EXPECT_EQ(server.requests(), 2);
  }
  {
    // The empty entry accepts the second request and closes without a word. Another connection
    // stands ready, so a client that tried again by itself would show up as a third request.
    testing::ScriptedConnections server({{answered(1), ""}, {answered(3)}});
    HostClient client(io_.get_executor());
    const SessionKeys keys = new_session(a, b, c);
    ASSERT_TRUE(ask(client, server.base(), "t", keys, standing()));
    const auto lost = ask(client, server.base(), "t", keys, standing());
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, JoinErrorKind::Unreachable) << show_join_error(lost.error());
    EXPECT_EQ(server.requests(), 2);
  }
}

TEST_F(AskClient, ReportsAHostThatFallsSilent) {
  HostClient client(io_.get_executor());
  client.short_allowance = 1s;
  const SessionKeys keys = new_session(random32(), random32(), random32());
  {
    testing::ScriptedServer server("");  // holds the connection until the client gives up
    const auto got = ask(client, server.base(), "t", keys, standing());
    ASSERT_FALSE(got);
    EXPECT_EQ(show_join_error(got.error()), "could not reach the host: no answer within 1 seconds");
  }
  {
    // Eight of the announced 100 bytes arrive and then nothing. An answer that has begun gets a
    // different sentence from one that never came.
    testing::ScriptedServer server("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"nonce\"");
    const auto got = ask(client, server.base(), "t", keys, standing());
    ASSERT_FALSE(got);
    EXPECT_EQ(show_join_error(got.error()), "could not reach the host: the answer stopped arriving");
  }
  {
    // A host that goes away part way through its answer.
    testing::ScriptedServer server("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"nonce\"", 0ms);
    const auto got = ask(client, server.base(), "t", keys, standing());
    ASSERT_FALSE(got);
    EXPECT_EQ(show_join_error(got.error()), "could not reach the host: partial message");
  }
  // Long answers are read another way, and end the same.
  const std::string long_head = "HTTP/1.1 200 OK\r\ncontent-length: 5000000\r\n\r\n{\"nonce\"" + std::string(100'000, 'A');
  // The first entry keeps the connection open well past the client's patience, and the second
  // closes it at once. The pair repeats the two short cases above with an announced length of
  // 5,000,000 bytes.
  for (const auto& [hold, shown] : std::vector<std::pair<std::chrono::milliseconds, std::string>>{
           {60'000ms, "could not reach the host: the answer stopped arriving"},
           {0ms, "could not reach the host: partial message"}}) {
    testing::ScriptedServer server(long_head, hold);
    const auto got = ask(client, server.base(), "t", keys, standing());
    ASSERT_FALSE(got);
    EXPECT_EQ(show_join_error(got.error()), shown);
  }
}

// A long blob's content is decoded and hashed while its answer is opened:
// the same bytes as checking it afterwards, and for content that is not
// canonical base64, or an answer that does not open, the same sentences.
TEST_F(AskClient, ALongBlobIsCheckedAsItIsOpened) {
  const LongBlob long_blob;
  const auto& [bytes, hash, text] = long_blob;
  const auto damaged = [&](std::size_t at, char c) { return long_blob.damaged(at, c); };
  // decoded tells whether the content should come back beside the reply. Text that is not
  // canonical base64 ends the early decoding without failing the ask, since the text itself
  // arrived intact. The shortened text decodes well, so only the later hash check can refuse it.
  const struct {
    std::string base64;
    bool decoded;  // while it was opened
  } cases[] = {
      {text, true},
      {damaged(3'000'000, '*'), false},
      {damaged((1 << 20) - 1, '='), false},
      {text.substr(0, text.size() - 4), true},  // canonical, but other bytes
  };
  const Ask blob_ask{Ask::Blob{"lease", hash}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base64.size());
    const Secret32 a = random32(), b = random32(), k = random32();
    const SessionKeys host_keys = new_session(b, a, k);
    const SessionKeys keys = new_session(a, b, k);
    testing::ScriptedConnections server({{testing::http_answer(
        200, write_sealed(*seal(host_keys, write_answering(Answering{1, "blob", Reply{Reply::Blob{hash, c.base64}}}))))}});
    HostClient client(io_.get_executor());
    auto got = testing::run(io_, send_counted_ask(server.base(), "t", client, keys, blob_ask));
    ASSERT_TRUE(got) << show_join_error(got.error());
    const auto* blob = std::get_if<Reply::Blob>(&got->reply.value);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->base64, c.base64);
    EXPECT_EQ(got->content.has_value(), c.decoded);
    // Uses the content decoded along the way if there is any, and decodes the text otherwise. The
    // next line checks the same text without that help, and both must agree in bytes or in error.
    // has_value is tested earlier because the content is moved out here.
    const auto checked = check_blob_content(hash, blob->hash, blob->base64, std::move(got->content));
    const auto whole = check_blob_content(hash, hash, c.base64);
    ASSERT_EQ(checked.ok(), whole.ok());
    if (whole.ok()) {
      EXPECT_TRUE(*checked == bytes);
    } else {
      EXPECT_EQ(checked.error(), whole.error());
    }
  }

  // Damaged in transit: refused as ever, after the decoding has stopped.
  const Secret32 a = random32(), b = random32(), k = random32();
  std::string body = write_sealed(*seal(new_session(b, a, k), write_answering(Answering{1, "blob", Reply{Reply::Blob{hash, text}}})));
  // Exchanges one base64 letter for another, so the body can still be read as a Sealed. The base64
  // being decoded on the side comes from text not yet proven authentic, and the failed seal has to
  // discard it.
  body[body.size() / 2] = body[body.size() / 2] == 'A' ? 'B' : 'A';
  testing::ScriptedConnections server({{testing::http_answer(200, body)}});
  HostClient client(io_.get_executor());
  const auto got = testing::run(io_, send_counted_ask(server.base(), "t", client, new_session(a, b, k), blob_ask));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "that message was not sealed by the machine this exchange is with");
}

// A long answer is opened while it arrives, beside its body: the same reply
// and content as opening it whole, and for a body damaged, reordered or cut
// short in any piece, or not in the host's own form, what the whole body
// gives, its sentence included.
TEST_F(AskClient, ALongAnswerOpenedAsItArrivesAnswersAsWhole) {
  const LongBlob long_blob;
  const Ask blob_ask{Ask::Blob{"lease", long_blob.hash}};
  const Secret32 a = random32(), b = random32(), k = random32();
  const SessionKeys host_keys = new_session(b, a, k);
  const std::string body = write_sealed(
      *seal(host_keys, write_answering(Answering{1, "blob", Reply{Reply::Blob{long_blob.hash, long_blob.text}}})));
  constexpr std::size_t piece_text = 65'536;
  // Skips the eight characters of the member's name, colon and opening quote, so offsets from here
  // count characters of the sealed text itself. The cases below place their damage in steps of
  // piece_text from this point.
  const std::size_t text_at = body.find("\"body\":\"") + 8;
  const auto damaged = [&](std::size_t at) {
    std::string out = body;
    out[at] = out[at] == 'A' ? 'B' : 'A';
    return out;
  };
  std::string swapped = body;
  // Exchanges the second and the sixth piece. Length and alphabet stay as they were, so only the
  // order of the sealed text is wrong.
  std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(text_at + piece_text),
                   swapped.begin() + static_cast<std::ptrdiff_t>(text_at + 2 * piece_text),
                   swapped.begin() + static_cast<std::ptrdiff_t>(text_at + 5 * piece_text));
  std::string shortened = body;
  // Four characters at a multiple of four are one whole base64 group. The text stays decodable and
  // lacks three bytes.
  shortened.erase(text_at + 3 * piece_text, 4);
  const auto sealed = read_sealed(body);
  ASSERT_TRUE(sealed);
  // With body first, the nonce arrives after the text it is needed for, so the answer cannot be
  // opened on the way and has to be opened whole. It is valid all the same.
  const std::string members_swapped = "{\"body\":\"" + sealed->body + "\",\"nonce\":\"" + sealed->nonce + "\"}";
  // Going back from text_at, the member's name takes 8 characters, then come a comma and the quote
  // that ends the nonce, so text_at - 12 changes a character of the nonce. The other two changes
  // hit the beginning and the end of the sealed text.
  for (const std::string& sent : {body, damaged(text_at + 10), damaged(body.size() - 10), damaged(text_at - 12),
                                  swapped, shortened, body + " ", members_swapped}) {
    SCOPED_TRACE(sent.size());
    const SessionKeys keys = new_session(a, b, k);
    const auto read = read_sealed(sent);
    // Each variant must still be readable as a Sealed, so that the comparison is about opening and
    // not about JSON. Opening it whole then decides what the client has to report.
    ASSERT_TRUE(read);
    const auto whole = open_sealed(keys, *read);
    testing::ScriptedConnections server({{testing::http_answer(200, sent)}});
    HostClient client(io_.get_executor());
    auto got = testing::run(io_, send_counted_ask(server.base(), "t", client, keys, blob_ask));
    if (!whole.ok()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), whole.error());
      continue;
    }
    ASSERT_TRUE(got) << show_join_error(got.error());
    const auto* blob = std::get_if<Reply::Blob>(&got->reply.value);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->base64, long_blob.text);
    const auto checked = check_blob_content(long_blob.hash, blob->hash, blob->base64, std::move(got->content));
    ASSERT_TRUE(checked.ok());
    EXPECT_TRUE(*checked == long_blob.bytes);
  }
}

// A long answer arrives whole, and its connection carries the next ask.
TEST_F(AskClient, ReadsLongAnswersWholeOnAKeptConnection) {
  const Secret32 a = random32(), b = random32(), c = random32();
  const SessionKeys host_keys = new_session(b, a, c);
  std::vector<std::uint8_t> bytes(3'000'001);
  fill_random(bytes);
  const std::string text = encode_base64(bytes);
  const auto answered = [&](std::uint64_t to) {
    // The answer is labelled "standing" to fit the ask, though it carries a Blob. The client
    // compares the counter and the kind, not the type of the reply inside.
    return testing::http_answer(
        200, write_sealed(*seal(host_keys, write_answering(Answering{to, "standing", Reply{Reply::Blob{"h", text}}}))));
  };
  // One connection with both answers. If the first answer were not read to its last byte, the
  // remainder would be taken for the beginning of the second.
  testing::ScriptedConnections server({{answered(1), answered(2)}});
  HostClient client(io_.get_executor());
  const SessionKeys keys = new_session(a, b, c);
  for (int i = 0; i < 2; ++i) {
    const auto got = ask(client, server.base(), "t", keys, standing());
    ASSERT_TRUE(got) << show_join_error(got.error());
    const auto* blob = std::get_if<Reply::Blob>(&got->value);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->base64, text);
  }
  // A second connection would have found no answer scripted.
  EXPECT_EQ(server.requests(), 2);
}

}  // namespace
}  // namespace kestrabel::network
