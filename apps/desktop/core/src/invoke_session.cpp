/*
 * Carries commands and events as JSON: run_request parses a request, hands its command and
 * arguments to the dispatcher and turns failures into error answers, while answer_line and
 * event_line build the one-object texts that go out.
 */
#include "kestrabel/core/invoke_session.hpp"

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::core {

std::string answer_line(const Answer& answer) {
  std::string line;
  line.reserve(answer.text.size() + 16);
  if (answer.ok) {
    // A successful answer's text goes in unquoted, so it must already be JSON; an error is plain
    // text and gets quoted.
    line += "{\"ok\":";
    line += answer.text;
  } else {
    line += "{\"err\":";
    json::append_json_string(line, answer.text);
  }
  line += "}";
  return line;
}

std::string event_line(std::string_view event, std::string_view payload_json) {
  std::string line = "{\"event\":";
  json::append_json_string(line, event);
  line += ",\"payload\":";
  // The payload goes in as raw JSON too, and an empty one becomes null so that the object still
  // parses.
  line += payload_json.empty() ? std::string_view("null") : payload_json;
  line += "}";
  return line;
}

Answer run_request(Dispatcher& dispatcher, std::string_view request_json) {
  auto parsed = json::parse(request_json);
  if (!parsed) return Answer::error("the request could not be read: " + parsed.error().message());
  const json::Value& request = parsed.value();
  const json::Value* command = request.find("command");
  if (command == nullptr || !command->is_string()) {
    return Answer::error("the request names no command: it needs a \"command\" string");
  }
  const json::Value* args = request.find("args");
  // Missing or null args become an empty object; any other value is passed on as it is.
  json::Value object = args == nullptr || args->is_null() ? json::Value(json::Object{}) : *args;
  auto answer = dispatcher.invoke(command->as_string(), std::move(object));
  if (!answer) return Answer::error(unknown_command_text(command->as_string()));
  return std::move(*answer);
}

void LineEvents::emit(std::string_view event, std::string payload_json) { write_line_(event_line(event, payload_json)); }

}  // namespace kestrabel::core
