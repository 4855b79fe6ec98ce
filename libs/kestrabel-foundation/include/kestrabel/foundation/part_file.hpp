#pragma once

// A file written under another name beside its target, flushed to disk and
// renamed over the target once whole, so that a reader of the target sees
// the old file or the new one, never a piece of one. Errors are errno
// values; each caller words them as it must.
//
// Until it is committed or kept, a part file is removed when it goes: a
// failed write leaves nothing behind.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel {

// Writes all of `bytes`, retrying interrupted and short writes.
Result<void, int> write_all(int fd, std::string_view bytes);
// The same at `offset`, leaving the file position alone.
Result<void, int> write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

class PartFile {
 public:
  enum class Opening {
    fresh,     // made new; a file or link already there is an error (EEXIST)
    replace,   // made new or emptied
    resume,    // made new or kept as it is; a link there is an error (ELOOP)
  };

  // Opens `path` for writing with `mode` (before the umask).
  static Result<PartFile, int> open(std::filesystem::path path, Opening opening, mode_t mode);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  ~PartFile();

  const std::filesystem::path& path() const { return path_; }
  // -1 once flushed.
  int fd() const { return fd_; }

  Result<void, int> write(std::string_view bytes) { return write_all(fd_, bytes); }
  Result<void, int> write_at(std::string_view bytes, std::uint64_t offset) {
    return write_all_at(fd_, bytes, offset);
  }

  // Forces the bytes to disk and closes the file; it stays where it is.
  Result<void, int> flush();
  // Flushes (when not yet flushed) and renames the part over `target`; on
  // failure the part is removed.
  Result<void, int> commit(const std::filesystem::path& target);
  // Leaves the part on disk when this goes (to be resumed or committed
  // later); the file is still closed.
  void keep() { kept_ = true; }

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Closes the file and removes it unless it is kept.
  void drop();

  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace kestrabel
