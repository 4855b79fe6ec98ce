/*
 * Runs pairing from the first knock to admission, mostly over HTTP against a host on loopback. A
 * knock opens an exchange, an offer turns it into a request showing digits, the person hosting
 * confirms or refuses it, and the joiner collects the outcome by asking again. The fixture shares
 * one manual clock and one set of seat keys, and gives each source address its own client, so
 * limits per address, per code and over time can be reached separately. The last test calls the
 * step function directly to fill the exchange table.
 */
#include "kestrabel/network/host/pairing_step.hpp"

#include <gtest/gtest.h>

#include "join_test_support.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/host/hosting_commands.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join/pairing.hpp"
#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/refusals.hpp"
#include "kestrabel/network/spake2.hpp"
#include "kestrabel/network/x25519.hpp"
#include "test_bytes.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;
using testing::run;

// Offered at exactly this length and accepted below; with one more byte the id is refused as not
// on offer.
const std::string long_decision(256, 'd');

// A host on the manual clock offering "dec" and a 256-byte decision id, and
// joiners that leave from any 127.0.0.x.
class Pairing : public ::testing::Test {
 protected:
  // Starting an hour into the monotonic clock gives the tests a known instant to compare with,
  // used again when the exchange table is filled.
  Pairing()
      : clock_(1'000'000, Monotonic{std::chrono::hours(1)}),
        host_(HostConfig{}, clock_, {Offer{"dec", "A decision", 2}, Offer{long_decision, "Long", 0}}) {}

