/*
 * Keeps opened paths and emitted events in memory, in call order, and hands out copies of the
 * lists. Each method takes its object's mutex, so calls may come from several threads.
 */
#include "kestrabel/core/platform.hpp"

#include <utility>

namespace kestrabel::core {

Result<void> RecordingLauncher::open_path(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return fail(*failure_);
  opened_.push_back(path);
  return ok_result;
}

std::vector<std::string> RecordingLauncher::opened() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_;
}

// Until this is called again with nullopt, open_path fails with the reason given and does not
// record the path.
void RecordingLauncher::fail_with(std::optional<std::string> reason) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(reason);
}

void RecordingEvents::emit(std::string_view event, std::string payload_json) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(Event{std::string(event), std::move(payload_json)});
}

std::vector<RecordingEvents::Event> RecordingEvents::events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

}  // namespace kestrabel::core
