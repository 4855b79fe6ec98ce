/*
 * Reads and writes whole files, either on disk or in a map held in memory. Both kinds report
 * errors as an errno code with its text, so callers handle them alike. The in-memory kind guards
 * its map and its write log with one mutex.
 */
#include "kestrabel/shell/files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "kestrabel/foundation/os_error.hpp"

namespace kestrabel::shell {

Result<std::string, IoError> LocalFiles::read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Opening a folder as a stream can succeed on Linux, so the kind is checked first. A folder sets
  // no error in ec and is therefore reported as ENOENT.
  if (!std::filesystem::is_regular_file(path, ec)) {
    const int code = ec ? ec.value() : ENOENT;
    return fail(IoError{code, os_error_text(code)});
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(IoError{errno, os_error_text(errno)});
  std::ostringstream text;
  text << in.rdbuf();
  // Only a real read error counts. An empty file sets the fail bit on `text`, which is not tested,
  // and so gives an empty string.
  if (in.bad()) return fail(IoError{EIO, os_error_text(EIO)});
  return text.str();
}

Result<void, IoError> LocalFiles::write_file(const std::filesystem::path& path, std::string_view content) {
  return write_file_safely(path, content);
}

Result<std::string, IoError> FakeFiles::read_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return fail(IoError{ENOENT, os_error_text(ENOENT)});
  return it->second;
}

Result<void, IoError> FakeFiles::write_file(const std::filesystem::path& path, std::string_view content) {
  std::lock_guard lock(mutex_);
  // Logged before the refusal, so writes() lists failed attempts too, while the stored content
  // stays as it was.
  writes_.push_back(Write{path, std::string(content)});
  if (fail_writes_) return fail(IoError{EACCES, os_error_text(EACCES)});
  files_[path] = std::string(content);
  return {};
}

void FakeFiles::put(const std::filesystem::path& path, std::string content) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(content);
}

void FakeFiles::fail_writes(bool on) {
  std::lock_guard lock(mutex_);
  fail_writes_ = on;
}

std::vector<FakeFiles::Write> FakeFiles::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::optional<std::string> FakeFiles::content(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestrabel::shell
