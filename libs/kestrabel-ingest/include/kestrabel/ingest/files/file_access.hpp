#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::ingest {

// The refusal of anything that is not a plain file.
inline constexpr const char* NOT_ORDINARY_FILE =
    "is not an ordinary file (a pipe, device or socket), so it has not been opened";

// A file-system error as the user sees it: the system's message followed by
// its error number, or one of the sentences of this library.
struct FileError {
  enum class Kind { SYSTEM, INVALID_INPUT, OTHER };
  Kind kind = Kind::OTHER;
  int code = 0;  // the system error number for SYSTEM
  std::string text;

  static FileError system(int code);
  static FileError not_ordinary();
  static FileError other(std::string text);
};

template <class T>
using FileResult = Result<T, FileError>;

// What the platform tells about a path, in the three words the scans use.
enum class PathKind { PLAIN_FILE, FOLDER, LINK };

struct FileFacts {
  PathKind kind = PathKind::PLAIN_FILE;
  bool regular = false;  // a plain file that is a regular file (not a pipe, device, socket)
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_ms;  // absent before 1970
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

FileResult<FileFacts> path_facts(const std::filesystem::path& path);       // follows links
FileResult<FileFacts> path_facts_nofollow(const std::filesystem::path& path);
FileResult<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// True when `candidate` has all of `folder`'s components as its leading ones.
// Both are expected canonical; the comparison is by component, never as text.
bool path_inside(const std::filesystem::path& candidate, const std::filesystem::path& folder);

// An open regular file for reading. Move-only; closes on destruction.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  // One read of at most buffer.size() bytes (interrupted reads retried); 0 at the end.
  FileResult<std::size_t> read(std::span<std::uint8_t> buffer);
  // Reads until the buffer is full or the file ends.
  FileResult<std::size_t> read_full(std::span<std::uint8_t> buffer);
  FileResult<void> seek(std::uint64_t offset);
  FileResult<void> seek_from_end(std::uint64_t back);
  FileResult<FileFacts> facts() const;
  void close();

 private:
  int fd_ = -1;
};

// The one way a file is opened for reading. Opens without blocking (a FIFO
// or a device answers at once) and refuses anything that is not a regular
// file with NOT_ORDINARY_FILE. Links are followed.
FileResult<OpenFile> open_ordinary_file(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
