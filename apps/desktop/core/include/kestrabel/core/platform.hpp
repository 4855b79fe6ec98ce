#pragma once

// What the core needs of the platform, behind small interfaces that the
// desktop shell implements; tests use the recording fakes beside them.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core {

// Opens a file in the application the operating system registers for it.
// The error is the operating system's reason.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Result<void> open_path(const std::string& path) = 0;
};

// Events from the core to the window: a name and its payload as JSON text.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Records every path it is asked to open; fails with `failure` when set.
class RecordingLauncher final : public Launcher {
 public:
  Result<void> open_path(const std::string& path) override;
  std::vector<std::string> opened() const;
  void fail_with(std::optional<std::string> reason);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// Keeps every event it is given, in order.
class RecordingEvents final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void emit(std::string_view event, std::string payload_json) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kestrabel::core
