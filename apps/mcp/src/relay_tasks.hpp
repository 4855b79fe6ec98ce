#pragma once

// The relay's tasks on the runtime: attaching and relaying one ask.

#include <string>
#include <utility>  // before Asio's awaitable, which uses std::exchange

#include <boost/asio/awaitable.hpp>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/mcp/relay.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join_error.hpp"

namespace kestrabel::mcp {

// Pairs afresh with the code from the environment, offers the decision and
// judge, and waits for the person hosting to confirm. Reads only the seat key
// of the session held.
boost::asio::awaitable<Result<AttachedSession, network::JoinError>> attach_to_host(RelayContext& context,
                                                                                   std::string decision,
                                                                                   network::Judge judge);

// The Reply to one ask; never fails.
boost::asio::awaitable<network::Reply> relay_ask(RelayContext& context, network::Ask ask);

}  // namespace kestrabel::mcp
