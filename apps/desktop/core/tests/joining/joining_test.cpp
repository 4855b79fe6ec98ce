/*
 * Takes a joiner through pairing with a real host in the same process and checks what each side
 * sees. The order is join_host, which yields digits to compare, then the host's decision, then
 * admitted_yet, which reports waiting, in, or the refusal. An attempt ends once it is answered or
 * left, and asking again then gives kNoWaitingRequest. Separate tests cover recognising one's own
 * host, listing offers by pairing code, and an address where nothing listens.
 */
#include "kestrabel/core/joining/joining.hpp"

#include <gtest/gtest.h>

#include "joining_host.hpp"

namespace kestrabel::core::joining::testing {
namespace {

using network::Sense;
using network::Where;

TEST(OwnHost, LoopbackNamesAndTheOutgoingAddressAtTheHostedPort) {
  const OwnHost hosting{[] { return std::optional<std::uint16_t>(5000); },
                        [] { return std::optional<std::string>("10.0.0.7"); }};
  // Without a hosted port no address is one's own. This one has a port function that gives nothing
  // and no address function, while OwnHost{} has neither, so a missing function must be tolerated.
  const OwnHost not_hosting{[] { return std::optional<std::uint16_t>(); }, nullptr};
  const struct {
    Where at;
    bool own;
  } cases[] = {
      {{"127.0.0.1", 5000}, true}, {{"127.1.2.3", 5000}, true}, {{"[::1]", 5000}, true},
      {{"::1", 5000}, true},       {{"LOCALHOST", 5000}, true}, {{"10.0.0.7", 5000}, true},
      {{"127.0.0.1", 5001}, false}, {{"10.0.0.8", 5000}, false}, {{"128.0.0.1", 5000}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_host(c.at, hosting), c.own) << c.at.host << ":" << c.at.port;
    EXPECT_FALSE(is_own_host(c.at, not_hosting));
    EXPECT_FALSE(is_own_host(c.at, OwnHost{}));
  }
}

class JoiningTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ok()); }
  // Some tests have already left or never joined, so the result of leaving is dropped.
  void TearDown() override { (void)leave(joined_, &gathered_); }

  Result<Confirming> join(network::Instance me = {"Ada", "inst-ada"}) {
    // The code is read from the host at the moment of the call, so it is the one currently valid.
    return join_host(joined_, &gathered_, OwnHost{}, me, host_.at(), std::string(kDecision),
                     {Sense::Text, Sense::Image}, host_.code());
  }
  // The rejoin proof of the request waiting on the host, if it carried one.
  std::optional<std::optional<std::string>> previous_on_host() {
    // Two levels of optional: the outer one is empty when no request waits, the inner one when a
    // request waits but carries no proof. The host's threads change the exchanges, hence the lock.
    std::lock_guard hold(host_.state().admissions_lock);
    for (const auto& [id, exchange] : host_.state().admissions.exchanges) {
      if (const auto* requested = std::get_if<network::Requested>(&exchange.phase)) return requested->previous;
    }
    return std::nullopt;
  }

  // Declared first and so destroyed last: the joiner's state goes while the host still runs.
  JoiningHost host_;
  JoinedState joined_;
  PlainGathered gathered_;
};

