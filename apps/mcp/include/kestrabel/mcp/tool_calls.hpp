#pragma once

// One "tools/call": the tool's arguments read in their order, the Ask it
// becomes, the pipe's own check of who is judging, and the tool result.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/reply.hpp"

namespace kestrabel::mcp {

// Who is judging through this pipe: the judge id and decision of the last
// join the host did not refuse. Set by join alone, never cleared.
struct JoinedJudge {
  std::string judge;
  std::string decision;
};

// Nothing when the ask may go out for this judge and decision, or the
// refusal.
std::optional<std::string_view> check_ask_session(const network::Ask& ask, std::string_view judge,
                                                  std::string_view decision);

using Relay = std::function<network::Reply(network::Ask)>;

// The tool result for the request's "params" (null when absent). A server
// set up for a decision joins that one when join names none.
json::Value call_tool(const json::Value* params, std::optional<JoinedJudge>& joined, const Relay& relay,
                      const std::optional<std::string>& set_up_for = std::nullopt);

}  // namespace kestrabel::mcp
