/*
 * Checks that picture_size reads width and height from the first bytes of each format, using
 * headers assembled by hand with no picture data behind them, and reports nothing for a cut-off
 * signature or plain text.
 */
#include "kestrabel/ingest/pictures/picture_size.hpp"

#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string le(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// The size field counts its own four bytes and the type as well, so an empty box has size 8.
// Nested calls build the path down to `ispe`.
std::string box(const std::string& type, const std::string& body) {
  return be32(static_cast<std::uint32_t>(body.size() + 8)) + type + body;
}

TEST(PictureSize, HeadersOfEachFormat) {
  testing::TempFolder dir;
  // Some stored numbers differ from the expected ones: the BMP height of -50 means 50 rows
  // top-down, WebP stores each side less one, and JPEG puts the height before the width.
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {"png", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(640) + be32(480) + std::string(5, '\0'), {{640, 480}}},
      {"gif", "GIF89a" + le(320, 2) + le(200, 2), {{320, 200}}},
      {"bmp", "BM" + std::string(12, '\0') + le(40, 4) + le(100, 4) + le(static_cast<std::uint32_t>(-50), 4), {{100, 50}}},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08", 13) + std::string("\x01\xE0\x02\x80", 4) + std::string(12, '\0'), {{640, 480}}},
      {"webp", "RIFF" + le(30, 4) + "WEBPVP8X" + le(10, 4) + le(0, 4) + le(799, 3) + le(599, 3), {{800, 600}}},
      {"tiff", std::string("II*\0", 4) + le(8, 4) + le(2, 2) + le(256, 2) + le(3, 2) + le(1, 4) + le(1024, 4) + le(257, 2) + le(4, 2) + le(1, 4) + le(768, 4), {{1024, 768}}},
      {"heif", box("ftyp", "heic" + le(0, 4) + "mif1") +
                   box("meta", std::string(4, '\0') + box("hdlr", std::string(8, 'x')) +
                                   box("iprp", box("ipco", box("ispe", std::string(4, '\0') + be32(4032) + be32(3024))))),
       {{4032, 3024}}},
      {"short", "\x89PN", std::nullopt},
      {"text", "just some text here", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = dir.write(c.name, c.bytes);
    auto file = open_ordinary_file(p);
    // Stops the test here, because the next line dereferences `file`.
    ASSERT_TRUE(file);
    EXPECT_EQ(picture_size(*file), c.size) << c.name;
  }
}

}  // namespace
}  // namespace kestrabel::ingest
