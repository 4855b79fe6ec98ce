/*
 * Wraps the POSIX file calls so that failures come back as FileError values with a sentence to
 * show. Facts can be had by path or from an open descriptor, and both go through facts_of, so they
 * mean the same. open_ordinary_file is the way to an OpenFile for a regular file; the OpenFile
 * then owns the descriptor and closes it.
 */
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/foundation/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestrabel::ingest {

FileError FileError::system(int code) {
  FileError e;
  e.kind = Kind::SYSTEM;
  e.code = code;
  e.text = os_error_sentence(code);
  return e;
}

FileError FileError::not_ordinary() {
  FileError e;
  e.kind = Kind::INVALID_INPUT;
  e.text = NOT_ORDINARY_FILE;
  return e;
}

FileError FileError::other(std::string text) {
  FileError e;
  e.kind = Kind::OTHER;
  e.text = std::move(text);
  return e;
}

namespace {

FileFacts facts_of(const struct stat& st) {
  FileFacts f;
  if (S_ISLNK(st.st_mode)) {
    f.kind = PathKind::LINK;
  } else if (S_ISDIR(st.st_mode)) {
    f.kind = PathKind::FOLDER;
  } else {
    // Pipes, devices and sockets land here as well, so a caller that needs a real file has to look
    // at regular, not at kind.
    f.kind = PathKind::PLAIN_FILE;
  }
  f.regular = S_ISREG(st.st_mode);
  f.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // A time before 1970 leaves modified_ms at its default, as the unsigned field cannot hold it.
  if (st.st_mtim.tv_sec >= 0) {
    // Whole milliseconds, the sub-millisecond part dropped.
    f.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                    static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  }
  f.device = static_cast<std::uint64_t>(st.st_dev);
  f.inode = static_cast<std::uint64_t>(st.st_ino);
  return f;
}

}  // namespace

FileResult<FileFacts> path_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(FileError::system(errno));
  return facts_of(st);
}

// Describes a link itself, where path_facts describes what the link points to.
FileResult<FileFacts> path_facts_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(FileError::system(errno));
  return facts_of(st);
}

FileResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail(FileError::system(ec.value()));
  return resolved;
}

// Compares whole components, so /a/bc is not inside /a/b, though a plain prefix test would say so.
// A folder counts as inside itself, and an empty folder path contains everything. Nothing is
// resolved: links and ".." have to be dealt with beforehand, as canonical_path does.
bool path_inside(const std::filesystem::path& candidate, const std::filesystem::path& folder) {
  auto c = candidate.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    while (c != candidate.end() && c->empty()) ++c;
    if (c == candidate.end() || *c != *f) return false;
    ++c;
  }
  return true;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    close();
    // Leaves -1 in other, so the descriptor has one owner and is closed once.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() { close(); }

void OpenFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// May return fewer bytes than asked for; 0 for a non-empty buffer means the end of the file.
FileResult<std::size_t> OpenFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(FileError::system(errno));
  }
}

// A count below the buffer's size means that the file ended. After an error, the count already
// read is lost.
FileResult<std::size_t> OpenFile::read_full(std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = read(buffer.subspan(got));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

FileResult<void> OpenFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(FileError::system(errno));
  return {};
}

FileResult<void> OpenFile::seek_from_end(std::uint64_t back) {
  if (::lseek(fd_, -static_cast<off_t>(back), SEEK_END) < 0) return fail(FileError::system(errno));
  return {};
}

FileResult<FileFacts> OpenFile::facts() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(FileError::system(errno));
  return facts_of(st);
}

// The check for a regular file is made on the open descriptor, so it holds for the very file that
// will be read, even if the path is replaced meanwhile.
FileResult<OpenFile> open_ordinary_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO with no writer, or a device, must not wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENXIO) return fail(FileError::not_ordinary());  // a socket
    return fail(FileError::system(errno));
  }
  // Takes ownership before the checks, so the early returns below close the descriptor.
  OpenFile file(fd);
  auto facts = file.facts();
  if (!facts) return fail(facts.error());
  if (!facts->regular) return fail(FileError::not_ordinary());
  // A regular file never blocks; clear the flag so reads behave as usual.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace kestrabel::ingest
