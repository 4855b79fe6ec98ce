/*
 * Drives next_comparison, submit_judgement and leave against a scripted host and checks both what
 * they return and which asks reach the host. The fixture joins a decision first, then installs
 * answer() as the host's script; a test changes the fixture's flags and lists to steer the
 * replies. The lease in joined_ is the state the calls share: next_comparison fills it,
 * submit_judgement takes it out while the host decides, and leave gives it back.
 */
#include "kestrabel/core/joining/comparisons.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <future>

#include "joining_host.hpp"
#include "kestrabel/network/base64.hpp"

namespace kestrabel::core::joining::testing {
namespace {

using network::Ask;
using network::Reply;
using network::Sense;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Hash and size come from the bytes themselves, so a holding matches what serve() stores for the
// same bytes.
network::Holding holding_of(const std::vector<std::uint8_t>& bytes, std::string called, Sense sense) {
  return network::Holding{sha(bytes), bytes.size(), std::move(called), sense};
}

// A joiner admitted by the scripted host, which leases pair (a, b) with the
// evidence below, unless a test scripts otherwise.
class ComparisonsTest : public ::testing::Test {
 protected:
  // The script goes in after admission, and the asks seen so far are forgotten last, so kinds()
  // starts with the test's own asks.
  void SetUp() override {
    ASSERT_TRUE(host_.ok());
    ASSERT_EQ(host_.admit(joined_, &gathered_).state, Admitted::State::in);
    host_.desk().set_script([this](const Ask& ask) { return answer(ask); });
    host_.desk().forget_asks();
  }
  // The gate is opened first, so that no judgement is still waiting at it while the joiner leaves.
  // The result of leaving is dropped because a test may have left already.
  void TearDown() override {
    release();
    (void)leave(joined_, &gathered_);
  }

  // Plays the host for one ask at a time. Apart from the gate's own fields, the settings are read
  // without a lock, so change them only while no ask is in flight.
  Reply answer(const Ask& ask) {
    if (std::holds_alternative<Ask::Next>(ask.value)) {
      if (wait_) return Reply{Reply::Wait{"everyone is busy"}};
      return Reply{Reply::Comparison{lease(next_id_)}};
    }
    if (const auto* e = std::get_if<Ask::Evidence>(&ask.value)) {
      // Only the name in the reply is falsified; the files sent are still those of the left side.
      const std::string of = e->candidate == "a" && wrong_side_ ? "c" : e->candidate;
      return Reply{Reply::Evidence{of, {}, json::Value(), e->candidate == "a" ? left_ : right_}};
    }
    if (const auto* b = std::get_if<Ask::Blob>(&ask.value)) {
      // The wording matters: after this refusal the pair still stands, while "no such file" below
      // ends it.
      if (refuse_blobs_) return Reply{Reply::Refused{"that file is too large to send whole; ask for it in pieces"}};
      for (const auto& [hash, bytes] : blobs_) {
        if (hash == b->hash) return Reply{Reply::Blob{hash, network::encode_base64(bytes)}};
      }
      return Reply{Reply::Refused{"no such file"}};
    }
    if (std::holds_alternative<Ask::Standing>(ask.value)) {
      if (standing_fails_) return Reply{Reply::Refused{"this host could not read that decision"}};
      return Reply{Reply::Standing{3, 1, 0, false}};
    }
    if (const auto* j = std::get_if<Ask::Judge>(&ask.value)) {
      // Sets judged_ before waiting, which tells a test that the submit is in flight. The wait
      // lets go of the mutex, returns at once unless judgements are held, and gives up after 20
      // seconds so that a failed test cannot hang.
      std::unique_lock hold(gate_mutex_);
      judged_ = true;
      gate_changed_.notify_all();
      gate_changed_.wait_for(hold, std::chrono::seconds(20), [this] { return !hold_judgements_; });
      // The host knows only the current next_id_, so changing it makes the host forget a lease
      // already given out.
      if (j->judgement.lease != next_id_) return Reply{Reply::Refused{"no such lease"}};
      return Reply{Reply::Recorded{false}};
    }
    if (std::holds_alternative<Ask::GiveUp>(ask.value)) return Reply{Reply::Recorded{false}};
    return Reply{Reply::Refused{"not scripted"}};
  }

  // Everything but the id is fixed, so held() can be compared with lease("L-1") as a whole.
  static network::Lease lease(const std::string& id) {
    return network::Lease{id, "a", "b", "which is better?", 1, {Sense::Text, Sense::Image}, "inst-ada", "Ada", 5};
  }
  void serve(const std::vector<std::uint8_t>& bytes) { blobs_.emplace_back(sha(bytes), bytes); }
  // The flag changes under the mutex, so a waiter cannot check it and then miss the notification.
  void release() {
    std::lock_guard hold(gate_mutex_);
    hold_judgements_ = false;
    gate_changed_.notify_all();
  }
  // Copies the lease out under its lock. A lock that fails also reads as no lease.
  std::optional<network::Lease> held() {
    auto current = joined_.current_lease.lock();
    return current.ok() ? **current : std::nullopt;
  }
  Result<Next> next() { return next_comparison(states_, joined_, &gathered_, nullptr); }
  // The kinds of the asks the host saw, in order.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& ask : host_.desk().asks()) out.emplace_back(network::ask_tag_text(ask));
    return out;
  }

