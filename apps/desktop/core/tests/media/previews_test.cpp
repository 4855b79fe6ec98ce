/*
 * Checks what derive_previews does for camera raw pictures and how a decision view reports media
 * files it finds on disk. Rows go straight into media_items, so a test can combine path, checksum,
 * kind and stored missing flag freely, and the two commands then run against that database and a
 * temporary folder. Preview files are placed by hand, named after a checksum, because deriving
 * itself leaves the folder empty here.
 */
#include "kestrabel/core/media/previews.hpp"

#include <fstream>

#include "core_fixture.hpp"

namespace kestrabel::core::testing {
namespace {

namespace fs = std::filesystem;

class PreviewsTest : public CoreTest {
 protected:
  // One media item row; `checksum` "NULL" or a quoted SQL text.
  void media(const std::string& candidate, const std::string& id, const std::string& path,
             const std::string& checksum, const std::string& kind, int position, int stored_missing = 0) {
    // The texts are joined into the SQL unescaped, so ids and paths must not hold an apostrophe.
    exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, missing, position, created_at) "
         "VALUES ('" + id + "', '" + candidate + "', '" + path + "', " + checksum + ", '" + kind + "', 'PRIMARY', " +
         std::to_string(stored_missing) + ", " + std::to_string(position) + ", 1)");
  }
  // The media objects of the decision's first candidate in a fresh view.
  std::vector<json::Value> items(const std::string& decision) {
    json::Value view = ok("decision_view", R"({"decision":")" + decision + R"("})");
    // Only the first candidate is looked at, so a test keeps a decision's media under one
    // candidate. The items are returned by value and outlive the local view.
    return view.find("candidates")->as_array()[0].find("media")->as_array();
  }
  json::Value derive(const std::string& decision) {
    return ok("derive_previews", R"({"decision":")" + decision + R"("})");
  }
  static void write(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }
};

TEST_F(PreviewsTest, DerivingMakesTheFolderOnlyForCameraRawPicturesAndWritesNothing) {
  std::string plain = decision("Plain");
  std::string a = candidate(plain, "A");
  media(a, "m1", "/p/photo.jpg", "'abc'", "IMAGE", 0);
  media(a, "m2", "/p/IMG_1.CR3", "NULL", "IMAGE", 1);  // raw, but no checksum
  media(a, "m3", "/p/IMG_2.CR3", "'abc'", "OTHER", 2);  // raw, but not a picture
  EXPECT_EQ(derive(plain).as_unsigned(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "previews"));

  std::string raw = decision("Raw");
  // This row meets all three conditions that m1 to m3 each miss one of: raw extension, checksum
  // and IMAGE kind.
  media(candidate(raw, "B"), "m4", "/p/IMG_3.CR3", "'abc'", "IMAGE", 0);
  EXPECT_EQ(derive(raw).as_unsigned(), 0u);
  EXPECT_TRUE(fs::is_directory(folder_ / "previews"));
  EXPECT_TRUE(fs::is_empty(folder_ / "previews"));
  EXPECT_EQ(derive(raw).as_unsigned(), 0u);  // the folder exists already
}

TEST_F(PreviewsTest, APlacedPreviewShowsForEveryRawPictureWithItsChecksum) {
  std::string first = decision("First");
  std::string a = candidate(first, "A");
  media(a, "m1", "/p/IMG_1.CR3", "'abc'", "IMAGE", 0);
  media(a, "m2", "/p/IMG_2.CR3", "NULL", "IMAGE", 1);
  media(a, "m3", "/p/IMG_3.CR3", "'abc'", "OTHER", 2);
  media(a, "m4", "/p/IMG_4.jpg", "'abc'", "IMAGE", 3);
  media(a, "m5", "/p/IMG_5.nef", "'def'", "IMAGE", 4);
  std::string second = decision("Second");
  media(candidate(second, "B"), "m6", "/q/copy.cr3", "'abc'", "IMAGE", 0);
  for (const auto& item : items(first)) EXPECT_TRUE(item.find("preview")->is_null());

  // Called for the folder it makes: an ofstream creates no directories, so the write below would
  // leave no file without it.
  derive(first);
  write(folder_ / "previews" / "abc.jpg", "jpeg");
  const std::string preview = (folder_ / "previews" / "abc.jpg").string();
  const auto media_first = items(first);
  ASSERT_EQ(media_first.size(), 5u);
  EXPECT_EQ(media_first[0].find("preview")->as_string(), preview);
  // In order: no checksum, not a picture, not raw, and a raw picture whose checksum def has no
  // file placed.
  for (std::size_t i : {1u, 2u, 3u, 4u}) EXPECT_TRUE(media_first[i].find("preview")->is_null()) << i;
  // Another decision, another path and a lower-case extension still give the same preview, since
  // the file is found by checksum.
  EXPECT_EQ(items(second)[0].find("preview")->as_string(), preview);
}

TEST_F(PreviewsTest, PresenceAndSizeComeFromTheDiskAtEachView) {
  std::string d = decision();
  std::string a = candidate(d, "A");
  const fs::path file = folder_ / "song.mp3";
  write(file, "12345");
  fs::create_directory(folder_ / "album");
  fs::create_symlink(file, folder_ / "link.mp3");
  fs::create_symlink(folder_ / "gone.mp3", folder_ / "dangling.mp3");
  fs::create_symlink(folder_ / "album", folder_ / "album-link");
  struct Case {
    std::string path;
    int stored_missing;
    std::optional<std::uint64_t> size;  // none: missing
  };
  // Row i becomes the item at position i, so the answers can be compared by index. Links are
  // followed to their target, and a folder, linked or not, counts as missing.
  const std::vector<Case> cases = {
      {file.string(), 1, 5},  // stored as missing, but there now
      {(folder_ / "empty.txt").string(), 0, 0},
      {(folder_ / "link.mp3").string(), 0, 5},
      {(folder_ / "album").string(), 0, std::nullopt},
      {(folder_ / "album-link").string(), 0, std::nullopt},
      {(folder_ / "dangling.mp3").string(), 0, std::nullopt},
      {"/no/such/file.mp3", 0, std::nullopt},
  };
  write(folder_ / "empty.txt", "");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    media(a, "m" + std::to_string(i), cases[i].path, "NULL", "AUDIO", static_cast<int>(i), cases[i].stored_missing);
  }
  auto check = [&](const std::vector<json::Value>& got) {
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The optional is tested for having a value, not for being nonzero: the empty file has size
      // 0 and is present.
      EXPECT_EQ(got[i].find("missing")->as_bool(), !cases[i].size) << cases[i].path;
      if (cases[i].size) {
        EXPECT_EQ(got[i].find("size_bytes")->as_unsigned(), *cases[i].size) << cases[i].path;
      } else {
        EXPECT_TRUE(got[i].find("size_bytes")->is_null()) << cases[i].path;
      }
    }
  };
  check(items(d));

  fs::remove(file);
  auto gone = items(d);
  // Items 0 and 2 are the song and the link to it, so removing one file takes both away.
  for (std::size_t i : {0u, 2u}) {
    EXPECT_TRUE(gone[i].find("missing")->as_bool());
    EXPECT_TRUE(gone[i].find("size_bytes")->is_null());
  }
  write(file, "12345");
  check(items(d));
}

}  // namespace
}  // namespace kestrabel::core::testing
