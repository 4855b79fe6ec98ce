#pragma once

// The bridge's request loop: JSON-RPC 2.0 over standard input and output,
// one request a line, one compact answer a line (keys in ascending byte
// order at every depth), handled one at a time on the calling thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/mcp/relay.hpp"
#include "kestrabel/mcp/tool_calls.hpp"

namespace kestrabel::mcp {

// The error envelope as one line of text (without its line feed).
std::string jsonrpc_error(const json::Value& id, std::int64_t code, std::string_view message);

// The loop's state between lines: the relay and who is judging.
class RequestLoop {
 public:
  // `set_up_for`: the decision the host's set-up named, if any.
  explicit RequestLoop(RelayContext& context, std::optional<std::string> set_up_for = std::nullopt);

  // The answer to one line (valid UTF-8, its line feed included or not), or
  // nothing when the line is not answered.
  std::optional<std::string> answer_line(std::string_view line);

 private:
  RelayContext& context_;
  std::optional<std::string> set_up_for_;
  json::Value catalogue_;
  std::optional<JoinedJudge> joined_;
};

// Reads lines from `in` until it ends, answering each on `out`. Fails with
// a description when a read, a write or the bytes' UTF-8 fail.
Result<void> serve_lines(int in, int out, RelayContext& context,
                         std::optional<std::string> set_up_for = std::nullopt);

// The whole loop on standard input and output, with its runtime (one worker
// per logical processor) and relay context.
Result<void> serve_stdio(std::string host, std::uint16_t port, std::string code,
                         std::optional<std::string> set_up_for = std::nullopt);

// Unicode White_Space trimmed from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace kestrabel::mcp
