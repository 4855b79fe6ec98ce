// The ZIP writer's bytes, checked with Python's struct and zipfile and with
// unzip; ZIP64 at 70,000 entries and past 4 GiB.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrabel/core/export/zip_writer.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::core::exports {
namespace {

namespace fs = std::filesystem;

// The build supplies this path as a macro that must be a string literal. It is placed straight
// into shell commands run with python3.
const std::string kChecker = KESTRABEL_ZIP_CHECKER;

// Gives back the raw status of std::system, which is 0 only when the whole command succeeded. In a
// chain joined with && the redirection covers just the last command.
int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

class ZipWriterTest : public ::testing::Test {
 protected:
  // Writes the entries (name, bytes) and finishes the archive.
  fs::path archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The name is fixed and the file is opened with O_TRUNC, so a second call in one test replaces
    // the first archive.
    const fs::path path = folder_ / "a.zip";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    ZipWriter zip(fd);
    for (const auto& [name, bytes] : entries) {
      EXPECT_TRUE(zip.start_entry(name));
      // An entry with no bytes still gets a write of length 0, so that case is covered as well.
      EXPECT_TRUE(zip.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
      EXPECT_TRUE(zip.finish_entry());
    }
    EXPECT_TRUE(zip.finish());
    ::close(fd);
    return path;
  }
  ::kestrabel::testing::TempFolder temp_;
  // Must stay below temp_: members are initialised in declaration order, and this one reads temp_.
  const fs::path folder_ = temp_.path();
};

TEST_F(ZipWriterTest, FixedLayoutReadsInEveryTool) {
  const std::string big(20000, 'x');
  // The names cover a space, non-ASCII letters and a subfolder, and the last entry is empty.
  const auto path = archive({{"01 A.txt", "hello\n"}, {"02 Ünïcode/b.bin", big}, {"Sources/empty", ""}});
  EXPECT_EQ(run("python3 " + kChecker + " " + path.string()), 0);
  EXPECT_EQ(run("unzip -t " + path.string()), 0);
  const std::string listing = (folder_ / "list.txt").string();
  ASSERT_EQ(std::system(("zipinfo " + path.string() + " > " + listing).c_str()), 0);
  std::ifstream in(listing);
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    // zipinfo also prints header and summary lines; rows for entries start with their permissions,
    // here those of mode 0644.
    if (line.rfind("-rw-r--r--", 0) == 0) {
      ++rows;
      // 1 January 1980 is the earliest date a ZIP entry's DOS time field can hold, so the time of
      // the run does not show in the archive.
      EXPECT_NE(line.find("80-Jan-01 00:00"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(run("cd " + folder_.string() + " && mkdir out && cd out && unzip -q ../a.zip"), 0);
  std::ifstream extracted(folder_ / "out" / "02 Ünïcode" / "b.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(extracted), {}), big);
}

TEST_F(ZipWriterTest, EmptyArchive) {
  const auto path = archive({});
  // With no entries the archive is just the end of central directory record, 22 bytes when it has
  // no comment.
  EXPECT_EQ(fs::file_size(path), 22u);
  EXPECT_EQ(run("python3 " + kChecker + " " + path.string()), 0);
}

TEST_F(ZipWriterTest, SeventyThousandEntriesGetTheZip64EndRecords) {
  std::vector<std::pair<std::string, std::string>> entries;
  // The classic end record counts entries in 16 bits, at most 65,535, so 70,000 cannot fit.
  for (int i = 0; i < 70000; ++i) entries.emplace_back("f/" + std::to_string(i), std::to_string(i));
  const auto path = archive(entries);
  EXPECT_EQ(run("python3 " + kChecker + " " + path.string()), 0);
  EXPECT_EQ(run("unzip -tq " + path.string()), 0);
}

// A sparse file of 4 GiB and one byte, then a small one: the second local
// header starts past 0xFFFFFFFF.
TEST_F(ZipWriterTest, PastFourGibibytes) {
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(folder_.c_str(), &vfs), 0);
  // The cast widens the block count before multiplying, so the product is computed in 64 bits.
  if (static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < (10ull << 30)) {
    GTEST_SKIP() << "needs 10 GiB free beside the temporary folder";
  }
  const fs::path sparse = folder_ / "sparse";
  const int source = ::open(sparse.c_str(), O_RDWR | O_CREAT, 0644);
  // The ll suffix matters: 4 << 30 does not fit a 32-bit int. The length is 4,294,967,297 bytes,
  // and ftruncate makes them read as zeros.
  ASSERT_EQ(::ftruncate(source, (4ll << 30) + 1), 0);
  const fs::path path = folder_ / "big.zip";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ZipWriter zip(fd);
  ASSERT_TRUE(zip.start_entry("big"));
  std::vector<std::uint8_t> buffer(1 << 20);
  // With full reads this takes 4,096 buffers of 1 MiB and then a last one of a single byte.
  for (ssize_t got; (got = ::read(source, buffer.data(), buffer.size())) > 0;) {
    ASSERT_TRUE(zip.write({buffer.data(), static_cast<std::size_t>(got)}));
  }
  ASSERT_TRUE(zip.finish_entry());
  ASSERT_TRUE(zip.start_entry("small"));
  // The length 4 leaves out the literal's terminating null.
  ASSERT_TRUE(zip.write({reinterpret_cast<const std::uint8_t*>("tail"), 4}));
  ASSERT_TRUE(zip.finish_entry());
  ASSERT_TRUE(zip.finish());
  ::close(fd);
  ::close(source);
  EXPECT_EQ(run("python3 " + kChecker + " " + path.string() + " --no-crc"), 0);  // unzip checks the CRC
  EXPECT_EQ(run("unzip -tq " + path.string()), 0);
}

}  // namespace
}  // namespace kestrabel::core::exports
