#pragma once

// The installation's identity as the program keeps it: the `Named` state
// that holds this installation's `Instance` under the lock "the instance
// name", `current_instance`, and the text of instance.json. Loading, saving
// and renaming through the shell's files are the shell's.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/records/instance.hpp"

namespace kestrabel::core {

using Instance = records::Instance;

// {"name":…,"id":…}, compact.
void write_instance(json::Writer& w, const Instance& instance);
std::string instance_json(const Instance& instance);

// The content of instance.json: four lines, two-space indentation, no final
// line break.
std::string instance_file_text(const Instance& instance);

// An object with the string members "name" and "id" (others ignored, a
// repeated one refused) or an array of exactly the two strings; nothing when
// the text is anything else.
std::optional<Instance> read_instance_file(std::string_view text);

// The application state. The path is absent when the application data
// folder is unknown; nothing is written then.
class Named {
 public:
  Named(std::optional<std::filesystem::path> file, Instance instance);

  const std::optional<std::filesystem::path>& file() const { return file_; }
  // A copy taken under the lock.
  Instance current() const;
  // Replaces the name and answers the identity after the change, in one
  // hold of the lock.
  Instance set_name(std::string name);

 private:
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;  // "the instance name"; held only to copy in or out
  Instance instance_;
};

// A copy of this installation's identity, taken under "the instance name";
// the name may be empty.
Instance current_instance(const Named& named);

}  // namespace kestrabel::core
