/*
 * Writes whole buffers to descriptors and builds a file under one path until commit moves it to
 * another. A PartFile owns its descriptor, and drop unlinks the path unless kept_ is set. flush
 * closes the descriptor, so writing has to be finished before flush or commit is called.
 */
#include "kestrabel/foundation/part_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrabel {

// A short write drops the written prefix and goes round again. After a failure, some of the bytes
// may already be in the file.
Result<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_result;
}

Result<void, int> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    // Moves in step with the prefix: 3 of 10 bytes written at 100 leaves 7 to write at 103.
    offset += static_cast<std::uint64_t>(written);
  }
  return ok_result;
}

Result<PartFile, int> PartFile::open(std::filesystem::path path, Opening opening, mode_t mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (opening) {
    // An existing file makes the open fail here, and a symbolic link as the last component is
    // refused.
    case Opening::fresh: flags |= O_EXCL | O_NOFOLLOW; break;
    case Opening::replace: flags |= O_TRUNC; break;
    // Without O_TRUNC, the bytes already in the file stay.
    case Opening::resume: flags |= O_NOFOLLOW; break;
  }
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return fail(errno);
  return PartFile(std::move(path), fd);
}

// The source is left with no descriptor and kept_ set, so its destructor neither closes nor
// unlinks anything.
PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(std::exchange(other.kept_, true)) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    kept_ = std::exchange(other.kept_, true);
  }
  return *this;
}

PartFile::~PartFile() { drop(); }

void PartFile::drop() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!kept_) ::unlink(path_.c_str());
  kept_ = true;
}

Result<void, int> PartFile::flush() {
  if (fd_ < 0) return ok_result;
  // The first error is the one reported, yet the descriptor is closed either way. A second call
  // finds -1 and succeeds.
  int code = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(std::exchange(fd_, -1)) != 0 && code == 0) code = errno;
  if (code != 0) return fail(code);
  return ok_result;
}

Result<void, int> PartFile::commit(const std::filesystem::path& target) {
  auto flushed = flush();
  if (flushed && ::rename(path_.c_str(), target.c_str()) != 0) flushed = fail(errno);
  if (!flushed) {
    // Clearing this makes drop unlink the part after a failed flush or rename.
    kept_ = false;
    drop();
    return flushed;
  }
  kept_ = true;  // the part is the target now
  return ok_result;
}

}  // namespace kestrabel
