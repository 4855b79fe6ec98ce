/*
 * Pairs with the host in a chain of steps that stops at the first failure: knock with the code,
 * offer the judge in a sealed request, check the reveal, then poll until the host admits or
 * refuses. One JoinAttempt carries what the steps share, and the keys and exchange got from the
 * knock serve the later steps, so the order is fixed. Success hands back an AttachedSession
 * holding the link and a copy of the keys. The context's session is read here but not replaced.
 */
#include <cstdlib>
#include <mutex>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/mcp/proxy_environment.hpp"
#include "relay_tasks.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/join/pairing.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/network/request.hpp"
#include "kestrabel/network/sealed.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::mcp {

namespace asio = boost::asio;
using network::JoinError;
using network::Stepped;

// Temporaries stay out of co_await expressions here: g++ 12 destroys some of
// them twice.

namespace {

// The view borrows the vector's bytes, so it must be used before they are wiped, changed or freed.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One pairing attempt, for as long as the attach lasts.
struct JoinAttempt {
  std::string url;
  std::string decision;
  std::shared_ptr<network::HostClient> link;
  network::KnockOutcome knocked;
  // Empty when the context held no session at the start of this attach.
  std::optional<network::Secret32> earlier_seat_key;
  std::string comparison_code;  // set after the reveal; shown nowhere
  std::mutex offered_lock;      // "what was offered"
  // Filled only once the reveal has been checked; await_once turns down an admission that arrives
  // while it is empty.
  std::optional<network::Judge> offered;
};

// The sealed Request, the showing and its reveal; the judge recorded as
// offered.
asio::awaitable<Result<void, JoinError>> offer_judge(JoinAttempt& attempt, network::Judge judge) {
  // This reference stays good across the co_awaits because the attempt lives in attach_to_host's
  // own frame until the attach ends.
  const auto& pending = attempt.knocked.pending;
  network::Request request{attempt.decision, judge, std::nullopt, network::encode_base64(pending.judge_nonce.bytes()),
                           std::nullopt};
  // On a repeated join, the proof is derived from the new seat key together with the earlier one,
  // so the earlier key itself is not put in the request.
  if (attempt.earlier_seat_key) {
    request.previous =
        network::encode_base64(network::rejoin_proof(pending.keys.seat_key, *attempt.earlier_seat_key).bytes());
  }
  std::string plaintext = network::write_request(request);
  auto sealed = network::seal(pending.keys, plaintext);
  // Wiping comes before the check of the seal, so the plaintext is cleared on the failure path
  // too.
  network::wipe({reinterpret_cast<std::uint8_t*>(plaintext.data()), plaintext.size()});
  if (!sealed) co_return fail(sealed.error());
  network::Step step{network::Step::Offer{attempt.knocked.exchange, std::move(*sealed)}};
  auto stepped = co_await network::post_step(*attempt.link, attempt.url, std::move(step));
  if (!stepped) co_return fail(stepped.error());
  if (const auto* refused = std::get_if<Stepped::Refused>(&stepped->value)) {
    co_return fail(network::refusal_kind_text(refused->because));
  }
  const auto* showing = std::get_if<Stepped::Showing>(&stepped->value);
  if (showing == nullptr) {
    co_return fail(JoinError::unexpected("expected to be put on the host's screen, got " +
                                         network::show_stepped(*stepped)));
  }
  // A reveal that does not check out ends the attempt here, before the judge is recorded as
  // offered.
  auto digits = network::check_reveal(pending, attempt.decision, showing->sealed);
  if (!digits) co_return fail(digits.error());
  attempt.comparison_code = std::move(*digits);
  // Locked only after the last co_await: a coroutine may resume on another thread, and a
  // std::mutex must be unlocked by the thread that locked it.
  std::lock_guard lock(attempt.offered_lock);
  attempt.offered = std::move(judge);
  co_return Result<void, JoinError>{};
}

// What an admission yields: the host's joined reply and, when the host sent one, the opened peer
// secret.
struct Welcome {
  network::Reply::Joined joined;
  std::optional<network::Secret32> peer_secret;
};

// One await: nothing while the request waits, else the opened welcome.
asio::awaitable<Result<std::optional<Welcome>, JoinError>> await_once(JoinAttempt& attempt) {
  const auto& keys = attempt.knocked.pending.keys;
  network::Step step{network::Step::Await{attempt.knocked.exchange}};
  auto stepped = co_await network::post_step(*attempt.link, attempt.url, std::move(step));
  if (!stepped) co_return fail(stepped.error());
  // An empty optional is a success meaning "ask again"; it differs from a failure, which ends the
  // polling.
  if (std::holds_alternative<Stepped::Waiting>(stepped->value)) co_return std::optional<Welcome>{};
  if (const auto* refused = std::get_if<Stepped::Refused>(&stepped->value)) {
    co_return fail(network::refusal_kind_text(refused->because));
  }
  const auto* admitted = std::get_if<Stepped::Admitted>(&stepped->value);
  if (admitted == nullptr) {
    co_return fail(JoinError::unexpected("expected an answer, got " + network::show_stepped(*stepped)));
  }
  {
    // The braces release the lock before the decoding below.
    std::lock_guard lock(attempt.offered_lock);
    if (!attempt.offered) co_return fail(JoinError::unexpected("admitted without having offered"));
  }
  Welcome welcome;
  if (admitted->peer) {
    // One error stands for three failures (opening, reading the text, parsing the key), so the
    // message does not tell which step failed.
    const JoinError not_a_secret = JoinError::unexpected("that is not a peer secret");
    auto bytes = network::open_sealed(keys, *admitted->peer);
    if (!bytes) co_return fail(not_a_secret);
    auto text = json::read_body<std::string>(as_text(*bytes));
    // The opened bytes are cleared as soon as the text is copied out, and the text after the key
    // is read; both wipes precede their checks so that failures clear them as well.
    network::wipe(*bytes);
    if (!text) co_return fail(not_a_secret);
    auto secret = network::read_key32(*text);
    network::wipe({reinterpret_cast<std::uint8_t*>(text->data()), text->size()});
    if (!secret) co_return fail(not_a_secret);
    welcome.peer_secret = *secret;
  }
  auto opened = network::open_sealed(keys, admitted->sealed);
  if (!opened) co_return fail(opened.error());
  auto reply = network::read_reply_body(as_text(*opened));
  if (!reply) co_return fail(JoinError::unexpected(reply.error().message()));
  // Another kind of reply, even if sealed and well formed, is not accepted as a welcome.
  auto* joined = std::get_if<network::Reply::Joined>(&reply->value);
  if (joined == nullptr) {
    co_return fail(JoinError::unexpected("expected a welcome, got " + network::show_reply(*reply)));
  }
  welcome.joined = std::move(*joined);
  co_return std::optional<Welcome>{std::move(welcome)};
}

// Awaits until the person hosting answers, at most the limit's number of
// times, pausing after each waiting answer.
asio::awaitable<Result<Welcome, JoinError>> wait_for_admission(JoinAttempt& attempt, const RelayTimings& timings) {
  // The timer runs on the link's executor, so the pause suspends the coroutine without blocking a
  // thread.
  asio::steady_timer pause(attempt.link->executor());
  // With the defaults, 400 waiting answers at 400 ms each add up to 160 seconds of pauses, besides
  // the time the exchanges take. A limit of zero fails without asking.
  for (int i = 0; i < timings.await_limit; ++i) {
    auto answered = co_await await_once(attempt);
    if (!answered) co_return fail(answered.error());
    if (*answered) co_return std::move(**answered);
    pause.expires_after(timings.await_pause);
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return fail(JoinError::refused("nobody at that host confirmed the request"));
}

}  // namespace

asio::awaitable<Result<AttachedSession, JoinError>> attach_to_host(RelayContext& context, std::string decision,
                                                                   network::Judge judge) {
  JoinAttempt attempt;
  {
    std::lock_guard lock(context.session_lock);
    // Only the key is copied out, under a lock that is released before the first co_await.
    if (context.session) attempt.earlier_seat_key = context.session->keys.seat_key;
  }
  attempt.link = std::make_shared<network::HostClient>(context.executor);
  attempt.link->short_allowance = context.timings.short_allowance;
  attempt.link->long_allowance = context.timings.long_allowance;
  // The environment is read once per attach and the parsed result is kept in the callback, so a
  // later change of the variables does not affect this link.
  attempt.link->proxy_for = [proxies = read_proxy_environment(std::getenv)](
                                std::string_view host) -> std::optional<network::HostClient::Proxy> {
    auto proxy = proxy_for_host(proxies, host);
    if (!proxy) return std::nullopt;
    return network::HostClient::Proxy{std::move(proxy->host), proxy->port, std::move(proxy->authorization)};
  };
  attempt.url = network::host_url(context.host, context.port);
  attempt.decision = std::move(decision);

  // Named copies are moved into the call: attempt.url is still needed by later steps, and the
  // context's code by a later join.
  std::string url = attempt.url;
  std::string code = context.code;
  auto knocked = co_await network::knock_host(*attempt.link, std::move(url), std::move(code));
  if (!knocked) co_return fail(knocked.error());
  attempt.knocked = std::move(*knocked);

  // The judge is passed by copy because the session takes the original below.
  auto offered = co_await offer_judge(attempt, judge);
  if (!offered) co_return fail(offered.error());
  auto welcome = co_await wait_for_admission(attempt, context.timings);
  if (!welcome) co_return fail(welcome.error());

  AttachedSession session;
  session.url = attempt.url;
  // This is the decision asked for, not one read from the welcome.
  session.decision = attempt.decision;
  session.judge = std::move(judge);
  session.token = std::move(welcome->joined.token);
  session.senses = std::move(welcome->joined.senses);
  session.criterion = std::move(welcome->joined.criterion);
  session.criterion_version = welcome->joined.criterion_version;
  // Shared ownership lets the link outlive the attempt, which is destroyed when this coroutine
  // returns.
  session.link = attempt.link;
  session.keys = attempt.knocked.pending.keys;
  session.peer_secret = welcome->peer_secret;
  co_return session;
}

}  // namespace kestrabel::mcp
