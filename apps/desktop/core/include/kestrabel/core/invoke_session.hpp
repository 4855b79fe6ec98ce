#pragma once

// The line protocol of the developer tool kestrabel-invoke: one request
// {"command": name, "args": {...}} per line in, one line per answer out,
// {"ok": <value>} or {"err": "<text>"}, in order; events as
// {"event": name, "payload": <value>} lines.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/platform.hpp"

namespace kestrabel::core {

// {"ok":...} or {"err":"..."}
std::string answer_line(const Answer& answer);
// {"event":"...","payload":...}
std::string event_line(std::string_view event, std::string_view payload_json);

// Parses one request and runs it, waiting for its answer. A request that
// does not read, or names no command, is answered with an error line.
Answer run_request(Dispatcher& dispatcher, std::string_view request_json);

// Writes event lines through the same writer as the answers, one line at a
// time.
class LineEvents final : public EventSink {
 public:
  explicit LineEvents(std::function<void(const std::string&)> write_line) : write_line_(std::move(write_line)) {}
  void emit(std::string_view event, std::string payload_json) override;

 private:
  std::function<void(const std::string&)> write_line_;
};

}  // namespace kestrabel::core