  HostingState& state() { return host_.state(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(host_.port()); }
  std::string code() { return current_code(state()).code; }

  // Makes a client on the first use of an address and returns the same one later, so repeated
  // calls from one address count against one window.
  HostClient& client(const std::string& from) {
    auto& c = clients_[from];
    if (!c) c = std::make_unique<HostClient>(host_.io().get_executor(), boost::asio::ip::make_address(from));
    return *c;
  }
  // With no code given, the host's current one is read at the moment of the call. A test that
  // needs an outdated code must save it and pass it in.
  Result<KnockOutcome, JoinError> knock(const std::string& from = "127.0.0.1", std::optional<std::string> with = {}) {
    return run(host_.io(), knock_host(client(from), base(), with ? *with : code()));
  }
  Result<Stepped, JoinError> step(Step s, const std::string& from = "127.0.0.1") {
    return run(host_.io(), post_step(client(from), base(), std::move(s)));
  }
  Result<OfferShown, JoinError> offer(const KnockOutcome& k, const std::string& decision, Judge judge,
                                      const std::string& from = "127.0.0.1") {
    return run(host_.io(), send_offer(client(from), base(), k, decision, std::move(judge), std::nullopt, seats_));
  }
  // Three outcomes: an error when the request was refused or is gone, an empty optional while it
  // still waits, and a value once admitted.
  Result<std::optional<Admitted>, JoinError> await(const KnockOutcome& k, const std::string& from = "127.0.0.1") {
    return run(host_.io(), await_admission(client(from), base(), k, seats_));
  }
  // Reads the host's own table under its lock. An address without an entry counts as zero, the
  // state after its only knock is given back.
  std::size_t knocks_counted(const char* from) {
    std::lock_guard lock(state().sources_lock);
    auto it = state().knock_windows.by_address.find(address_key(boost::asio::ip::make_address(from)));
    return it == state().knock_windows.by_address.end() ? 0 : it->second.size();
  }
  static Judge judge(std::string id, std::string identity) {
    return Judge{std::move(id), std::move(identity), JudgeKind::Person, {Sense::Text}, 1};
  }
  // A failed call and an answer of another kind both give the placeholder, so comparing with a
  // refusal sentence fails clearly in either case.
  static std::string refused_text(const Result<Stepped, JoinError>& s) {
    const auto* r = s ? std::get_if<Stepped::Refused>(&s->value) : nullptr;
    return r ? r->because : "(not refused)";
  }

  // Declared before the host that is built on it, and the clients after the host whose executor
  // they use. Destruction runs in reverse, so the clients go first and the clock outlives the
  // host.
  ManualClock clock_;
  testing::TestHost host_;
  std::map<std::string, std::unique_ptr<HostClient>> clients_;
  // Shared by the offer and await helpers, so a later offer can prove an earlier admission. A test
  // that plays another joiner passes its own SeatKeys.
  SeatKeys seats_;
};

TEST_F(Pairing, GuessingIsBoundedPerAddress) {
  ASSERT_TRUE(host_.ok());
  std::vector<KnockOutcome> opened;
  // Four of the five knocks one address may have. The outcomes are kept because one is spent on an
  // offer later.
  for (int i = 0; i < 4; ++i) {
    auto k = knock();
    ASSERT_TRUE(k.ok()) << k.error().text;
    opened.push_back(std::move(*k));
  }
  // A pake that is not base64 is refused and uses up no knock.
  EXPECT_EQ(refused_text(step(Step{Step::Knock{"!!"}})), "the host said something unexpected: that is not base64");
  EXPECT_EQ(knocks_counted("127.0.0.1"), 4u);
  // The fifth knock still fits, which also shows that the malformed one took no place.
  ASSERT_TRUE(knock().ok());
  auto sixth = knock();
  ASSERT_FALSE(sixth.ok());
  EXPECT_EQ(show_join_error(sixth.error()), "the host refused: " + std::string(refusals::full));
  // An offer that opens gives its knock back.
  ASSERT_TRUE(offer(opened[0], "dec", judge("j1", "Ann")).ok());
  EXPECT_EQ(knocks_counted("127.0.0.1"), 4u);
  ASSERT_TRUE(knock().ok());
  // The returned knock made room for exactly one more: four counted, one added, and the address is
  // at five again.
  EXPECT_FALSE(knock().ok());
  // The knocks all carry the same instant, so they leave the window together once 600 seconds have
  // passed.
  clock_.advance(600s);
  EXPECT_TRUE(knock().ok());
}

TEST_F(Pairing, TheTwoHundredAndFirstKnockOnOneCodeReplacesIt) {
  ASSERT_TRUE(host_.ok());
  const std::string first = code();
  // Five knocks from each of 40 addresses make 200 on one code without passing the limit of five
  // per address.
  for (int a = 1; a <= 40; ++a) {
    const std::string from = "127.0.1." + std::to_string(a);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(knock(from, first).ok()) << from;
  }
  // A new address rules out the limit per address. The code is replaced before this knock is
  // judged, so the text that worked a moment ago is now the wrong code.
  auto late = knock("127.0.1.41", first);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), JoinError::refused(std::string(refusals::wrong_code)));
  EXPECT_NE(code(), first);
  // The same address gets in with the new code, so the refusal was tied to the old text.
  EXPECT_TRUE(knock("127.0.1.41").ok());
}

TEST_F(Pairing, ALowerCaseCodeFailsTheKnockWhichStillCounts) {
  ASSERT_TRUE(host_.ok());
  const std::string lower = ascii_lower(code());
  auto k = knock("127.0.0.1", lower);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error(), JoinError::refused(std::string(refusals::wrong_code)));
  // A wrong guess keeps its place in the window; if it were given back, guessing would have no
  // bound per address.
  EXPECT_EQ(knocks_counted("127.0.0.1"), 1u);
}

