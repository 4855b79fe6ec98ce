/*
 * Pins how names inside an archive are made, in three layers. Single segments are cleaned of
 * characters that cannot stand in a name, whole entry names are kept distinct through a set that
 * the caller passes to each call, and a list of full paths becomes relative names in the same
 * order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kestrabel/export/entry_names.hpp"

namespace kestrabel::exporting {
namespace {

using Names = std::vector<std::string>;

TEST(ArchiveEntryName, SafeSegments) {
  EXPECT_EQ(archive_entry_name("Hotel: Alpha / Beta"), "Hotel- Alpha - Beta");
  EXPECT_EQ(archive_entry_name(" ... "), "untitled");
  // Backslashes turn into dashes, giving "..-..-x", and then the leading dots go, which leaves
  // "-..-x".
  EXPECT_EQ(archive_entry_name("..\\..\\x"), "-..-x");
  EXPECT_EQ(archive_entry_name("a\tb\x7f"), "a b");
  EXPECT_EQ(archive_entry_name(std::string(90, 'z')), std::string(80, 'z'));
  EXPECT_EQ(safe_file_name("..\\x.JPG"), "-x.JPG");
  EXPECT_EQ(safe_file_name(".."), "untitled");
  EXPECT_EQ(safe_file_name(".profile"), "profile");
}

TEST(UniqueEntryName, NumbersBeforeTheExtension) {
  std::set<std::string> used;
  EXPECT_EQ(unique_entry_name(used, "Sources/Report.pdf"), "Sources/Report.pdf");
  // The clash with Report.pdf is found without regard to case, but the new entry keeps its own
  // spelling. The number goes before the extension.
  EXPECT_EQ(unique_entry_name(used, "Sources/report.pdf"), "Sources/report 2.pdf");
  EXPECT_EQ(unique_entry_name(used, "Sources/README"), "Sources/README");
  EXPECT_EQ(unique_entry_name(used, "Sources/README"), "Sources/README 2");
  // A leading dot does not begin an extension, so the repeat is numbered at the end, not before
  // ".profile".
  EXPECT_EQ(unique_entry_name(used, "Sources/.profile"), "Sources/.profile");
  EXPECT_EQ(unique_entry_name(used, "Sources/.profile"), "Sources/.profile 2");
}

TEST(RelativeLayout, CommonFolderHomeFolderAndPerFolderNaming) {
  struct Case {
    Names paths;
    std::string home;
    Names names;
  };
  // The folder that all paths share is dropped. Two folders under Users keep their own names, with
  // or without a home. Paths on different drives share nothing, so each keeps its nearest folder,
  // a second Photos becomes "Photos 2", and a drive root is called "files". In the last case each
  // ".." turns into a folder named "untitled" instead of climbing out.
  const Case cases[] = {
      {{"D:\\Trip\\a.jpg", "D:\\Trip\\day 2\\b.jpg"}, "", {"a.jpg", "day 2/b.jpg"}},
      {{"C:\\Users\\ann\\Pictures\\a.jpg", "C:\\Users\\ann\\Documents\\b.pdf"},
       "C:\\Users\\ann",
       {"Pictures/a.jpg", "Documents/b.pdf"}},
      {{"C:\\Users\\ann\\a.jpg", "C:\\Users\\bob\\b.jpg"}, "C:\\Users\\ann", {"ann/a.jpg", "bob/b.jpg"}},
      {{"C:\\Users\\ann\\a.jpg", "C:\\Users\\bob\\b.jpg"}, "", {"ann/a.jpg", "bob/b.jpg"}},
      {{"D:\\x\\Photos\\a.jpg", "E:\\y\\Photos\\b.jpg"}, "", {"Photos/a.jpg", "Photos 2/b.jpg"}},
      {{"D:\\a.jpg", "E:\\b.jpg"}, "", {"files/a.jpg", "files 2/b.jpg"}},
      {{"/home/ann/p/a.jpg", "/home/ann/p/sub/..\\..\\b.jpg"}, "/home/ann", {"a.jpg", "sub/untitled/untitled/b.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_layout(c.paths, c.home), c.names) << c.paths[0];
}

}  // namespace
}  // namespace kestrabel::exporting
