#pragma once

// The content hashes this host has worked out, by path, held while the file
// stays as it was: the same size, inode, device and modification time (to
// the nanosecond). A file is then hashed once however many asks name it,
// and a file that changed is hashed again.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrabel::core::hosting {

class ContentHashes {
 public:
  static constexpr std::size_t kMostKept = 4096;

  // What the file at `path` is now, as far as a stat tells; none when it
  // cannot be examined or is not a regular file.
  struct Facts {
    std::uint64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Facts&) const = default;
  };
  static std::optional<Facts> facts_of(const std::string& path);

  // The hash kept for the file when it has not changed since.
  std::optional<std::string> known(const std::string& path, const Facts& now) const;
  void keep(const std::string& path, const Facts& facts, std::string hash);

 private:
  struct Kept {
    Facts facts;
    std::string hash;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;
};

}  // namespace kestrabel::core::hosting
