// The gathering asks of real joiners, paired with a hosting workspace over
// 127.0.0.1 and answered by its desk: waiting, the folder limit, another
// machine's survey, serving content at the cap, and the poisoned locks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "../hosting/hosting_fixture.hpp"
#include "kestrabel/core/gathering/corpus_service.hpp"
#include "kestrabel/core/joining/joining.hpp"
#include "kestrabel/core/joining/session.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/host/hosting_commands.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/network/x25519.hpp"

namespace kestrabel::core::testing {
namespace {

using network::Ask;
using network::Reply;

const network::Instance kStudio{"Studio", "a-studio"};
const network::Instance kLaptop{"Laptop", "b-laptop"};
const std::string kNotTheirs = "that is another computer's survey, and this connection is not theirs";
const std::string kCannotRead = "this host cannot read its own corpus just now";
const std::string kMoved = "that file has moved or changed since it was surveyed";

// One machine joined to the hosted decision through the real pairing steps.
struct Joiner {
  joining::JoinedState state;
  std::shared_ptr<joining::JoinedSession> session;

  Reply ask(decltype(Ask::value) value) {
    auto reply = joining::ask_host(state, *session, Ask{std::move(value)});
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().text);
    return reply.ok() ? std::move(reply).value() : Reply{};
  }

  // A peer ask to the host machine over a new peer channel, keyed as a
  // machine that holds content opens one: step peer with the session's
  // peer secret, then the sealed ask with the channel's keys.
  Reply ask_peer(std::string hash) {
    auto reply = state.runtime.run(peer_exchange(session, std::move(hash)));
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().text);
    return reply.ok() ? std::move(reply).value() : Reply{};
  }

  static boost::asio::awaitable<Result<Reply, network::JoinError>> peer_exchange(
      std::shared_ptr<joining::JoinedSession> session, std::string hash) {
    network::X25519Pair own = network::new_x25519_pair();
    const network::X25519Public own_public = own.public_key;
    std::string url = session->base();
    network::Step step{network::Step::Peer{network::encode_base64(own_public)}};
    auto stepped = co_await network::post_step(*session->client, std::move(url), std::move(step));
    if (!stepped) co_return fail(stepped.error());
    const auto* begun = std::get_if<network::Stepped::Begun>(&stepped->value);
    if (begun == nullptr) co_return fail(network::JoinError::unexpected("no channel"));
    auto theirs = network::read_x25519_public(begun->public_key);
    if (!theirs) co_return fail(theirs.error());
    auto shared = network::peer_agree(std::move(own), *theirs);
    if (!shared) co_return fail(shared.error());
    const auto keys = network::derive_peer_keys(*shared, own_public, *theirs, *session->link.peer_secret);
    const network::SessionKeys channel = network::peer_joiner_session(keys);
    std::string base = session->base();
    std::string token = begun->exchange;
    Ask peer{Ask::Peer{session->decision(), std::move(hash)}};
    auto reply = co_await network::send_ask(std::move(base), std::move(token), *session->client, channel,
                                            std::move(peer));
    co_return reply;
  }
};

class GatheringHost : public HostingTest {
 protected:
  void SetUp() override {
    HostingTest::SetUp();
    decision_ = decision_with(2);
    start(decision_);
  }

  std::unique_ptr<Joiner> join(const network::Instance& machine) {
    auto joiner = std::make_unique<Joiner>();
    const network::Where at{"127.0.0.1", workspace_->hosting_record()->address.port()};
    auto confirming = joining::join_host(joiner->state, nullptr, joining::OwnHost{}, machine, at, decision_,
                                         {network::Sense::Text}, network::current_code(state()).code);
    EXPECT_TRUE(confirming.ok()) << (confirming.ok() ? "" : confirming.error());
    for (const auto& request : network::request_views(state())) {
      if (request.phase == "requested") {
        EXPECT_TRUE(hosting::confirm_request(*workspace_, request.request).ok());
      }
    }
    auto admitted = joining::admitted_yet(joiner->state, nullptr);
    EXPECT_TRUE(admitted.ok() && admitted->state == joining::Admitted::State::in);
    auto session = joining::current_session(joiner->state);
    EXPECT_TRUE(session.ok());
    if (session.ok()) joiner->session = *session;
    return joiner;
  }

