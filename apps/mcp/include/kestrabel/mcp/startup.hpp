#pragma once

// kestrabel-mcp's start-up: the three variables its model's client sets,
// checked in order, and the optional fourth naming the decision the host's
// set-up was made for; then the loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::mcp {

struct Startup {
  std::string host;
  std::uint16_t port = 0;
  std::string code;
  std::optional<std::string> decision;  // KESTRABEL_MCP_DECISION; unset or empty: none
};

// An unsigned 16-bit decimal: one leading "+" allowed, digits only, leading
// zeros allowed, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The variables through `getenv`; the first refusal is the fatal text.
Result<Startup> read_startup(char* (*getenv)(const char*));

// The process entry: the exit status.
int sidecar_main();

}  // namespace kestrabel::mcp
