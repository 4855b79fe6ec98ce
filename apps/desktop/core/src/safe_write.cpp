/*
 * Writes a file by filling a temporary in the target's folder and committing it to the target as
 * the last step. Before each write, clear_leftover_temporaries removes old temporaries of the same
 * target, using a shared, mutex-guarded cache so that a folder is not listed on every write. The
 * name built by temporary_file_name and the prefix used for clearing must stay in step, or
 * leftovers will no longer be found.
 */
#include "kestrabel/core/safe_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/store/sqlite.hpp"
#include "kestrabel/foundation/os_error.hpp"
#include "kestrabel/foundation/part_file.hpp"

namespace kestrabel::core {

namespace fs = std::filesystem;

namespace {

// Limits in bytes, not characters. With 180 for the name and up to 20 digits each for process id
// and counter, a temporary's name is at most 1+180+1+20+1+20+5 = 228 bytes, below the usual
// 255-byte limit.
constexpr std::size_t kKeptNameBytes = 180;
constexpr std::size_t kCutBytes = 160;
constexpr std::size_t kCacheFolders = 256;
// A younger temporary may belong to a write that is still running, so it is left alone.
constexpr auto kStaleAfter = std::chrono::seconds(3600);

// Keeps names apart between threads of one process; the process id does so between processes.
std::atomic<std::uint64_t> write_counter{0};

IoError os_error(int code) { return IoError{code, os_error_text(code)}; }
IoError os_error(const std::error_code& ec) { return IoError{ec.value(), ec.message()}; }

// The cache key of a folder: compared component by component, so "a//b/"
// and "a/b" are one folder.
std::string folder_key(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  // Normalising "a//b/" gives "a/b/", whose last component is empty, so the parent "a/b" is taken.
  // The root has no relative part and stays as it is.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.generic_string();
}

// Folder key -> stale temporaries found when it was listed. Invariant: at
// most kCacheFolders entries; a folder's list only shrinks.
struct LeftoverCache {
  std::mutex mutex;
  std::map<std::string, std::vector<fs::path>> folders;
};

LeftoverCache& cache() {
  static LeftoverCache instance;
  return instance;
}

bool is_temporary_name(const std::string& name) {
  // The length check stops the leading dot and the dot of ".part" from being the same one, so a
  // file named just ".part" does not count.
  return name.size() >= 1 + 5 && name.front() == '.' && name.ends_with(".part") &&
         store::is_valid_utf8(name);
}

std::vector<fs::path> list_stale_temporaries(const fs::path& folder) {
  std::vector<fs::path> stale;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return stale;
  const auto listed_at = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!is_temporary_name(path.filename().string())) continue;
    std::error_code tec;
    const auto modified = it->last_write_time(tec);
    // A modification time later than the listing gives no usable age, so the file is skipped.
    if (tec || modified > listed_at) continue;
    if (listed_at - modified > kStaleAfter) stale.push_back(path);
  }
  return stale;
}

// The target's name as text: "file" when it has none or it is not UTF-8.
std::string name_of(const fs::path& target) {
  const fs::path name = target.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || !store::is_valid_utf8(text)) return "file";
  return text;
}

}  // namespace

// A 181-byte ASCII name becomes 160 bytes, "~" and 16 hex digits, 177 in all. The digest covers
// the full name, so long names that share their first 160 bytes still differ.
std::string short_file_name(std::string_view name) {
  if (name.size() <= kKeptNameBytes) return std::string(name);
  // Steps back to the start of a character: if a two-byte character fills bytes 159 and 160, the
  // cut moves to 159 and leaves it out whole.
  std::size_t cut = kCutBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  const std::string digest = hex_lower(Sha256::of(name));
  return std::string(name.substr(0, cut)) + "~" + digest.substr(0, 16);
}

// For example ".notes.txt.4120.7.part".
std::string temporary_file_name(std::string_view short_name, std::uint64_t pid, std::uint64_t counter) {
  return "." + std::string(short_name) + "." + std::to_string(pid) + "." + std::to_string(counter) + ".part";
}

void clear_leftover_temporaries(const fs::path& folder, std::string_view target_name) {
  LeftoverCache& c = cache();
  const std::string key = folder_key(folder);
  bool listed = false;
  {
    std::lock_guard lock(c.mutex);
    listed = c.folders.contains(key);
  }
  std::optional<std::vector<fs::path>> fresh;
  // The folder is listed without holding the mutex, so a slow disk does not block writes to other
  // folders.
  if (!listed) fresh = list_stale_temporaries(folder);

  std::lock_guard lock(c.mutex);
  if (fresh) {
    // At 256 folders the whole cache is emptied before a new one goes in; those folders are listed
    // again on their next write.
    if (c.folders.size() > kCacheFolders - 1 && !c.folders.contains(key)) c.folders.clear();
    c.folders.try_emplace(key, std::move(*fresh));  // another thread's list wins
  }
  auto found = c.folders.find(key);
  // Another thread may have emptied the cache between the two locks.
  if (found == c.folders.end()) return;
  const std::string prefix = "." + short_file_name(target_name) + ".";
  std::vector<fs::path> kept;
  for (fs::path& path : found->second) {
    const std::string name = path.filename().string();
    if (store::is_valid_utf8(name) && name.starts_with(prefix)) {
      std::error_code ec;
      // A failed removal is ignored, and the path leaves the list either way.
      fs::remove(path, ec);
    } else {
      kept.push_back(std::move(path));
    }
  }
  found->second = std::move(kept);
}

std::size_t leftover_cache_size() {
  std::lock_guard lock(cache().mutex);
  return cache().folders.size();
}

Result<void, IoError> write_file_safely(const fs::path& target, std::string_view content) {
  if (target.empty() || !target.has_relative_path()) {
    return fail(IoError{EINVAL, std::string(kNoDirectory)});
  }
  fs::path folder = target.parent_path();
  // A bare name such as "notes.txt" has no parent path and is written to the current folder.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error(ec));

  const std::string name = name_of(target);
  clear_leftover_temporaries(folder, name);
  const std::uint64_t counter = write_counter.fetch_add(1);
  const fs::path temporary =
      folder / temporary_file_name(short_file_name(name), static_cast<std::uint64_t>(::getpid()), counter);

  auto part = PartFile::open(temporary, PartFile::Opening::replace, 0666);
  if (!part) return fail(os_error(part.error()));
  if (auto written = part->write(content); !written) return fail(os_error(written.error()));
  // Commit comes after the full content is written, so a failed open or write returns before this
  // step is reached.
  if (auto committed = part->commit(target); !committed) return fail(os_error(committed.error()));
  return {};
}

}  // namespace kestrabel::core
