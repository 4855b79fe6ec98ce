/*
 * Collects the bytes of a session's holdings, preferring other machines for large ones and falling
 * back to the host. For such a holding the host is asked which machines have it, those that were
 * also discovered are tried in turn, and the first good copy wins. Channels to machines are cached
 * by URL in the session's shared table, which is touched only under its lock. Content from either
 * source passes check_blob_content before it is returned. Trouble with a machine only moves the
 * search on, while trouble with the host ends the whole call.
 */
#include "kestrabel/network/join/peer_channel.hpp"

#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/host/hosting_state.hpp"
#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/network/x25519.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::network {

namespace asio = boost::asio;

namespace {

// Step peer to the machine at `url`, and the channel's keys from its begun.
asio::awaitable<Result<PeerChannel, JoinError>> new_channel(HostClient& client, std::string url,
                                                            const Secret32& peer_secret) {
  X25519Pair own = new_x25519_pair();
  // Copied out because own is moved into peer_agree, while the key derivation still needs the
  // public half.
  const X25519Public own_public = own.public_key;
  Step step{Step::Peer{encode_base64(own_public)}};
  auto stepped = co_await post_step(client, std::move(url), std::move(step));
  if (!stepped) co_return fail(stepped.error());
  // Any other answer, a refusal included, counts as no channel; from_machines then moves on to the
  // next machine.
  const auto* begun = std::get_if<Stepped::Begun>(&stepped->value);
  if (begun == nullptr) co_return fail(JoinError::unexpected("the machine did not open a channel"));
  auto theirs = read_x25519_public(begun->public_key);
  if (!theirs) co_return fail(theirs.error());
  auto shared = peer_agree(std::move(own), *theirs);
  if (!shared) co_return fail(shared.error());
  // The peer secret is mixed in beside the agreed one, so the keys depend on more than the two
  // public keys. This side's public key goes first.
  const PeerKeys keys = derive_peer_keys(*shared, own_public, *theirs, peer_secret);
  co_return PeerChannel{begun->exchange, peer_joiner_session(keys)};
}

// The peer ask over the channel cached for `url`; when there is none, or the
// ask fails (the machine may have forgotten it), once more over a new
// channel, which is cached when any reply comes back.
asio::awaitable<Result<Reply, JoinError>> ask_machine(HostClient& client, const JoinedSession& session,
                                                      const std::string& url, const Ask& ask) {
  // The channel is copied out so that the lock ends with this block. Held across a co_await, it
  // would block other tasks and might be released on another thread than the one that took it.
  std::optional<PeerChannel> cached;
  {
    std::lock_guard lock(session.channels->lock);
    if (auto it = session.channels->by_url.find(url); it != session.channels->by_url.end()) cached = it->second;
  }
  if (cached) {
    auto reply = co_await send_ask(url, cached->token, client, cached->keys, ask);
    // Any reply that comes back shows the channel works, even one that carries a refusal, so there
    // is no second try.
    if (reply) co_return reply;
    // Taken only after the wait, and released at the end of the enclosing block, before a new
    // channel is opened.
    std::lock_guard lock(session.channels->lock);
    // Only this channel goes: one another task stored meanwhile stays.
    if (auto it = session.channels->by_url.find(url);
        it != session.channels->by_url.end() && it->second.token == cached->token) {
      session.channels->by_url.erase(it);
    }
  }
  // Needs session.peer_secret to be set; open_peer_channel checks that before it takes this path.
  auto channel = co_await new_channel(client, url, *session.peer_secret);
  if (!channel) co_return fail(channel.error());
  auto reply = co_await send_ask(url, channel->token, client, channel->keys, ask);
  if (!reply) co_return reply;
  std::lock_guard lock(session.channels->lock);
  // If two tasks opened channels to the same URL at once, the one that finishes last replaces the
  // other's entry.
  session.channels->by_url.insert_or_assign(url, std::move(*channel));
  co_return reply;
}

// The holding's verified bytes from the first machine that delivers them.
asio::awaitable<std::optional<FetchedContent>> from_machines(HostClient& client, const JoinedSession& session,
                                                            const Holding& holding,
                                                            const DiscoveredHosts& discovered) {
  Ask who_has{Ask::WhoHas{session.decision, holding.hash}};
  auto held = co_await send_ask(session.base, session.token, client, session.keys, std::move(who_has));
  // Every failure in this function becomes an empty result rather than an error, which sends the
  // caller to the host for the bytes.
  if (!held) co_return std::nullopt;
  const auto* machines = std::get_if<Reply::Held>(&held->value);
  if (machines == nullptr) co_return std::nullopt;
  for (const Instance& machine : machines->machines) {
    // Discovered hosts are keyed by handle, so the machine's id is converted first. A machine the
    // host names but discovery has not found has no known address and is passed over.
    const auto found = discovered.find(discovery_handle(machine.id));
    if (found == discovered.end()) continue;
    const std::string url = host_url(found->second.address, found->second.port);
    const Ask peer{Ask::Peer{session.decision, holding.hash}};
    auto reply = co_await ask_machine(client, session, url, peer);
    if (!reply) continue;
    auto* blob = std::get_if<Reply::Blob>(&reply->value);
    if (blob == nullptr) continue;
    // The check is made against the hash of the wanted holding, so a machine that delivers other
    // bytes is skipped like one that does not answer.
    auto bytes = check_blob_content(holding.hash, blob->hash, blob->base64);
    if (!bytes) continue;
    co_return FetchedContent{holding.hash, std::move(*bytes), machine.name, std::move(blob->base64)};
  }
  co_return std::nullopt;
}

// Asks the host under the given lease. Unlike from_machines it reports why it failed, because
// nothing is tried after it.
asio::awaitable<Result<FetchedContent, JoinError>> from_host(HostClient& client, const JoinedSession& session,
                                                            const std::string& lease, const Holding& holding) {
  Ask blob_ask{Ask::Blob{lease, holding.hash}};
  auto answered = co_await send_counted_ask(session.base, session.token, client, session.keys, std::move(blob_ask));
  if (!answered) co_return fail(answered.error());
  Reply* reply = &answered->reply;
  if (auto* blob = std::get_if<Reply::Blob>(&reply->value)) {
    // Decoding and hashing a large blob is work for the pool, as opening it
    // was, unless it was done while it was opened.
    using Checked = std::optional<Result<std::vector<std::uint8_t>, JoinError>>;
    // Filled when the content was already decoded while the reply was being opened; the check
    // below then takes it over instead of starting from the base64 text.
    std::optional<DecodedContent>& decoded = answered->content;
    const bool done = decoded.has_value();
    // The captures refer to this coroutine's own frame and parameters, which stay alive while it
    // waits for the pool.
    const auto check = [&holding, blob, &decoded] {
      return Checked(check_blob_content(holding.hash, blob->hash, blob->base64, std::move(decoded)));
    };
    Checked checked;
    // The limit is 1,048,576 base64 characters, which hold about 786,432 bytes. Text of that
    // length or longer goes to the pool unless it is already decoded.
    if (done || blob->base64.size() < (1 << 20)) {
      checked = check();
    } else {
      auto aside = on_blocking_pool(check);
      checked = co_await std::move(aside);
    }
    auto& bytes = *checked;
    if (!bytes) co_return fail(bytes.error());
    // No machine name is given, which sets content from the host apart from a peer's.
    co_return FetchedContent{holding.hash, std::move(*bytes), std::nullopt, std::move(blob->base64)};
  }
  // The host's own sentence, whatever it is: the caller reads some of them.
  if (const auto* refused = std::get_if<Reply::Refused>(&reply->value)) {
    co_return fail(JoinError::refused(refused->because));
  }
  co_return fail(JoinError::unexpected("expected bytes, got " + show_reply(*reply)));
}

}  // namespace

// Results follow the order of the holdings, without the skipped ones. The first holding the host
// fails to deliver ends the call with its error, and what was fetched before it is dropped.
asio::awaitable<Result<std::vector<FetchedContent>, JoinError>> open_peer_channel(
    HostClient& client, JoinedSession session, std::string lease, std::vector<Holding> holdings,
    std::set<std::string> skip, DiscoveredHosts discovered) {
  std::vector<FetchedContent> fetched;
  for (const Holding& holding : holdings) {
    if (skip.contains(holding.hash)) continue;
    // All three conditions must hold to try machines: a peer secret to derive channel keys, at
    // least one discovered host, and a holding of PEER_MIN_SIZE or more.
    if (session.peer_secret && !discovered.empty() && holding.size >= PEER_MIN_SIZE) {
      auto delivered = co_await from_machines(client, session, holding, discovered);
      if (delivered) {
        fetched.push_back(std::move(*delivered));
        continue;
      }
    }
    auto content = co_await from_host(client, session, lease, holding);
    if (!content) co_return fail(content.error());
    fetched.push_back(std::move(*content));
  }
  co_return fetched;
}

}  // namespace kestrabel::network
