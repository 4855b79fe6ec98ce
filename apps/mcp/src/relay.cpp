#include "relay_tasks.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kestrabel/network/join/ask_client.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::mcp {

namespace asio = boost::asio;
using network::JoinError;
using network::Reply;

namespace {

Reply refused(std::string because) { return Reply{Reply::Refused{std::move(because)}}; }

asio::awaitable<Reply> relay_join(RelayContext& context, network::Ask::Join join) {
  std::string decision = std::move(join.decision);
  network::Judge judge = std::move(join.judge);
  auto attached = co_await attach_to_host(context, std::move(decision), std::move(judge));
  if (!attached) co_return refused(network::show_join_error(attached.error()));
  auto session = std::make_shared<const AttachedSession>(std::move(*attached));
  Reply joined{Reply::Joined{session->token, session->senses, session->criterion, session->criterion_version}};
  {
    std::lock_guard lock(context.session_lock);
    context.session = std::move(session);
  }
  co_return joined;
}

}  // namespace

asio::awaitable<Reply> relay_ask(RelayContext& context, network::Ask ask) {
  // Temporaries stay out of co_await expressions: g++ 12 destroys some of
  // them twice.
  if (auto* join = std::get_if<network::Ask::Join>(&ask.value)) {
    network::Ask::Join taken = std::move(*join);
    Reply joined = co_await relay_join(context, std::move(taken));
    co_return joined;
  }
  std::shared_ptr<const AttachedSession> session;
  {
    std::lock_guard lock(context.session_lock);
    session = context.session;
  }
  if (!session) co_return refused("join first: this server has not attached to a decision");
  // The exchange is send_ask's: the counter taken first and never given back.
  std::string url = session->url;
  std::string token = session->token;
  auto answered = co_await network::send_ask(std::move(url), std::move(token), *session->link, session->keys,
                                             std::move(ask));
  if (answered) co_return std::move(*answered);
  const JoinError& error = answered.error();
  if (error.kind == network::JoinErrorKind::Refused) co_return refused(error.text);
  co_return refused(network::show_join_error(error));
}

Reply relay_ask_blocking(RelayContext& context, network::Ask ask) {
  auto answer = asio::co_spawn(context.executor, relay_ask(context, std::move(ask)), asio::use_future);
  // The relay never fails: what the runtime throws is a refusal too.
  try {
    return answer.get();
  } catch (const std::exception& e) {
    return refused(network::show_join_error(JoinError::unreachable(e.what())));
  }
}

}  // namespace kestrabel::mcp
