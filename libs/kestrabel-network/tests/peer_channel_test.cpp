/*
 * Checks how a joiner fetches file contents, either from another machine that shares the
 * decision's secret or from the host. For a large holding the joiner asks the host who has it,
 * matches the named instances with discovered addresses, opens a channel under the peer secret and
 * asks that machine. When no machine delivers, it asks the host for the blob. Two real servers on
 * loopback record the asks that reach their desks, so the tests can tell who delivered and what
 * traffic was spared. A final test covers the host's side when its secrets cannot be read.
 */
#include "kestrabel/network/join/peer_channel.hpp"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "join_test_support.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/host/pairing_step.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/network/x25519.hpp"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "admitted-token";
constexpr std::string_view kTooLarge = "that file is too large to send whole; ask for it in pieces";

std::string hash_of(std::string_view bytes) { return hex_lower(Sha256::of(bytes)); }
// Views the characters as unsigned bytes for the encoder without copying them.
std::string base64_of(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Serves files by hash to blob and peer asks, names `machines` in who_has,
// and records the kind of every ask.
class FileDesk final : public HostingPart {
 public:
  std::optional<DeskQuestion> read_desk_question(std::string_view) override { return std::nullopt; }
  std::vector<Offer> list_offers() override { return {}; }
  // The order matters: who_has is answered from the machine list whatever files are held, and a
  // set blob_reply comes before the file lookup, so it replaces even content the desk has.
  Reply answer_ask(Ask ask, const std::optional<AskIdentity>&) override {
    std::lock_guard lock(mutex);
    kinds.push_back(std::string(ask_tag_text(ask)));
    if (const auto* w = std::get_if<Ask::WhoHas>(&ask.value)) return Reply{Reply::Held{w->hash, machines}};
    const std::string* hash = nullptr;
    if (const auto* b = std::get_if<Ask::Blob>(&ask.value)) hash = &b->hash;
    if (const auto* p = std::get_if<Ask::Peer>(&ask.value)) hash = &p->hash;
    if (hash == nullptr) return Reply{Reply::Refused{"not here"}};
    if (blob_reply) return *blob_reply;
    const auto it = files.find(*hash);
    if (it == files.end()) return Reply{Reply::Refused{"this host could not read that file: gone"}};
    return Reply{Reply::Blob{*hash, base64_of(it->second)}};
  }
  // Takes the same mutex as answer_ask, since the test's thread reads what the server recorded.
  std::size_t count(std::string_view kind) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
  }
  // Takes no lock, so call it while no ask is under way.
  void serve(std::string_view bytes) { files[hash_of(bytes)] = std::string(bytes); }

  std::mutex mutex;
  std::map<std::string, std::string> files;  // hash -> the bytes sent for it
  std::vector<Instance> machines;
  std::optional<Reply> blob_reply;  // sent for every blob and peer ask when set
  // An ask is recorded before it is answered, so refused ones count too. An ask the server turns
  // away earlier leaves no entry.
  std::vector<std::string> kinds;
};

// A host server of its own on loopback with a FileDesk.
class Server {
 public:
  explicit Server(const Clock& clock) : host_(desk, HostConfig{}, clock) {}
  bool ok() const { return host_.ok(); }
  std::uint16_t port() const { return host_.port(); }
  HostingState& state() { return host_.state(); }
  std::size_t peer_exchanges() {
    std::lock_guard lock(state().admissions_lock);
    return state().admissions.peer_exchanges.size();
  }

  // Must be declared before the host, whose constructor is handed it.
  std::shared_ptr<FileDesk> desk = std::make_shared<FileDesk>();

 private:
  testing::TestHost host_;
};