  network::Manifest folder(const network::Instance& machine, const std::string& root,
                           std::vector<network::Entry> entries = {}) {
    return network::Manifest{machine, root, std::move(entries)};
  }

  static std::string said(const Reply& r) {
    if (const auto* refused = std::get_if<Reply::Refused>(&r.value)) return refused->because;
    if (const auto* wait = std::get_if<Reply::Wait>(&r.value)) return "wait: " + wait->because;
    return network::show_reply(r);
  }

  // The gathering lock poisoned as a task that fails while holding it would.
  static void poison(network::NamedLock& lock) {
    try {
      std::lock_guard hold(lock);
      throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
  }

  std::string decision_;
};

TEST_F(GatheringHost, WaitsForSeatedMachinesAndAdmitsOnlyTheirOwnFoldersUpTo32) {
  auto studio = join(kStudio);
  auto laptop = join(kLaptop);
  ASSERT_TRUE(studio->session && laptop->session);

  EXPECT_EQ(said(studio->ask(Ask::Hashing{decision_, kStudio})), "wait: still hearing what Studio, Laptop holds");
  EXPECT_EQ(said(studio->ask(Ask::Hashing{decision_, kLaptop})), kNotTheirs);
  EXPECT_EQ(said(studio->ask(Ask::Listing{decision_, folder(kLaptop, "/l")})), kNotTheirs);
  EXPECT_EQ(said(laptop->ask(Ask::Surveyed{decision_, folder(kStudio, "/s")})), kNotTheirs);

  for (int i = 0; i < 32; ++i) {
    const Reply r = studio->ask(Ask::Listing{decision_, folder(kStudio, "/f" + std::to_string(i))});
    EXPECT_TRUE(std::holds_alternative<Reply::Wait>(r.value)) << said(r);
  }
  EXPECT_EQ(said(studio->ask(Ask::Listing{decision_, folder(kStudio, "/f32")})),
            "this host takes at most 32 folders from one computer");
  // One of the first 32 again is the same folder; another machine has its own 32.
  EXPECT_EQ(said(studio->ask(Ask::Listing{decision_, folder(kStudio, "/f7/")})), "wait: still hearing what Laptop holds");
  const Reply sizes = laptop->ask(Ask::Listing{decision_, folder(kLaptop, "/f32")});
  EXPECT_EQ(std::get<Reply::Hashing>(sizes.value).sizes, std::set<std::uint64_t>{});
}

TEST_F(GatheringHost, ServesUnchangedContentUpToTheCap) {
  auto studio = join(kStudio);
  ASSERT_TRUE(studio->session);
  // Reading, encoding and sealing a cap-sized file can take a loaded host
  // longer than the short allowance of a peer ask; this test is about what
  // is served, not how soon.
  studio->session->client->short_allowance = std::chrono::minutes(10);
  // A sparse file of exactly the cap: no disk blocks, the content all zeros.
  const auto big = folder_ / "big.bin";
  { std::ofstream(big, std::ios::binary).put('\0'); }
  std::filesystem::resize_file(big, gathering::PEER_FILE_CAP);
  const std::string zeros = hex_lower(Sha256::of(std::vector<std::uint8_t>(gathering::PEER_FILE_CAP, 0)));
  const auto small = write_file("small.txt", "hello");
  const std::string hello = hex_lower(Sha256::of("hello"));
  {
    std::lock_guard hold(gathered_.held_lock);
    gathered_.held_files[zeros] = {big.string(), 0};
    gathered_.held_files[hello] = {small.string(), 0};
  }
  // Held here but in no survey of the decision.
  EXPECT_EQ(said(studio->ask_peer(hello)), "this machine does not hold that content");
  const auto entry = [](std::string path, std::uint64_t size, std::string hash) {
    return network::Entry{std::move(path), size, network::EntryKind::Other, std::move(hash)};
  };
  const Reply gathered = studio->ask(
      Ask::Surveyed{decision_, folder(kStudio, "/s", {entry("/s/big", gathering::PEER_FILE_CAP, zeros),
                                                      entry("/s/hello", 5, hello)})});
  ASSERT_TRUE(std::holds_alternative<Reply::Gathered>(gathered.value)) << said(gathered);

  const Reply blob = studio->ask_peer(zeros);
  ASSERT_TRUE(std::holds_alternative<Reply::Blob>(blob.value)) << said(blob).substr(0, 200);
  const auto& served = std::get<Reply::Blob>(blob.value);
  EXPECT_EQ(served.hash, zeros);
  EXPECT_EQ(served.base64.size(), (gathering::PEER_FILE_CAP + 2) / 3 * 4);
  // The cap is 1 more than a multiple of 3: all zeros, then "AA==".
  EXPECT_EQ(served.base64.find_first_not_of('A'), served.base64.size() - 2);
  EXPECT_TRUE(served.base64.ends_with("=="));
  EXPECT_EQ(std::get<Reply::Blob>(studio->ask_peer(hello).value).base64, "aGVsbG8=");

  // One byte more, though surveyed with the hash of what it now holds.
  std::filesystem::resize_file(big, gathering::PEER_FILE_CAP + 1);
  EXPECT_EQ(said(studio->ask_peer(zeros)), kMoved);
  const std::string longer = hex_lower(Sha256::of(std::vector<std::uint8_t>(gathering::PEER_FILE_CAP + 1, 0)));
  {
    std::lock_guard hold(gathered_.held_lock);
    gathered_.held_files[longer] = {big.string(), 0};
  }
  studio->ask(Ask::Surveyed{decision_, folder(kStudio, "/t", {entry("/t/big", gathering::PEER_FILE_CAP + 1, longer)})});
  EXPECT_EQ(said(studio->ask_peer(longer)), kMoved);
  std::ofstream(small, std::ios::binary) << "hellO";
  EXPECT_EQ(said(studio->ask_peer(hello)), kMoved);
  std::filesystem::remove(small);
  EXPECT_EQ(said(studio->ask_peer(hello)), kMoved);
}

TEST_F(GatheringHost, PoisonedLocksRefuseTheGatheringAsks) {
  auto studio = join(kStudio);
  ASSERT_TRUE(studio->session);
  poison(gathered_.gatherings_lock);
  EXPECT_EQ(said(studio->ask(Ask::Listing{decision_, folder(kStudio, "/s")})), kCannotRead);
  EXPECT_EQ(said(studio->ask(Ask::Surveyed{decision_, folder(kStudio, "/s")})), kCannotRead);
  EXPECT_EQ(said(studio->ask(Ask::Hashing{decision_, kStudio})), kCannotRead);
  EXPECT_EQ(said(studio->ask(Ask::WhoHas{decision_, "abc"})), kCannotRead);
  EXPECT_EQ(said(studio->ask_peer("abc")), "this machine does not hold that content");
  // The refused listing left its folder admitted.
  {
    std::lock_guard hold(gathered_.registry_lock);
    EXPECT_EQ(gathered_.surveyed_folders[decision_][kStudio.id], std::vector<std::string>{"/s"});
  }
  poison(gathered_.registry_lock);
  EXPECT_EQ(said(studio->ask(Ask::Listing{decision_, folder(kStudio, "/t")})), kCannotRead);
  // Any other ask still reaches the desk.
  EXPECT_FALSE(std::holds_alternative<Reply::Refused>(studio->ask(Ask::Standing{decision_}).value));
}

}  // namespace
}  // namespace kestrabel::core::testing
