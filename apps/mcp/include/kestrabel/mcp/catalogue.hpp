#pragma once

#include "kestrabel/foundation/json_value.hpp"

namespace kestrabel::mcp {

// The nine tools a model is offered, the same value on every call.
const json::Value& tool_catalogue();

}  // namespace kestrabel::mcp