TEST_F(Pairing, OffersAreBoundedAndRequestsRunOut) {
  ASSERT_TRUE(host_.ok());
  auto k = knock();
  ASSERT_TRUE(k.ok());
  auto too_long = offer(*k, long_decision + "d", judge("j", "J"));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), JoinError::refused(std::string(refusals::not_offering)));
  EXPECT_EQ(knocks_counted("127.0.0.1"), 0u);                                     // given back
  EXPECT_EQ(await(*k).error(), JoinError::refused(std::string(refusals::gone)));  // the exchange is gone

  // Eight waiting requests on one code; the ninth is refused "full".
  std::vector<KnockOutcome> waiting;
  // Nine addresses with one knock each keep the address limit out of play. The first asks for the
  // other decision and still counts, so the eight places belong to the code and not to one
  // decision.
  for (int i = 0; i < 9; ++i) {
    const std::string from = "127.0.2." + std::to_string(i + 1);
    auto next = knock(from);
    ASSERT_TRUE(next.ok());
    auto shown = offer(*next, i == 0 ? long_decision : "dec", judge("j" + std::to_string(i), "J"), from);
    if (i < 8) {
      ASSERT_TRUE(shown.ok()) << shown.error().text;
      waiting.push_back(std::move(*next));
    } else {
      ASSERT_FALSE(shown.ok());
      EXPECT_EQ(shown.error(), JoinError::refused(std::string(refusals::full)));
    }
  }
  // Asked from the address that made the knock, through the same client.
  auto still = await(waiting[1], "127.0.2.2");
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(*still);  // waiting
  // Asking at 0 and at 119 seconds does not prolong the request: it is gone at exactly 120 seconds
  // after the offer.
  clock_.advance(119s);
  EXPECT_TRUE(await(waiting[1], "127.0.2.2").ok());
  clock_.advance(1s);
  EXPECT_EQ(await(waiting[1], "127.0.2.2").error(), JoinError::refused(std::string(refusals::gone)));
}

TEST_F(Pairing, ConfirmingAdmitsWithOnePeerSecretPerDecisionAndUniqueNames) {
  ASSERT_TRUE(host_.ok());
  auto first = knock();
  ASSERT_TRUE(first.ok());
  auto shown = offer(*first, "dec", judge("j1", "alice "));
  ASSERT_TRUE(shown.ok());
  const auto pending = request_views(state());
  ASSERT_EQ(pending.size(), 1u);
  // The host's list and the joiner's result come from separate computations, and the two people
  // compare these digits before confirming.
  EXPECT_EQ(pending[0].digits, shown->digits);
  EXPECT_EQ(pending[0].judge.identity, "alice");  // trimmed as it is made unique
  // Confirming happens on the host's state; the joiner learns of it on its next await.
  confirm_request(state(), pending[0].request);
  auto admitted = await(*first);
  ASSERT_TRUE(admitted.ok()) << admitted.error().text;
  ASSERT_TRUE(*admitted);
  EXPECT_EQ((*admitted)->joined.criterion, "which is better?");
  ASSERT_TRUE((*admitted)->peer_secret);

  // Another judge announcing "Alice" is shown as "Alice (2)"; confirmed, it
  // gets the same peer secret.
  auto second = knock("127.0.0.2");
  ASSERT_TRUE(second.ok());
  // The offer helper would use the first judge's keys, so the second judge calls send_offer with
  // its own. The same object must go to await_admission afterwards.
  SeatKeys fresh;
  ASSERT_TRUE(run(host_.io(),
                  send_offer(client("127.0.0.2"), base(), *second, "dec", judge("j2", "Alice"), std::nullopt, fresh))
                  .ok());
  // The open request is found by its phase, not by position, so one in another phase is passed
  // over.
  auto views = request_views(state());
  const auto it = std::find_if(views.begin(), views.end(), [](const auto& v) { return v.phase == "requested"; });
  ASSERT_NE(it, views.end());
  EXPECT_EQ(it->judge.identity, "Alice (2)");
  confirm_request(state(), it->request);
  auto again = run(host_.io(), await_admission(client("127.0.0.2"), base(), *second, fresh));
  ASSERT_TRUE(again.ok() && *again);
  EXPECT_TRUE(*(*again)->peer_secret == *(*admitted)->peer_secret);

  // The first judge joining again without a proof while its admission is
  // recent is refused; with the proof it is admitted.
  auto stranger = knock("127.0.0.3");
  ASSERT_TRUE(stranger.ok());
  // Empty seat keys: this joiner claims the id j1 but has nothing from the earlier admission to
  // prove it with.
  SeatKeys none;
  ASSERT_TRUE(run(host_.io(),
                  send_offer(client("127.0.0.3"), base(), *stranger, "dec", judge("j1", "alice"), std::nullopt, none))
                  .ok());
  auto rejoin = knock();
  ASSERT_TRUE(rejoin.ok());
  auto rejoin_shown = offer(*rejoin, "dec", judge("j1", "alice"));
  ASSERT_TRUE(rejoin_shown.ok());
  EXPECT_TRUE(rejoin_shown->rejoin);
  // Both claims to j1 are confirmed, so the person's choice does not decide between them. The
  // refusal below comes from the missing proof.
  for (const auto& v : request_views(state())) {
    if (v.phase == "requested") confirm_request(state(), v.request);
  }
  EXPECT_EQ(run(host_.io(), await_admission(client("127.0.0.3"), base(), *stranger, none)).error(),
            JoinError::refused(std::string(refusals::name_taken)));
  auto back = await(*rejoin);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_TRUE(*back);
  EXPECT_EQ(admitted_views(state()).size(), 2u);  // j1 once, j2
}

