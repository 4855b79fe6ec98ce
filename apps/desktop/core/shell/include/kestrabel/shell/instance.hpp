#pragma once

// Loading, saving and renaming the installation's identity (instance.json)
// through the shell's files.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/core/instance.hpp"
#include "kestrabel/foundation/random.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/shell/files.hpp"

namespace kestrabel::shell {

// The identity and the state that holds it live in the core, which hosting
// shares; the shell keeps its names.
using core::current_instance;
using core::instance_file_text;
using core::instance_json;
using core::Instance;
using core::Named;
using core::read_instance_file;
using core::write_instance;

inline constexpr std::string_view kEmptyNameRefusal =
    "this installation needs a name, so a judgement can be traced back to whoever made it";
inline constexpr std::string_view kLongNameRefusal = "a name can be at most 60 characters";
inline constexpr std::size_t kNameMaxChars = 60;

// Reads folder/instance.json; a missing folder or file, or one that does not
// read, gives a new identity with an empty name. The identity is written
// back at once (a failed write is ignored).
std::unique_ptr<Named> load_instance(Files& files, const std::optional<std::filesystem::path>& folder,
                                     RandomSource& random);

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