// The joiner's host with one admission (decision "d") and the decision's
// peer secret, and a second machine that holds the same secret (beside one
// of another decision) and the files; the host names the machine in who_has.
class PeerChannels : public ::testing::Test {
 protected:
  // The host runs on the process clock and the machine on a manual one, so a test can age the
  // machine's exchanges without aging the joiner's admission at the host.
  PeerChannels()
      : machine_clock_(0, Monotonic{std::chrono::seconds(10'000)}),
        host_(process_clock()),
        machine_(machine_clock_),
        work_(boost::asio::make_work_guard(io_)),
        runner_([this] { io_.run(); }),
        client_(io_.get_executor()) {
    // The joiner's session takes a and b in the opposite order from the host's, so what one side
    // seals the other can open.
    const Secret32 a = random32(), b = random32(), c = random32(), peer_secret = random32();
    if (host_.ok()) {
      // The admission is planted directly, which spares each test a knock, an offer and a
      // confirmation. The token and session must match those in session_ below.
      host_.state().admissions.admissions_by_token.emplace(
          kToken, Admission{"j", "d", host_.state().now(), new_session(b, a, c),
                            address_key(boost::asio::ip::make_address("127.0.0.1"))});
      host_.state().peer_secrets.emplace("d", peer_secret);
    }
    if (machine_.ok()) {
      // A second secret gives the machine two candidates when a channel begins, so a test can
      // check that the right one was settled on.
      machine_.state().peer_secrets.emplace("another", random32());
      machine_.state().peer_secrets.emplace("d", peer_secret);
    }
    host_.desk->machines = {Instance{"Machine", "inst-m"}};
    session_ = JoinedSession{"http://127.0.0.1:" + std::to_string(host_.port()), std::string(kToken), "d",
                             new_session(a, b, c), peer_secret};
    // The host names a machine by instance and discovery stores it by handle. The joiner can
    // connect only where the two meet.
    discovered_.emplace(discovery_handle("inst-m"), DiscoveredHost{boost::asio::ip::make_address("127.0.0.1"),
                                                                   machine_.port()});
  }
  // Dropping the guard lets run() return once its work is done. The thread must be joined before
  // it is destroyed, or the program would terminate.
  ~PeerChannels() override {
    work_.reset();
    runner_.join();
  }

  // A file of `size` bytes that both the host and the machine serve.
  Holding file(std::size_t size, char fill) {
    // Both servers get identical bytes, so only the from field and the ask counts tell who
    // delivered.
    const std::string bytes(size, fill);
    host_.desk->serve(bytes);
    machine_.desk->serve(bytes);
    return Holding{hash_of(bytes), size, "file", Sense::Files};
  }

  // An absent session or discovery map means the fixture's own; an empty map is a real value
  // meaning that nothing was discovered. The call works on a copy of the session, but its channels
  // are shared, so tests can inspect them through session_ afterwards.
  Result<std::vector<FetchedContent>, JoinError> fetch(std::vector<Holding> holdings, std::set<std::string> skip = {},
                                                      std::optional<JoinedSession> session = std::nullopt,
                                                      std::optional<DiscoveredHosts> discovered = std::nullopt) {
    return testing::run(io_, open_peer_channel(client_, session.value_or(session_), "lease", std::move(holdings),
                                               std::move(skip), discovered.value_or(discovered_)));
  }

  ManualClock machine_clock_;
  Server host_;
  Server machine_;
  boost::asio::io_context io_;
  // Keeps run() going while no fetch is under way; without it the thread could finish before the
  // first one.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
  HostClient client_;
  JoinedSession session_;
  DiscoveredHosts discovered_;
};

TEST_F(PeerChannels, LargeHoldingsComeFromTheMachineAndSmallOnesFromTheHost) {
  ASSERT_TRUE(host_.ok() && machine_.ok());
  // The threshold is inclusive: one byte below it goes to the host, and exactly at it goes to the
  // machine.
  const Holding small = file(PEER_MIN_SIZE - 1, 's');
  const Holding large = file(PEER_MIN_SIZE, 'l');
  const auto got = fetch({small, large});
  ASSERT_TRUE(got) << show_join_error(got.error());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].hash, small.hash);
  EXPECT_EQ((*got)[0].bytes.size(), small.size);
  // An empty from means the host itself sent the content.
  EXPECT_EQ((*got)[0].from, std::nullopt);
  EXPECT_EQ((*got)[1].hash, large.hash);
  EXPECT_EQ((*got)[1].bytes, std::vector<std::uint8_t>(PEER_MIN_SIZE, 'l'));
  EXPECT_EQ((*got)[1].from, "Machine");
  EXPECT_EQ(host_.desk->count("who_has"), 1u);  // for the large one only
  EXPECT_EQ(host_.desk->count("blob"), 1u);
  EXPECT_EQ(machine_.desk->count("peer"), 1u);
  // The channel opened under the decision's secret alone.
  std::lock_guard lock(machine_.state().admissions_lock);
  ASSERT_EQ(machine_.state().admissions.peer_exchanges.size(), 1u);
  // The machine held two secrets when the exchange began; opening the channel leaves just the one
  // that fitted.
  const auto& candidates = machine_.state().admissions.peer_exchanges.begin()->second.candidate_keys;
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].secret_name, "d");
}

