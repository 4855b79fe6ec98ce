/*
 * Checks file_fingerprint against digests worked out independently, on real files in a temporary
 * directory. The fixture makes the directory before each test and removes it afterwards. Files get
 * predictable bytes and a fixed modification time, since size and time are part of what is hashed
 * and a current time would change the digest on each run.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrabel/records/fingerprint.hpp"

namespace kestrabel::records {
namespace {

namespace fs = std::filesystem;

// Bytes (i * 7 + 3) mod 251, so that every stretch of the file differs.
std::string content(std::size_t size) {
  std::string out(size, '\0');
  // The pattern repeats every 251 bytes, and 65536 is not a multiple of 251, so head and tail of a
  // large file start at different points of it: byte 0 is 3, byte 65537 is 185. Hashing the head
  // twice would therefore be noticed.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 3) % 251);
  return out;
}

class RecordsFingerprint : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "kestrabel-records-fp";
    // += appends without a path separator, so the process id becomes part of the directory name
    // and parallel runs do not share files.
    dir_ += std::to_string(::getpid());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of `size` bytes modified at 1700000000123 ms.
  fs::path file_of(std::size_t size) {
    const fs::path path = dir_ / std::to_string(size);
    // The temporary stream is closed at the end of this statement. The time must be set after
    // that, as a later flush would overwrite it.
    std::ofstream(path, std::ios::binary) << content(size);
    // Access time, then modification time; 123000000 ns are the 123 ms.
    const struct timespec times[2] = {{1700000000, 123000000}, {1700000000, 123000000}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  fs::path dir_;
};

// Expected digests are SHA-256 of u64le(size) u64le(1700000000123), the
// first 64 KiB and, over 128 KiB only, the last 64 KiB, computed outside.
TEST_F(RecordsFingerprint, ReadsTheTailOnlyOver128KiB) {
  // The sizes sit on the boundaries. At 131072 bytes only the head is hashed; at 131073 the tail
  // starts at byte 65537, leaving byte 65536 in neither part.
  const struct {
    std::size_t size;
    std::string_view want;
  } cases[] = {
      {10, "f403383c52b557bf2791f8555351529ba723f34164e8d1e832363b497b6cd84e"},
      {65536, "62ebb087608b22985591d67e16b8fd70a564b87bf00df906c6e95528a263ad71"},
      {131072, "5f559f78d4d2fb16ac3dd6bcaa85c3461e955cfc52107c4740ba8d3cafdcca41"},
      {131073, "1f189970fa573ef49e976248faae6ae6a8078026ea96613eb670f501872a0eb5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Result<std::string> got = file_fingerprint(file_of(c.size));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(RecordsFingerprint, MissingFileIsAnError) {
  const fs::path path = dir_ / "absent";
  Result<std::string> got = file_fingerprint(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cannot fingerprint " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace kestrabel::records
