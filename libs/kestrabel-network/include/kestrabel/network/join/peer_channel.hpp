#pragma once

// Fetching the content of evidence holdings: a large file is first looked
// for on the machines that hold it, over sealed peer channels keyed by the
// session's peer secret; whatever no machine delivers comes from the host.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>  // before Asio's awaitable, which uses std::exchange
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/reply.hpp"

namespace kestrabel::network {

// Holdings smaller than this always come from the host.
inline constexpr std::uint64_t PEER_MIN_SIZE = 262'144;

// Where discovery found a host.
struct DiscoveredHost {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
};
// The hosts found on the local network, by discovery handle.
using DiscoveredHosts = std::map<std::string, DiscoveredHost>;

// The verified content of one holding; `from` names the machine that sent
// it, none when the host did.
struct FetchedContent {
  std::string hash;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> from;
  // The base64 the bytes came as. The decoder takes only the canonical
  // form, so this is what encode_base64 writes for them.
  std::string base64;
};

// The content of each holding not in `skip`, in order. A holding of at least
// PEER_MIN_SIZE bytes, in a session with a peer secret and with some host
// discovered, is first asked of the host with who_has and then of each
// machine named, over the session's cached channels; the peer route reports
// nothing. The host's blob is the fallback: its refusal ends the call as
// Refused with the host's sentence, any other reply but a blob as Unexpected
// "expected bytes, got {}", content that fails its check with that check's
// error, a failed ask with the ask's error.
boost::asio::awaitable<Result<std::vector<FetchedContent>, JoinError>> open_peer_channel(
    HostClient& client, JoinedSession session, std::string lease, std::vector<Holding> holdings,
    std::set<std::string> skip, DiscoveredHosts discovered);

}  // namespace kestrabel::network
