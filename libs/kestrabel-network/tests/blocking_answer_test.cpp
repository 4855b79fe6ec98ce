// An answer that blocks runs on the blocking pool: with one worker thread in
// the server, a second connection's ask is still answered while the first
// connection's answer waits for it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "kestrabel/network/host/address_key.hpp"
#include "kestrabel/network/host/host_server.hpp"
#include "kestrabel/network/host/hosting_state.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/random.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;

// The client sends this token, and the test files an admission under the same text, which takes
// the place of a join exchange.
constexpr std::string_view kToken = "admitted-token";

// A listing's answer waits (at most 60 s) until a standing ask has been
// answered; it says whether that happened.
class WaitingDesk final : public HostingPart {
 public:
  std::optional<DeskQuestion> read_desk_question(std::string_view) override { return DeskQuestion{"q", 1}; }
  std::vector<Offer> list_offers() override { return {Offer{"d", "D", 2}}; }
  // The wait releases `mutex_`, which lets the standing ask enter this same method and set its
  // flag. Waiting on a predicate means that a notification sent before the wait began is not lost.
  // If 60 s pass first, `seen` is false and the test's last check fails.
  Reply answer_ask(Ask ask, const std::optional<AskIdentity>&) override {
    std::unique_lock hold(mutex_);
    if (std::holds_alternative<Ask::Listing>(ask.value)) {
      listing_started_ = true;
      changed_.notify_all();
      const bool seen = changed_.wait_for(hold, 60s, [this] { return standing_answered_; });
      return Reply{Reply::Recorded{seen}};
    }
    standing_answered_ = true;
    changed_.notify_all();
    return Reply{Reply::Recorded{false}};
  }
  // Only a listing goes to the blocking pool; other asks are answered on the server's own thread.
  // Were the listing answered there as well, that single thread would sit in the wait and could
  // not serve the standing ask that ends it.
  boost::asio::awaitable<Reply> answer_ask_on(Ask ask, std::optional<AskIdentity> who) override {
    if (!std::holds_alternative<Ask::Listing>(ask.value)) co_return answer_ask(std::move(ask), who);
    // The job owns the ask and the identity, so it does not depend on this coroutine's parameters
    // while it runs on another thread.
    auto job = [this, a = std::move(ask), w = std::move(who)]() mutable { return answer_ask(std::move(a), w); };
    auto answering = on_blocking_pool(std::move(job));
    Reply reply = co_await std::move(answering);
    co_return reply;
  }
  bool wait_for_listing() {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, 60s, [this] { return listing_started_; });
  }

 private:
  std::mutex mutex_;
  // Serves both flags, so each waiter checks its own flag and each change notifies all of them.
  std::condition_variable changed_;
  bool listing_started_ = false;
  bool standing_answered_ = false;
};

TEST(BlockingAnswer, AnotherConnectionIsServedWhileAnAnswerBlocks) {
  boost::asio::io_context server_io;
  // Keeps `run()` from returning whenever the context has nothing to do.
  auto server_work = boost::asio::make_work_guard(server_io);
  auto desk = std::make_shared<WaitingDesk>();
  auto bound = bind_host_server(server_io.get_executor(), desk, HostConfig{});
  ASSERT_TRUE(bound.ok());
  HostServer server = std::move(*bound);
  const Secret32 a = random32(), b = random32(), c = random32();
  // Filed before the server thread starts, so nothing else touches the state yet. The first two
  // secrets are swapped compared with the client's `keys`, because each side opens what the other
  // seals. The address is the loopback one that the clients connect from.
  server.state->admissions.admissions_by_token.emplace(
      std::string(kToken), Admission{"j", "d", server.state->now(), new_session(b, a, c),
                                     address_key(boost::asio::ip::make_address("127.0.0.1"))});
  std::thread server_thread([&] { server_io.run(); });  // the one worker

  boost::asio::io_context client_io;
  auto client_work = boost::asio::make_work_guard(client_io);
  std::thread client_thread([&] { client_io.run(); });
  HostClient listing_client(client_io.get_executor());
  HostClient standing_client(client_io.get_executor());
  const SessionKeys keys = new_session(a, b, c);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.address.port());

  const auto spawn = [&](HostClient& client, Ask ask) {
    // Shared with the coroutine, because the promise must outlive this call. `client` and `keys`
    // are captured by reference and must last until the answer arrives; the base address, token
    // and ask are held by the closure.
    auto done = std::make_shared<std::promise<Result<Reply, JoinError>>>();
    auto answer = done->get_future();
    boost::asio::co_spawn(
        client_io,
        [&client, &keys, base, token = std::string(kToken), ask = std::move(ask),
         done]() mutable -> boost::asio::awaitable<void> {
          auto sent = send_ask(base, token, client, keys, std::move(ask));
          done->set_value(co_await std::move(sent));
        },
        boost::asio::detached);
    return answer;
  };
  auto listing = spawn(listing_client, Ask{Ask::Listing{"d", Manifest{Instance{"M", "m"}, "/r", {}}}});
  // The standing ask may go out only once the listing is waiting. Otherwise it could be answered
  // first, and the test would pass without any answer having blocked.
  ASSERT_TRUE(desk->wait_for_listing());
  auto standing = spawn(standing_client, Ask{Ask::Standing{"d"}});
  ASSERT_EQ(standing.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(standing.get().ok());
  auto listed = listing.get();
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  // `true` says that the listing ended because the standing ask was answered, not because its 60 s
  // ran out.
  EXPECT_EQ(listed->value, (Reply{Reply::Recorded{true}}).value);

  // Each context is stopped and its thread joined before the locals go out of scope, so no handler
  // runs on a destroyed client or server.
  client_work.reset();
  client_io.stop();
  client_thread.join();
  server_work.reset();
  server_io.stop();
  server_thread.join();
}

}  // namespace
}  // namespace kestrabel::network
