#pragma once

// The installation's identity: `Instance` {name, id}, the `Named` state that
// holds it under the lock "the instance name", and instance.json.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/random.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/shell/files.hpp"

namespace kestrabel::shell {

struct Instance {
  std::string name;
  std::string id;
  bool operator==(const Instance&) const = default;
};

inline constexpr std::string_view kEmptyNameRefusal =
    "this installation needs a name, so a judgement can be traced back to whoever made it";
inline constexpr std::string_view kLongNameRefusal = "a name can be at most 60 characters";
inline constexpr std::size_t kNameMaxChars = 60;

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

// Reads folder/instance.json; a missing folder or file, or one that does not
// read, gives a new identity with an empty name. The identity is written
// back at once (a failed write is ignored).
std::unique_ptr<Named> load_instance(Files& files, const std::optional<std::filesystem::path>& folder,
                                     RandomSource& random);

Instance current_instance(const Named& named);

// Writes instance.json from a fresh copy; nothing without a path; a failed
// write is ignored.
void save_instance(const Named& named, Files& files);

// Drops control characters, bidirectional marks and embeddings, zero-width
// characters and the byte-order mark, then trims White_Space; refuses an
// empty result or one of more than 60 characters.
Result<std::string> clean_instance_name(std::string_view name);

// The command: cleans and checks the name, stores it, writes instance.json
// and answers the identity after the change. A refusal changes nothing.
Result<Instance> name_this_instance(Named& named, Files& files, std::string_view name);

}  // namespace kestrabel::shell
