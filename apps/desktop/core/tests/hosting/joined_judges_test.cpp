// Joined judges as the person hosting meets them: a joiner admitted through
// the real pairing steps over 127.0.0.1, judging with the window's joining
// commands, and what the host then holds, shows and reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "dropping_proxy.hpp"
#include "hosting_fixture.hpp"
#include "kestrabel/core/joining/comparisons.hpp"
#include "kestrabel/core/joining/joining.hpp"
#include "kestrabel/core/joining/session.hpp"
#include "kestrabel/network/host/hosting_commands.hpp"
#include "kestrabel/store/annotations.hpp"

namespace kestrabel::core::testing {
namespace {

class JoinedJudges : public HostingTest {
 protected:
  void SetUp() override {
    HostingTest::SetUp();
    decision_ = decision_with(3, &ids_);
    start(decision_);
  }
  void TearDown() override {
    (void)joining::leave(joined_, nullptr);
    HostingTest::TearDown();
  }

  // Bob joins at `port` (the host's own, or a relay's) and is let in.
  void join_as_bob(std::uint16_t port) {
    const network::Where at{"127.0.0.1", port};
    auto confirming = joining::join_host(joined_, nullptr, joining::OwnHost{}, network::Instance{"Bob", "inst-bob"}, at,
                                         decision_, {network::Sense::Text}, network::current_code(state()).code);
    ASSERT_TRUE(confirming.ok()) << (confirming.ok() ? "" : confirming.error());
    for (const auto& request : network::request_views(state())) {
      if (request.phase == "requested") {
        ASSERT_TRUE(hosting::confirm_request(*workspace_, request.request).ok());
      }
    }
    auto admitted = joining::admitted_yet(joined_, nullptr);
    ASSERT_TRUE(admitted.ok() && admitted->state == joining::Admitted::State::in)
        << (admitted.ok() ? "not in" : admitted.error());
  }
  std::uint16_t host_port() { return workspace_->hosting_record()->address.port(); }

  Result<joining::Next> next() { return joining::next_comparison(joiner_states_, joined_, nullptr, nullptr); }
  joining::Next pair() {
    auto got = next();
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
    EXPECT_TRUE(got.ok() && !got->wait);
    return got.ok() ? *got : joining::Next{};
  }
  std::string title_of(const std::string& id) {
    const auto at = std::find(ids_.begin(), ids_.end(), id) - ids_.begin();
    return std::string(1, static_cast<char>('A' + at));
  }
  std::string report() {
    json::Value rendered = ok("render_document", R"({"decision":")" + decision_ + R"(","format":"markdown","generated":null})");
    std::ifstream in(rendered.find("temp")->as_string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<records::Annotation> notes_on(const network::Lease& lease) {
    auto held = workspace_->lock();
    EXPECT_TRUE(held.ok());
    auto notes = store::load_comparison_annotations(held->store(), decision_, lease.left, lease.right);
    EXPECT_TRUE(notes.ok());
    return notes.ok() ? *notes : std::vector<records::Annotation>{};
  }

  std::string decision_;
  std::vector<std::string> ids_;
  joining::JoinedState joined_;
  AppStates joiner_states_{};
};

// What Bob writes beside his answer reaches the host as his note on the
// pair, and the host's report quotes it under his name; the host's undo
// says whose answer it takes back.
TEST_F(JoinedJudges, AJoinersReasonIsKeptAndTheHostSeesWhoseAnswerItIs) {
  join_as_bob(host_port());
  const joining::Next first = pair();
  auto recorded = joining::submit_judgement(joined_, first.lease.id, network::Verdict::Left,
                                            "  Reason from Bob: prefer the bigger picture \n");
  ASSERT_TRUE(recorded.ok()) << recorded.error();

  const auto notes = notes_on(first.lease);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].author, "Bob");
  EXPECT_EQ(notes[0].note, "Reason from Bob: prefer the bigger picture");
  const std::string text = report();
  const std::string words = "### The judges' own words\n\n> Reason from Bob: prefer the bigger picture\n>\n> *Bob, on ";
  EXPECT_NE(text.find(words), std::string::npos) << text;

  // Nothing said, nothing noted; the same pair's note is not doubled.
  const joining::Next second = pair();
  ASSERT_TRUE(joining::submit_judgement(joined_, second.lease.id, network::Verdict::Right, " \t").ok());
  EXPECT_TRUE(notes_on(second.lease).empty());

  const std::string left = title_of(second.lease.left);
  const std::string right = title_of(second.lease.right);
  const auto labels = ok("history_state", R"({"decision":")" + decision_ + "\"}");
  EXPECT_EQ(labels.find("undo")->as_string(),
            "Withdraw Bob's answer: Chose \u201c" + right + "\u201d over \u201c" + left + "\u201d");
  const auto history = ok("decision_history", R"({"decision":")" + decision_ + "\"}");
  EXPECT_EQ(history.as_array()[0].find("summary")->as_string(), "Bob's answer: Chose");
  EXPECT_EQ(history.as_array()[2].find("summary")->as_string(), "Add Bob's note");
}

// Bob's first request for a pair reaches the host, which leases him one, but
// the answer never reaches Bob. Seated with room for one pair, he asks
// again and is given the pair he holds; answering it frees him for the next.
TEST_F(JoinedJudges, APairWhoseLeaseWasLostOnTheWayIsGivenAgain) {
  DroppingProxy relay(host_port());
  ASSERT_NE(relay.port(), 0);
  join_as_bob(relay.port());

  relay.drop_next_answer();
  // The ask reached the host, so the ask client does not send it again:
  // Bob has no pair and the host holds one for him.
  auto lost = next();
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(relay.dropped(), 1);
  std::string held;
  {
    std::lock_guard hold(desk().desks_lock);
    ASSERT_EQ(desk().desks.leases.size(), 1u);
    held = desk().desks.leases.begin()->first;
  }

  const joining::Next again = pair();
  EXPECT_EQ(again.lease.id, held);
  ASSERT_TRUE(joining::submit_judgement(joined_, again.lease.id, network::Verdict::Equal, std::nullopt).ok());
  const joining::Next third = pair();
  EXPECT_NE(third.lease.id, held);
  EXPECT_NE(std::minmax(third.lease.left, third.lease.right), std::minmax(again.lease.left, again.lease.right));
  std::lock_guard hold(desk().desks_lock);
  EXPECT_EQ(desk().desks.leases.size(), 1u);
}

// While Bob looks at a pair the decision stops being shared: asking how it
// stands tells him so, in the host's own words.
TEST_F(JoinedJudges, AJoinerHoldingAPairLearnsTheDecisionWasWithdrawn) {
  join_as_bob(host_port());
  pair();
  auto standing = joining::joined_standing(joined_);
  ASSERT_TRUE(standing.ok()) << standing.error();
  EXPECT_EQ(joining::write_standing(*standing), R"({"settled":0,"unknown":0,"conflicts":0,"goal_met":false})");
  ASSERT_TRUE(hosting::stop_hosting(context(), decision_).ok());
  EXPECT_EQ(joining::joined_standing(joined_).error(), "the host refused: this host is no longer offering that decision");
}

}  // namespace
}  // namespace kestrabel::core::testing
