#pragma once

// The joiner's sealed asks over an admitted session: the Counted ask sealed
// with the host key, POSTed to /ask with the bearer token, and only an
// Answering sealed for exactly that ask accepted.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>  // before Asio's awaitable, which uses std::exchange

#include <boost/asio/awaitable.hpp>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/network/session_keys.hpp"

namespace kestrabel::network {

// The most answer body an ask reads.
inline constexpr std::size_t ASK_ANSWER_CAP = 268'435'456;

// One open peer channel to a machine: the exchange id of its peer step,
// sent as the bearer token, and the channel's keys (the joiner's end).
struct PeerChannel {
  std::string token;
  SessionKeys keys;
};

// A session's open peer channels by the machine's base address, behind
// their lock "channels", which is held only for map work.
struct PeerChannels {
  std::mutex lock;  // "channels"
  std::map<std::string, PeerChannel> by_url;
};

// What an admitted joiner keeps for its asks to one host. Copies share the
// channel cache.
struct JoinedSession {
  std::string base;  // host_url of the host
  std::string token;
  std::string decision;
  SessionKeys keys;
  std::optional<Secret32> peer_secret{};  // when the admission carried one
  std::shared_ptr<PeerChannels> channels = std::make_shared<PeerChannels>();
};

// The deadline for an ask's answer head: the long allowance for the asks
// that move material, the short one for the rest, plus a second for every
// 16,384 bytes of the request body.
std::chrono::nanoseconds ask_time_allowance(std::chrono::nanoseconds short_allowance,
                                            std::chrono::nanoseconds long_allowance, const Ask& ask,
                                            std::uint64_t body_length);

// The host's Reply to `ask` (a sealed refusal included), or the join error.
// The counter is spent first, whatever follows; an ask that cannot be
// written is not sent.
boost::asio::awaitable<Result<Reply, JoinError>> send_ask(std::string base, std::string token, HostClient& client,
                                                          const SessionKeys& keys, Ask ask);

// The bytes of a long blob's base64 and their SHA-256, worked out while the
// answer was opened: exactly the reply's text decoded.
struct DecodedContent {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 32> digest{};
};

// send_ask, keeping the counter the ask carried; for a long blob, its
// content decoded (none when the text is not canonical base64).
struct CountedReply {
  std::uint64_t counter = 0;
  Reply reply;
  std::optional<DecodedContent> content{};
};
boost::asio::awaitable<Result<CountedReply, JoinError>> send_counted_ask(std::string base, std::string token,
                                                                         HostClient& client, const SessionKeys& keys,
                                                                         Ask ask);

// The bytes of a blob reply for the hash asked for: "asked for {} and was
// sent {}" when the reply names another hash, the decoder's error for text
// that is not base64, "the bytes sent as {} are not that content" when their
// SHA-256 (lower-case hex) is not the hash. All Unexpected.
Result<std::vector<std::uint8_t>, JoinError> check_blob_content(std::string_view asked, std::string_view named,
                                                                std::string_view base64);
// The same, for a reply whose content was decoded when it was opened.
Result<std::vector<std::uint8_t>, JoinError> check_blob_content(std::string_view asked, std::string_view named,
                                                                std::string_view base64,
                                                                std::optional<DecodedContent> decoded);

// Hands a lease back: success whatever the reply, else send_ask's error.
boost::asio::awaitable<Result<void, JoinError>> send_ask_and_map(HostClient& client, const JoinedSession& session,
                                                                 std::string lease);

}  // namespace kestrabel::network
