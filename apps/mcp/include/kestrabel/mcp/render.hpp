#pragma once

// Replies as tool results: one sentence for the model, the whole Reply as
// structured content, and isError for refusals only.

#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/network/reply.hpp"

namespace kestrabel::mcp {

json::Value render_reply(network::Reply reply);

// The result of a join the host took: its sentence also names the judge id
// and the decision that the other tools are to be given.
json::Value render_joined(network::Reply reply, std::string_view judge, std::string_view decision);

// The result of a call that produced no Reply (bad arguments, an unknown
// tool): the message alone, with isError true.
json::Value tool_error(std::string_view message);

}  // namespace kestrabel::mcp