TEST_F(JoiningTest, TheDigitsAreShownThenTheConfirmationSeatsTheJoiner) {
  auto confirming = join();
  ASSERT_TRUE(confirming.ok()) << confirming.error();
  const auto requests = network::request_views(host_.state());
  ASSERT_EQ(requests.size(), 1u);
  // Both sides must show the same digits, since comparing them is how the person hosting
  // recognises the request.
  EXPECT_EQ(confirming->digits, requests[0].digits);
  EXPECT_EQ(confirming->digits.size(), 6u);
  EXPECT_EQ(write_confirming(*confirming), R"({"digits":")" + confirming->digits +
                                               R"(","decision":"dec-1","at":{"host":"127.0.0.1","port":)" +
                                               std::to_string(host_.port()) + "}}");
  // in_place makes an outer optional that holds an empty inner one: a request waits, without a
  // proof. A plain nullopt would mean that no request waits at all.
  EXPECT_EQ(previous_on_host(), std::optional<std::optional<std::string>>(std::in_place, std::nullopt));

  // Asking before the host decides does not use up the attempt; the same request is answered "in"
  // further down.
  auto waiting = admitted_yet(joined_, &gathered_);
  ASSERT_TRUE(waiting.ok()) << waiting.error();
  EXPECT_EQ(write_admitted(*waiting), R"({"state":"waiting"})");

  host_.confirm_all();
  auto in = admitted_yet(joined_, &gathered_);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(write_admitted(*in), R"({"state":"in","joined":{"decision":"dec-1","at":{"host":"127.0.0.1","port":)" +
                                     std::to_string(host_.port()) +
                                     R"(},"criterion":"which is better?","criterion_version":1,"withheld":[]}})");
  EXPECT_TRUE(gathered_.has_session(std::string(kDecision)));
  EXPECT_TRUE(gathered_.has_peer_secret(std::string(kDecision)));
  auto session = current_session(joined_);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ((*session)->judge.concurrency, 1u);
  EXPECT_EQ((*session)->judge.kind, network::JudgeKind::Person);
  // The answer "in" consumes the waiting request, so a further question finds none.
  EXPECT_EQ(admitted_yet(joined_, &gathered_).error(), kNoWaitingRequest);

  // Coming back to the same address carries the rejoin proof.
  ASSERT_TRUE(leave(joined_, &gathered_).ok());
  EXPECT_FALSE(gathered_.has_session(std::string(kDecision)));
  // Left unconfirmed on purpose: previous_on_host looks at requests still in the Requested phase.
  ASSERT_TRUE(join().ok());
  const auto previous = previous_on_host();
  ASSERT_TRUE(previous.has_value() && previous->has_value());
  EXPECT_EQ((*previous)->size(), 44u);
}

TEST_F(JoiningTest, ARefusalEndsTheAttempt) {
  ASSERT_TRUE(join().ok());
  for (const auto& request : network::request_views(host_.state())) network::refuse_request(host_.state(), request.request);
  // The first question delivers the host's reason and clears the attempt, so the second has
  // nothing to report.
  EXPECT_EQ(admitted_yet(joined_, &gathered_).error(),
            "the host refused: the person hosting did not confirm that request");
  EXPECT_EQ(admitted_yet(joined_, &gathered_).error(), kNoWaitingRequest);
}

TEST_F(JoiningTest, LeavingStopsWaitingAndANamelessInstallationCannotJoin) {
  ASSERT_TRUE(join().ok());
  ASSERT_TRUE(leave(joined_, &gathered_).ok());
  EXPECT_EQ(admitted_yet(joined_, &gathered_).error(), kNoWaitingRequest);
  // An empty name is turned down with kNeedsName, even though the host and code are good.
  EXPECT_EQ(join({"", "inst-ada"}).error(), kNeedsName);
}

TEST_F(JoiningTest, AWrongCodeListsNothing) {
  EXPECT_EQ(offered_at(joined_, OwnHost{}, host_.at(), "AAAAAA").error(),
            "the host refused: that pairing code is not the one on the host's screen. Codes are replaced through the "
            "day, so read out the one showing now");
  // Listing offers needs the code but no seat: nobody has joined or been confirmed at this point.
  auto offers = offered_at(joined_, OwnHost{}, host_.at(), host_.code());
  ASSERT_TRUE(offers.ok()) << offers.error();
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_EQ((*offers)[0].decision, kDecision);
}

TEST_F(JoiningTest, NothingListensThere) {
  const Where nowhere{"127.0.0.1", 1};
  auto offers = offered_at(joined_, OwnHost{}, nowhere, "ABCDEF");
  ASSERT_FALSE(offers.ok());
  // Checks the leading words alone, because the rest is the reason the connection failed and can
  // differ between systems.
  EXPECT_TRUE(offers.error().starts_with("could not reach the host: ")) << offers.error();
}

}  // namespace
}  // namespace kestrabel::core::joining::testing