TEST_F(Pairing, RefusingAndPeerSteps) {
  ASSERT_TRUE(host_.ok());
  auto k = knock();
  ASSERT_TRUE(k.ok());
  ASSERT_TRUE(offer(*k, "dec", judge("j1", "Ann")).ok());
  // Exactly one request is open, so the first entry is the one just offered; at() throws if the
  // list is empty.
  refuse_request(state(), request_views(state()).at(0).request);
  EXPECT_EQ(show_join_error(await(*k).error()), "the host refused: the person hosting did not confirm that request");

  const std::string zeros = encode_base64(std::vector<std::uint8_t>(32, 0));
  EXPECT_EQ(refused_text(step(Step{Step::Peer{zeros}})),
            "the host said something unexpected: that public key contributes nothing to an exchange");
  // A fresh public key is enough to begin a peer exchange: no knock came before it and no code is
  // used.
  auto begun = step(Step{Step::Peer{encode_base64(new_x25519_pair().public_key)}});
  ASSERT_TRUE(begun.ok());
  EXPECT_TRUE(std::holds_alternative<Stepped::Begun>(begun->value));
  EXPECT_EQ(refused_text(step(Step{Step::Begin{}})), version_sentence);
}

TEST_F(Pairing, AnIPv6PeerReachesTheSameRoutesAndState) {
  ASSERT_TRUE(host_.ok());
  if (!host_.server().ipv6) GTEST_SKIP() << "no IPv6 listener on this machine";
  // Built without a source address, unlike the fixture's clients, which leave from IPv4 addresses.
  HostClient v6(host_.io().get_executor());
  const std::string base6 = "http://[::1]:" + std::to_string(host_.port());
  auto k = run(host_.io(), knock_host(v6, base6, code()));
  ASSERT_TRUE(k.ok()) << k.error().text;
  // Taken after the knock has finished, so the lock is not held while the host is answering.
  std::lock_guard lock(state().sources_lock);
  EXPECT_EQ(state().knock_windows.by_prefix.size(), 1u);  // counted against its /64 too
}

TEST_F(Pairing, ThreeHundredConnectionsFromOneAddressLeaveOthersFreeToPair) {
  ASSERT_TRUE(host_.ok());
  std::vector<std::unique_ptr<testing::RawClient>> crowd;
  for (int i = 0; i < 300; ++i) crowd.push_back(std::make_unique<testing::RawClient>(host_.port(), "127.0.0.2"));
  // The knock and the offer run from another address while the crowd's connections are still in
  // place, so a limit shared by all addresses would show here.
  auto k = knock();
  ASSERT_TRUE(k.ok()) << k.error().text;
  EXPECT_TRUE(offer(*k, "dec", judge("j1", "Ann")).ok());
  // 64 connections are kept and 300 - 64 = 236 are closed, without a byte being sent to them.
  const auto closes = testing::await_closes(crowd, 300 - 64);
  EXPECT_EQ(closes.closed, 300 - 64);
  EXPECT_EQ(closes.bytes, "");
  for (auto& c : crowd) {
    if (c->closed()) continue;
    // A GET on the pairing route is answered 405, which proves the connection is served without
    // opening an exchange.
    c->send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_EQ(testing::status_of(c->read_answers(1)), 405);  // the 64 held are served
  }
  // Still 64 after the answers: a connection keeps its slot after a request has been served.
  const auto slots = host_.server().limits.address_slots->snapshot();
  EXPECT_EQ(slots.at(address_key(boost::asio::ip::make_address("127.0.0.2"))), 64u);
}

}  // namespace
}  // namespace kestrabel::network