  JoiningHost host_;
  JoinedState joined_;
  PlainGathered gathered_;
  AppStates states_{};

  std::string next_id_ = "L-1";
  bool wait_ = false;
  bool standing_fails_ = false;
  bool wrong_side_ = false;
  bool refuse_blobs_ = false;
  std::vector<network::Holding> left_;
  std::vector<network::Holding> right_;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blobs_;

  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool hold_judgements_ = false;
  // Never reset, so it marks only the first judgement of a test; each test gets a fresh fixture.
  bool judged_ = false;
};

TEST_F(ComparisonsTest, APairArrivesWithItsPicturesAndAFileOnBothSidesIsFetchedOnce) {
  const auto photo = bytes_of("a picture of the left one");
  const auto shared = bytes_of("a picture on both sides");
  const auto report = bytes_of("a long report");
  serve(photo);
  serve(shared);
  // The report is not served, so fetching it would be refused and the pair would fail. It must
  // therefore be left until it is opened.
  left_ = {holding_of(photo, "photo.JPG", Sense::Image), holding_of(shared, "both.png", Sense::Image),
           holding_of(report, "report.pdf", Sense::Files)};
  right_ = {holding_of(shared, "both.png", Sense::Image)};
  auto got = next();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_FALSE(got->wait);
  // The picture on both sides counts once: 25 and 23 bytes make 48.
  EXPECT_EQ(got->fetched, photo.size() + shared.size());
  EXPECT_EQ(got->from_peers, 0u);
  ASSERT_EQ(got->left.material.size(), 3u);
  // The type is taken from the extension without regard to case, so JPG gives image/jpeg.
  EXPECT_EQ(got->left.material[0].source, "data:image/jpeg;base64," + network::encode_base64(photo));
  EXPECT_FALSE(got->left.material[1].already_held);
  EXPECT_EQ(got->left.material[2].source, std::nullopt);
  EXPECT_TRUE(got->left.material[2].on_open);
  ASSERT_EQ(got->right.material.size(), 1u);
  // The right side shows the copy fetched for the left; the flag is set only where no new fetch
  // was needed.
  EXPECT_TRUE(got->right.material[0].already_held);
  EXPECT_EQ(got->right.material[0].source, "data:image/png;base64," + network::encode_base64(shared));
  // The left side is gathered whole before the right side is asked for.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"next", "evidence", "blob", "blob", "evidence"}));
  EXPECT_EQ(held(), lease("L-1"));
  const std::string json = write_next(*got);
  EXPECT_TRUE(json.starts_with(R"({"state":"comparison","lease":"L-1","criterion":"which is better?",)"
                               R"("criterion_version":1,"slice":["TEXT","IMAGE"],"left":{"candidate":"a","body":null,)"))
      << json;
  EXPECT_TRUE(json.ends_with(R"("fetched":)" + std::to_string(got->fetched) + R"(,"from_peers":0})")) << json;
}

TEST_F(ComparisonsTest, AHeldPairIsGivenBackBeforeTheNextAndAWaitCarriesTheStanding) {
  ASSERT_TRUE(next().ok());
  host_.desk().forget_asks();
  wait_ = true;
  auto waited = next();
  ASSERT_TRUE(waited.ok()) << waited.error();
  // The old lease goes back before a new one is asked for, and the standing is asked for only once
  // the host says to wait.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"give_up", "next", "standing"}));
  EXPECT_EQ(write_next(*waited),
            R"({"state":"wait","because":"everyone is busy","standing":{"settled":3,"unknown":1,"conflicts":0,"goal_met":false}})");
  EXPECT_EQ(held(), std::nullopt);
  // A standing that cannot be read becomes null and does not turn the wait into an error.
  standing_fails_ = true;
  EXPECT_EQ(write_next(*next()), R"({"state":"wait","because":"everyone is busy","standing":null})");
}

TEST_F(ComparisonsTest, EvidenceOfAnotherCandidateFailsButTheLeaseStaysHeld) {
  wrong_side_ = true;
  auto got = next();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "the host said something unexpected: asked for the evidence of a and was sent c's");
  // The lease is stored before the evidence is checked, so a failed pair can still be given back.
  EXPECT_EQ(held(), lease("L-1"));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"next", "evidence"}));
}

