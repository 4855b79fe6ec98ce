/*
 * Turns the received bytes of a joined session into files on disk, so that material can be handed
 * on by path. joined_material_path copies bytes and name out of the shared state under their
 * locks, has material_file_path choose the place and write_material_file put the bytes there by
 * way of a temporary file. The session generation is compared before and after, since no lock is
 * held across the writing.
 */
#include "kestrabel/core/joining/joined_state.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <system_error>

#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/foundation/random.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/foundation/os_error.hpp"
#include "kestrabel/foundation/part_file.hpp"

namespace kestrabel::core::joining {

namespace {

// A name in `folder` for a temporary file: short and fixed in shape, so that
// it fits wherever the material's own name fits and never looks like one.
std::filesystem::path temporary_name(const std::filesystem::path& folder) {
  // Eight random bytes give 16 hex digits and a name of 31 characters, fewer than the 33 that
  // prefix and dash take up in a material's name.
  std::array<std::uint8_t, 8> random{};
  SystemRandom().fill(random);
  return folder / (".kestrabel-" + hex_lower(random) + ".tmp");
}

}  // namespace

JoinedState::~JoinedState() {
  // The loop's thread is joined before the session and the waiting request are let go, so nothing
  // running on it can still be using them.
  runtime.stop();
  session.clear();
  waiting_request.clear();
}

std::string lock_poisoned_error() { return poisoned_lock_error(); }

// 32 hex digits, the first 16 bytes of the SHA-256, give any key a fixed length and only
// characters that suit a file name.
std::string material_name_prefix(std::string_view key) { return hex_lower(Sha256::of(key)).substr(0, 32); }

Result<std::filesystem::path> material_file_path(JoinedState& state, std::string_view key, std::string_view name) {
  std::filesystem::path folder;
  {
    // The lock is held while the folder is made, so callers arriving together share one folder
    // instead of making two.
    KESTRABEL_TRY(auto held, state.received_folder.lock());
    if (!*held) {
      std::error_code error;
      std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
      if (error) return fail(error.message());
      std::filesystem::create_directories(temporary, error);
      if (error) return fail(error.message());
      std::filesystem::path made = temporary / ("kestrabel-joined-" + new_uuid_text());
      // Private to the user; a folder already there under a new name is not
      // ours to use.
      if (::mkdir(made.c_str(), 0700) != 0) return fail(os_error_text(errno));
      *held = made;
    }
    folder = **held;
  }
  return folder / (material_name_prefix(key) + "-" + ingest::safe_file_name(name));
}

Result<void> write_material_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Starting from EEXIST lets the first attempt run. Only a clash of names leads to another, eight
  // in all; other errors end the loop at once.
  Result<PartFile, int> part = fail(EEXIST);
  for (int attempt = 0; attempt < 8 && !part && part.error() == EEXIST; ++attempt) {
    part = PartFile::open(temporary_name(path.parent_path()), PartFile::Opening::fresh, 0600);
  }
  if (!part) return fail(os_error_text(part.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = part->write(text); !written) return fail(os_error_text(written.error()));
  if (auto committed = part->commit(path); !committed) return fail(os_error_text(committed.error()));
  return ok_result;
}

Result<std::optional<std::filesystem::path>> joined_material_path(JoinedState& state, std::string_view key) {
  const std::uint64_t generation = state.session_generation.load();
  std::vector<std::uint8_t> bytes;
  {
    KESTRABEL_TRY(auto held, state.received_bytes.lock());
    held->use_counter += 1;
    auto found = held->held.find(std::string(key));
    if (found == held->held.end()) return std::optional<std::filesystem::path>();
    found->second.last_use = held->use_counter;
    bytes = found->second.bytes;
  }
  std::string name = "track";
  {
    KESTRABEL_TRY(auto held, state.received_material.lock());
    auto found = held->find(std::string(key));
    if (found != held->end()) name = found->second.called;
  }
  KESTRABEL_TRY(std::filesystem::path path, material_file_path(state, key, name));
  struct stat examined {};
  // The path follows from key and name, so an entry already there is taken as this material and
  // not written again.
  if (::lstat(path.c_str(), &examined) != 0) KESTRABEL_TRY_VOID(write_material_file(path, bytes));
  // If the generation moved on during the writing, the bytes belong to an earlier session and the
  // caller gets no path.
  if (state.session_generation.load() != generation) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(path));
}

}  // namespace kestrabel::core::joining