namespace kestrabel::network {
namespace {

// Builds a well-formed knock without a client. The rest of the SPAKE2 state is dropped because
// these tests do not finish the exchange.
std::string joiner_pake(const std::string& code) {
  std::array<std::uint8_t, 64> r{};
  fill_random(r);
  return encode_base64(spake2_start(Spake2Side::A, code, labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, r).message);
}

// Adds the index to a base address with carry: 511 ends in the bytes 1 and 255, and 600 in 2 and
// 88. Distinct indexes give distinct addresses, so no address knocks twice.
boost::asio::ip::address nth_address(int i) {
  return boost::asio::ip::make_address_v4(static_cast<std::uint32_t>(0x0A000000 + i));
}

TEST(KnockEviction, AFullTableEvictsTheOldestKnockedOrRefusesAndGivesTheKnockBack) {
  ManualClock clock(0, Monotonic{std::chrono::hours(1)});
  HostingState state(std::make_shared<testing::StandInDesk>(), HostConfig{}, clock);
  const std::string code = current_code(state).code;
  for (int i = 0; i < 512; ++i) {
    if (i == 2) clock.advance(1s);  // the first two share the oldest instant
    // Beyond 200 knocks the code is replaced, yet these pakes still come from the first text. They
    // are answered all the same, because a SPAKE2 message does not show which code it was made
    // from.
    ASSERT_TRUE(std::holds_alternative<Stepped::Answered>(
        pairing_step(state, nth_address(i), Step{Step::Knock{joiner_pake(code)}}).value));
  }
  std::vector<std::string> oldest;
  // The two oldest are found by their instant, since the ids do not tell the order of arrival. The
  // walk follows key order, so oldest[0] is the one that must go.
  for (const auto& [id, e] : state.admissions.exchanges) {
    if (e.touched == Monotonic{std::chrono::hours(1)}) oldest.push_back(id);
  }
  ASSERT_EQ(oldest.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Stepped::Answered>(
      pairing_step(state, nth_address(600), Step{Step::Knock{joiner_pake(code)}}).value));
  // One out and one in: the table stays at its bound of 512.
  EXPECT_EQ(state.admissions.exchanges.size(), 512u);
  EXPECT_EQ(state.admissions.exchanges.count(oldest[0]), 0u);  // of equal instants, the first in key order
  EXPECT_EQ(state.admissions.exchanges.count(oldest[1]), 1u);

  // With each exchange moved out of the knocked phase, none may be evicted, so the next knock has
  // to be refused.
  for (auto& [id, e] : state.admissions.exchanges) e.phase = Denied{"no"};
  const std::size_t code_knocks = state.pairing_code.knock_times.size();
  const Stepped full = pairing_step(state, nth_address(601), Step{Step::Knock{joiner_pake(code)}});
  ASSERT_TRUE(std::holds_alternative<Stepped::Refused>(full.value));
  EXPECT_EQ(std::get<Stepped::Refused>(full.value).because, refusals::full);
  EXPECT_EQ(state.pairing_code.knock_times.size(), code_knocks);  // given back
  // The address has no entry left at all, not merely an empty window.
  EXPECT_EQ(state.knock_windows.by_address.count(address_key(nth_address(601))), 0u);
}

}  // namespace
}  // namespace kestrabel::network
