#pragma once

// The shell's settings files behind a small interface: reading one whole and
// writing one safely. LocalFiles is the disk; FakeFiles keeps files in
// memory and records every write.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/shell/safe_write.hpp"

namespace kestrabel::shell {

class Files {
 public:
  virtual ~Files() = default;
  virtual Result<std::string, IoError> read_file(const std::filesystem::path& path) = 0;
  virtual Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view content) = 0;
};

// Reads with one read of the whole file; writes through write_file_safely.
class LocalFiles final : public Files {
 public:
  Result<std::string, IoError> read_file(const std::filesystem::path& path) override;
  Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view content) override;
};

class FakeFiles final : public Files {
 public:
  struct Write {
    std::filesystem::path path;
    std::string content;
  };

  Result<std::string, IoError> read_file(const std::filesystem::path& path) override;
  Result<void, IoError> write_file(const std::filesystem::path& path, std::string_view content) override;

  void put(const std::filesystem::path& path, std::string content);
  // Every later write fails (and changes nothing) while set.
  void fail_writes(bool on);
  std::vector<Write> writes() const;
  // The content held for `path`, or nothing.
  std::optional<std::string> content(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::string> files_;
  std::vector<Write> writes_;
  bool fail_writes_ = false;
};

}  // namespace kestrabel::shell