TEST_F(PeerChannels, ReusesItsChannelAndOpensANewOneWhenTheMachineForgetsIt) {
  ASSERT_TRUE(host_.ok() && machine_.ok());
  const Holding one = file(PEER_MIN_SIZE, '1');
  const Holding two = file(PEER_MIN_SIZE + 1, '2');
  // Two separate fetches, so the channel has to outlast the call that opened it.
  for (const Holding& h : {one, two}) {
    const auto got = fetch({h});
    ASSERT_TRUE(got) << show_join_error(got.error());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].from, "Machine");
  }
  EXPECT_EQ(machine_.peer_exchanges(), 1u);  // one Step peer for both
  std::string first_token;
  {
    // The stored channel is read under its lock, and its token is kept to show later that a new
    // channel took its place.
    std::lock_guard lock(session_.channels->lock);
    ASSERT_EQ(session_.channels->by_url.size(), 1u);
    first_token = session_.channels->by_url.begin()->second.token;
  }

  machine_clock_.advance(601s);  // the machine drops the quiet exchange
  // The joiner still holds the old token, which the machine no longer knows. Within this one fetch
  // it must be refused, open a new channel and ask again.
  const auto again = fetch({one});
  ASSERT_TRUE(again) << show_join_error(again.error());
  EXPECT_EQ((*again)[0].from, "Machine");
  EXPECT_EQ(machine_.desk->count("peer"), 3u);  // the refused ask never reached the desk
  // Recovery happens with the machine itself; falling back to the host would have left a blob ask
  // here.
  EXPECT_EQ(host_.desk->count("blob"), 0u);
  EXPECT_EQ(machine_.peer_exchanges(), 1u);
  std::lock_guard lock(session_.channels->lock);
  // The new channel replaces the old entry for that address instead of being added beside it.
  ASSERT_EQ(session_.channels->by_url.size(), 1u);
  EXPECT_NE(session_.channels->by_url.begin()->second.token, first_token);
}

TEST_F(PeerChannels, PassesOverMachinesThatDoNotDeliverAndFallsBackToTheHost) {
  ASSERT_TRUE(host_.ok() && machine_.ok());
  const Holding h = file(PEER_MIN_SIZE, 'w');
  // The reply carries the right hash over the wrong bytes, so the joiner has to hash what it
  // received to notice.
  machine_.desk->blob_reply = Reply{Reply::Blob{h.hash, base64_of("wrong bytes")}};
  // Named first, a machine that discovery found at a port where nothing
  // listens; then the machine that sends wrong bytes.
  host_.desk->machines.insert(host_.desk->machines.begin(), Instance{"Gone", "inst-gone"});
  DiscoveredHosts discovered = discovered_;
  {
    testing::ScriptedServer closed("", 0ms);  // its port, once closed, refuses connections
    // The first 17 characters of the base are the scheme, the loopback address and a colon; what
    // follows is the port number.
    discovered.emplace(discovery_handle("inst-gone"),
                       DiscoveredHost{boost::asio::ip::make_address("127.0.0.1"),
                                      static_cast<std::uint16_t>(std::stoi(closed.base().substr(17)))});
  }
  const auto got = fetch({h}, {}, std::nullopt, discovered);
  ASSERT_TRUE(got) << show_join_error(got.error());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].from, std::nullopt);
  EXPECT_EQ((*got)[0].bytes.size(), h.size);
  // The machine is asked once and not again after its wrong bytes; the host then supplies the
  // content.
  EXPECT_EQ(machine_.desk->count("peer"), 1u);
  EXPECT_EQ(host_.desk->count("blob"), 1u);
}

