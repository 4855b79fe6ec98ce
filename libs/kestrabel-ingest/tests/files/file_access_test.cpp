/*
 * Checks how a path is opened for reading and how two paths are compared. Opening gives either a
 * readable file or an error with a kind and a text, and the tests pin the exact text. The
 * comparison of paths is fed plain strings and needs no files on disk.
 */
#include "kestrabel/ingest/files/file_access.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

TEST(OpenOrdinaryFile, RefusesWhatIsNotARegularFileAtOnce) {
  TempFolder dir;
  auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto folder = dir.path() / "sub";
  std::filesystem::create_directory(folder);
  for (const auto& p : {fifo, folder, std::filesystem::path("/dev/null")}) {
    auto opened = open_ordinary_file(p);  // a FIFO without a writer must not block
    ASSERT_FALSE(opened) << p;
    EXPECT_EQ(opened.error().text, NOT_ORDINARY_FILE);
  }
}

// A link is judged by what it points to, so one leading to a regular file opens and reads the same
// five bytes.
TEST(OpenOrdinaryFile, OpensAFileAndThroughALink) {
  TempFolder dir;
  auto file = dir.write("a.txt", "hello");
  std::filesystem::create_symlink(file, dir.path() / "link");
  for (const auto& p : {file, dir.path() / "link"}) {
    auto opened = open_ordinary_file(p);
    ASSERT_TRUE(opened) << p;
    std::uint8_t buf[16];
    auto n = opened->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 5u);
  }
}

TEST(OpenOrdinaryFile, MissingFileGivesTheSystemErrorWithItsNumber) {
  auto opened = open_ordinary_file("/nonexistent/kestrabel");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, FileError::Kind::SYSTEM);
  EXPECT_EQ(opened.error().text, "No such file or directory (os error 2)");
}

// Photos2 begins with the letters of Photos but is another component, so a plain prefix test would
// wrongly accept it. A folder counts as inside itself, and a slash at the end of the folder
// changes nothing.
TEST(PathInside, ComparesByComponent) {
  struct Case {
    const char* candidate;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/a/Photos/x.jpg", "/a/Photos", true},
      {"/a/Photos2/x.jpg", "/a/Photos", false},
      {"/a/Photos", "/a/Photos", true},
      {"/a/Photos/x.jpg", "/a/Photos/", true},
      {"/a", "/a/Photos", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_inside(c.candidate, c.folder), c.inside) << c.candidate << " in " << c.folder;
  }
}

}  // namespace
}  // namespace kestrabel::ingest
