/*
 * Computes a digest that stands for a file's state without reading a large file whole.
 * file_fingerprint opens the path, takes size and modification time from the open descriptor,
 * reads a stretch at the start and, for larger files, one at the end, then hands all four to
 * fingerprint_digest. The digest feeds them to one SHA-256 in a fixed order, so changing the order
 * or the width of a number changes every fingerprint.
 */
#include "kestrabel/records/fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/foundation/os_error.hpp"

namespace kestrabel::records {
namespace {

// Lowest byte first whatever the host's byte order: 0x0102 goes in as 02 01 and six zero bytes.
void put_u64le(Sha256& hash, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  hash.update(bytes);
}

// Reads exactly `out.size()` bytes at `offset`; false on an error or a file
// that ended early (it changed while being read).
bool read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    // A signal before any data arrived is no failure, so the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // pread returns 0 at the end of the file and leaves errno alone, so EIO gives the caller an
      // error to report.
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string fingerprint_digest(std::uint64_t size, std::uint64_t modified_ms,
                               std::span<const std::uint8_t> head,
                               std::span<const std::uint8_t> tail) {
  Sha256 hash;
  put_u64le(hash, size);
  put_u64le(hash, modified_ms);
  hash.update(head);
  hash.update(tail);
  return hex_lower(hash.finish());
}

Result<std::string> file_fingerprint(const std::filesystem::path& path) {
  const auto refuse = [&path](int error) {
    return fail("cannot fingerprint " + path.string() + ": " + os_error_text(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so the cause is kept first.
    const int error = errno;
    ::close(fd);
    return refuse(error);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Whole milliseconds: 1 s and 500000000 ns give 1000 + 500 = 1500.
  const std::int64_t millis = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                              static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1000000;
  // A time before 1970 counts as 0, since a cast of a negative number would wrap to a huge one.
  const std::uint64_t modified = millis < 0 ? 0 : static_cast<std::uint64_t>(millis);

  std::vector<std::uint8_t> head(size < kFingerprintStretch ? size : kFingerprintStretch);
  std::vector<std::uint8_t> tail(size > 2 * kFingerprintStretch ? kFingerprintStretch : 0);
  const bool read = read_at(fd, 0, head) &&
                    (tail.empty() || read_at(fd, size - kFingerprintStretch, tail));
  // Saved before close for the same reason; it has meaning only when a read failed.
  const int error = errno;
  ::close(fd);
  if (!read) return refuse(error);
  return fingerprint_digest(size, modified, head, tail);
}

}  // namespace kestrabel::records
