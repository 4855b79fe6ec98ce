#pragma once

#include <optional>
#include <string>

#include "kestrabel/foundation/json_value.hpp"

namespace kestrabel::mcp {

// The nine tools a model is offered, the same value on every call.
const json::Value& tool_catalogue();

// The same tools for a server set up for one decision (the host's set-up
// names it): join describes that decision and may leave it out.
json::Value tool_catalogue(const std::optional<std::string>& set_up_for);

}  // namespace kestrabel::mcp