TEST_F(ComparisonsTest, ALeftFileTheHostRefusesEndsThePairBeforeTheRightIsAskedFor) {
  const auto photo = bytes_of("a picture the host no longer has");
  left_ = {holding_of(photo, "photo.jpg", Sense::Image)};
  right_ = {holding_of(bytes_of("another picture"), "other.jpg", Sense::Image)};
  auto got = next();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "the host refused: no such file");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"next", "evidence", "blob"}));
  EXPECT_EQ(held(), lease("L-1"));
}

TEST_F(ComparisonsTest, AFileTooLargeToSendWholeLeavesThePairStanding) {
  const auto photo = bytes_of("a picture");
  serve(photo);
  refuse_blobs_ = true;
  left_ = {holding_of(photo, "photo.jpg", Sense::Image)};
  auto got = next();
  ASSERT_TRUE(got.ok()) << got.error();
  // The picture has no source and is not offered for opening either, yet the call succeeds and
  // nothing counts as fetched.
  EXPECT_EQ(got->left.material[0].source, std::nullopt);
  EXPECT_FALSE(got->left.material[0].on_open);
  EXPECT_EQ(got->fetched, 0u);
}

TEST_F(ComparisonsTest, SubmittingSendsTheReasonAsGivenAndRefusesWhatIsNotHeld) {
  EXPECT_EQ(submit_judgement(joined_, "L-1", network::Verdict::Left, std::nullopt).error(), kNoComparison);
  ASSERT_TRUE(next().ok());
  // Lease ids are compared with case, and a wrong id leaves the held pair in place.
  EXPECT_EQ(submit_judgement(joined_, "l-1", network::Verdict::Left, std::nullopt).error(), kNotYours);
  EXPECT_EQ(held(), lease("L-1"));
  auto recorded = submit_judgement(joined_, "L-1", network::Verdict::Left, " ok ");
  ASSERT_TRUE(recorded.ok()) << recorded.error();
  EXPECT_FALSE(*recorded);
  ASSERT_TRUE(next().ok());
  // A reason of only blanks is sent as no reason, while " ok " above keeps its spaces.
  ASSERT_TRUE(submit_judgement(joined_, "L-1", network::Verdict::Skip, "  \t ").ok());
  const auto judged = host_.desk().asks_of<Ask::Judge>();
  // Two and not four: the submits refused above never reached the host.
  ASSERT_EQ(judged.size(), 2u);
  EXPECT_EQ(judged[0].judgement.because, " ok ");
  EXPECT_EQ(judged[0].judgement.verdict, network::Verdict::Left);
  EXPECT_EQ(judged[1].judgement.because, std::nullopt);
  EXPECT_EQ(held(), std::nullopt);
}

TEST_F(ComparisonsTest, ASecondSubmitWhileTheFirstIsInFlightFindsNothingToAnswer) {
  ASSERT_TRUE(next().ok());
  hold_judgements_ = true;
  // If a later assertion ends the test, the future's destructor waits for this call, for which the
  // gate's time limit sets the bound.
  auto first = std::async(std::launch::async,
                          [this] { return submit_judgement(joined_, "L-1", network::Verdict::Right, std::nullopt); });
  {
    // The block frees the mutex before release() locks it again; holding it across that call would
    // deadlock.
    std::unique_lock hold(gate_mutex_);
    ASSERT_TRUE(gate_changed_.wait_for(hold, std::chrono::seconds(20), [this] { return judged_; }));
  }
  // The first submit has already taken the lease out, so the same id finds no comparison, not a
  // wrong one.
  EXPECT_EQ(submit_judgement(joined_, "L-1", network::Verdict::Right, std::nullopt).error(), kNoComparison);
  release();
  ASSERT_TRUE(first.get().ok());
}

TEST_F(ComparisonsTest, ARefusedAnswerHoldsThePairAgainAndTheNextCallGivesItBack) {
  ASSERT_TRUE(next().ok());
  next_id_ = "L-2";  // the host no longer knows L-1
  auto refused = submit_judgement(joined_, "L-1", network::Verdict::Left, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the host refused: no such lease");
  // The refused submit puts the lease back, and for that reason the next call has something to
  // give up.
  EXPECT_EQ(held(), lease("L-1"));
  host_.desk().forget_asks();
  ASSERT_TRUE(next().ok());
  const auto given_up = host_.desk().asks_of<Ask::GiveUp>();
  ASSERT_EQ(given_up.size(), 1u);
  EXPECT_EQ(given_up[0].lease, "L-1");
}

TEST_F(ComparisonsTest, LeavingWhileHoldingAPairGivesItBackOnce) {
  ASSERT_TRUE(next().ok());
  host_.desk().forget_asks();
  ASSERT_TRUE(leave(joined_, &gathered_).ok());
  // Exactly one ask goes out, a single give_up.
  EXPECT_EQ(kinds(), std::vector<std::string>{"give_up"});
  EXPECT_FALSE(gathered_.has_session(std::string(kDecision)));
  EXPECT_EQ(next().error(), "not joined to a decision");
}

}  // namespace
}  // namespace kestrabel::core::joining::testing