TEST_F(PeerChannels, SendsNoPeerTrafficWithoutASecretADiscoveredMachineOrANeed) {
  ASSERT_TRUE(host_.ok() && machine_.ok());
  const Holding h = file(PEER_MIN_SIZE, 'n');
  JoinedSession no_secret = session_;
  no_secret.peer_secret.reset();
  DiscoveredHosts elsewhere;  // a host, but not the machine named
  // The address and port are those of the real machine, filed under another handle. A connection
  // would succeed, so it is the handle that must rule the machine out.
  elsewhere.emplace(discovery_handle("inst-other"), discovered_.begin()->second);
  const struct {
    const char* name;
    std::set<std::string> skip;
    std::optional<JoinedSession> session;
    std::optional<DiscoveredHosts> discovered;
    // Asks expected from this case alone. Without a secret or any discovered host, even who_has is
    // spared; with some host discovered, it is needed to learn the machine names.
    std::size_t results, who_has, blobs;
  } cases[] = {
      {"skipped", {h.hash}, std::nullopt, std::nullopt, 0, 0, 0},
      {"no peer secret", {}, no_secret, std::nullopt, 1, 0, 1},
      {"nothing discovered", {}, std::nullopt, DiscoveredHosts{}, 1, 0, 1},
      {"machine not discovered", {}, std::nullopt, elsewhere, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The desk's counts run on through the loop, so each case compares the growth since this
    // point.
    const std::size_t who_has = host_.desk->count("who_has"), blobs = host_.desk->count("blob");
    const auto got = fetch({h}, c.skip, c.session, c.discovered);
    ASSERT_TRUE(got) << show_join_error(got.error());
    EXPECT_EQ(got->size(), c.results);
    if (c.results == 1) {
      EXPECT_EQ((*got)[0].from, std::nullopt);
    }
    EXPECT_EQ(host_.desk->count("who_has") - who_has, c.who_has);
    EXPECT_EQ(host_.desk->count("blob") - blobs, c.blobs);
  }
  // Checked once after the loop, so it covers the four cases together.
  EXPECT_EQ(machine_.peer_exchanges(), 0u);
  EXPECT_EQ(machine_.desk->count("peer"), 0u);
}

TEST_F(PeerChannels, EndsTheCallOnWhatTheHostSendsInsteadOfTheContent) {
  ASSERT_TRUE(host_.ok() && machine_.ok());
  const Holding h = file(1'000, 'h');
  // A refusal keeps the host's own sentence, while a reply of the wrong kind or content is
  // reported as unexpected. The last two differ: one sends sound content under a hash nobody asked
  // for, the other has the right hash over other bytes.
  const struct {
    Reply reply;
    JoinError error;
  } cases[] = {
      {Reply{Reply::Refused{std::string(kTooLarge)}}, JoinError::refused(std::string(kTooLarge))},
      {Reply{Reply::Refused{"this host could not read that file: gone"}},
       JoinError::refused("this host could not read that file: gone")},
      {Reply{Reply::Recorded{}}, JoinError::unexpected("expected bytes, got " + show_reply(Reply{Reply::Recorded{}}))},
      {Reply{Reply::Blob{hash_of("x"), base64_of("x")}},
       JoinError::unexpected("asked for " + h.hash + " and was sent " + hash_of("x"))},
      {Reply{Reply::Blob{h.hash, base64_of("x")}},
       JoinError::unexpected("the bytes sent as " + h.hash + " are not that content")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show_reply(c.reply));
    // Takes precedence over the file registered above, so the host has the content and still sends
    // this.
    host_.desk->blob_reply = c.reply;
    const auto got = fetch({h});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // A failed ask ends the call with its own error.
  JoinedSession stranger = session_;
  // No admission has this token. The last case's blob_reply is still set, so a blob ask that
  // reached the desk would have brought a different error.
  stranger.token = "nobody";
  const auto got = fetch({h}, {}, stranger);
  ASSERT_FALSE(got);
  EXPECT_EQ(show_join_error(got.error()), "the host refused: pair first: this host does not know you");
}

TEST(PeerStep, AnswersForNoSecretOnceThePeerSecretsLockIsPoisoned) {
  HostingState state(std::make_shared<FileDesk>(), HostConfig{}, process_clock());
  state.peer_secrets.emplace("d", random32());
  // Each call makes a new key pair and so begins an exchange of its own.
  const auto peer_step = [&] {
    return pairing_step(state, boost::asio::ip::make_address("127.0.0.1"),
                        Step{Step::Peer{encode_base64(new_x25519_pair().public_key)}});
  };
  // Both lookups throw when the step did not begin or its exchange is missing, so a result of zero
  // means an exchange that exists with no candidate keys.
  const auto candidates = [&](const Stepped& begun) {
    std::lock_guard lock(state.admissions_lock);
    return state.admissions.peer_exchanges.at(std::get<Stepped::Begun>(begun.value).exchange).candidate_keys.size();
  };
  EXPECT_EQ(candidates(peer_step()), 1u);
  try {
    // The guard is released while the exception unwinds, and this marks the lock as poisoned.
    // Catching the exception afterwards does not undo it.
    std::lock_guard lock(state.peer_secrets_lock);
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  // The map still holds the secret for "d"; the accessor reports none because the lock's last
  // holder failed.
  EXPECT_TRUE(state.held_peer_secrets().empty());
  EXPECT_EQ(candidates(peer_step()), 0u);  // still begun, with nothing to open under
}

}  // namespace
}  // namespace kestrabel::network
