/*
 * Checks, on real files in a temporary folder, how a part file comes into being, is written, and
 * ends. A part leaves the test in one of three ways: commit() renames it over the target, keep()
 * leaves it on disk, or its destructor removes it. The opening mode decides what happens when the
 * path is already taken. The last test covers the wording of errno values, which open() and
 * commit() hand back as errors.
 */
#include "kestrabel/foundation/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "kestrabel/foundation/os_error.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel {
namespace {

namespace fs = std::filesystem;
using Opening = PartFile::Opening;

// The mask drops the file type bits, leaving the permissions. If stat fails, the expectation is
// recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(PartFile, CommitReplacesTheTargetWhole) {
  testing::TempFolder folder;
  const fs::path target = folder.path() / "target.txt";
  std::ofstream(target) << "old";
  // With no umask, no permission bits are taken away behind the test's back, so the 0600 checked
  // below is the mode given to open().
  const mode_t before = ::umask(0);
  {
    auto part = PartFile::open(folder.path() / ".target.part", Opening::fresh, 0600);
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->write("new "));
    // Offset 4 is just past the four bytes of "new ", so the two writes join up as "new text".
    ASSERT_TRUE(part->write_at("text", 4));
    EXPECT_EQ(testing::read_file(target), "old");  // the target is untouched until the rename
    ASSERT_TRUE(part->commit(target));
  }
  ::umask(before);
  EXPECT_EQ(testing::read_file(target), "new text");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(folder.path() / ".target.part"));
}

TEST(PartFile, WhatIsNotCommittedOrKeptGoes) {
  testing::TempFolder folder;
  const fs::path path = folder.path() / "x.part";
  { ASSERT_TRUE(PartFile::open(path, Opening::replace, 0644)); }
  EXPECT_FALSE(fs::exists(path));

  {
    auto part = PartFile::open(path, Opening::resume, 0600);
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->write("half"));
    ASSERT_TRUE(part->flush());
    // After flush() the descriptor is gone, yet keep() still works on the part.
    EXPECT_EQ(part->fd(), -1);
    part->keep();
  }
  EXPECT_EQ(testing::read_file(path), "half");
  {
    // Resuming keeps the bytes; replacing empties the file.
    auto resumed = PartFile::open(path, Opening::resume, 0600);
    ASSERT_TRUE(resumed);
    ASSERT_TRUE(resumed->write_at("!", 4));
    resumed->keep();
  }
  EXPECT_EQ(testing::read_file(path), "half!");

  // A failed rename removes the part and leaves the target alone.
  auto part = PartFile::open(folder.path() / "y.part", Opening::replace, 0644);
  ASSERT_TRUE(part);
  auto committed = part->commit(folder.path() / "missing" / "target");
  ASSERT_FALSE(committed);
  // The folder "missing" was never made, so the rename has nowhere to go.
  EXPECT_EQ(committed.error(), ENOENT);
  EXPECT_FALSE(fs::exists(folder.path() / "y.part"));
}

TEST(PartFile, FreshAndResumeRefuseWhatIsThere) {
  testing::TempFolder folder;
  const fs::path path = folder.path() / "taken";
  std::ofstream(path) << "mine";
  const fs::path link = folder.path() / "link";
  fs::create_symlink(path, link);

  auto fresh = PartFile::open(path, Opening::fresh, 0600);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error(), EEXIST);
  EXPECT_EQ(testing::read_file(path), "mine");  // a refused open removes nothing
  // The link leads to an ordinary file, but resuming does not follow it: the error is ELOOP, and
  // the link stays.
  auto through_link = PartFile::open(link, Opening::resume, 0600);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), ELOOP);
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(OsError, WordsTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_sentence(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace kestrabel
