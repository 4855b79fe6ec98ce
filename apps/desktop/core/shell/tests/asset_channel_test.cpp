/*
 * Pins down how asset addresses map to file paths, which files may be served, how a Range header
 * is read, and how file types and page addresses are recognised. The first three tests run tables
 * of cases. The one on refused files works in a temporary folder with a real file and a symbolic
 * link, while the others check strings alone.
 */
#include "kestrabel/shell/asset_channel.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::shell {
namespace {

namespace fs = std::filesystem;

// Escapes count in their decoded form, so %2E%2E is refused just like a plain "..". An encoded
// zero byte, a broken escape and a relative path give no path.
TEST(AssetChannel, DecodesAbsolutePathsOnly) {
  struct Case {
    std::string url_path;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"/home/ann/a%20b.png", fs::path("/home/ann/a b.png")},
      {"/%2Fhome%2Fann%2Fx.wav", fs::path("/home/ann/x.wav")},
      {"/home/ann/%C3%A9.jpg", fs::path("/home/ann/\xC3\xA9.jpg")},
      {"/home/../etc/passwd", std::nullopt},
      {"/home/ann/%2E%2E/x", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"relative", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_path_of(c.url_path), c.want) << c.url_path;
  const fs::path odd = "/tmp/a b/#?%.png";
  const std::string url = asset_url(odd);
  EXPECT_EQ(url.substr(0, 28), "kestrabel-asset://localhost/");
  // Offset 27 is the slash that ends the 28-character prefix, so the remainder is the URL path
  // that asset_path_of expects.
  EXPECT_EQ(asset_path_of(url.substr(27)), odd);
}

TEST(AssetChannel, RefusesOnlyTheJsonFilesDirectlyInTheApplicationDataFolder) {
  testing::TempFolder tmp;
  const fs::path data = tmp.path() / "com.kestrabel.desktop";
  fs::create_directories(data / "exports");
  std::ofstream(data / "instance.json") << "{}";
  // The link sits outside the data folder but points into it, so the refusal below depends on
  // resolving the link.
  fs::create_symlink(data / "instance.json", tmp.path() / "link.json");
  struct Case {
    fs::path path;
    bool allowed;
  };
  // updates.json and SEATS.JSON are not created here, so a refusal must not depend on the file
  // existing, nor on the case of the extension. The exports subfolder may serve JSON.
  const Case cases[] = {
      {data / "instance.json", false},
      {data / "updates.json", false},
      {data / "SEATS.JSON", false},
      {data / "exports" / ".." / "instance.json", false},
      {tmp.path() / "link.json", false},
      {data / "exports" / "report.json", true},
      {data / "workspace.kesta", true},
      {tmp.path() / "picture.png", true},
      {tmp.path() / "other.json", true},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_allowed(c.path, data), c.allowed) << c.path;
  // A trailing slash on the folder must not change the outcome.
  EXPECT_FALSE(asset_allowed(data / "instance.json", tmp.path() / "com.kestrabel.desktop/"));
}

TEST(AssetChannel, ReadsOneByteRange) {
  using K = ByteRange::Kind;
  struct Case {
    std::optional<std::string> header;
    ByteRange want;
  };
  // The size is 1000, so the last byte is 999. A suffix of 100 starts at 1000 - 100 = 900, and
  // ends or suffixes beyond the size are clamped. Malformed, reversed or multiple ranges fall back
  // to the whole file, while a start at the size or an empty suffix is unsatisfiable.
  const Case cases[] = {
      {std::nullopt, {K::whole}},
      {"bytes=0-", {K::partial, 0, 999}},
      {"bytes=100-199", {K::partial, 100, 199}},
      {"bytes=900-5000", {K::partial, 900, 999}},
      {"bytes=-100", {K::partial, 900, 999}},
      {"bytes=-5000", {K::partial, 0, 999}},
      {"bytes=1000-", {K::unsatisfiable}},
      {"bytes=-0", {K::unsatisfiable}},
      {"bytes=5-1", {K::whole}},
      {"bytes=0-1,5-6", {K::whole}},
      {"items=0-1", {K::whole}},
      {"bytes=x-", {K::whole}},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> header =
        c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(parse_byte_range(header, 1000), c.want) << c.header.value_or("(none)");
  }
}

TEST(AssetChannel, NamesTypesAndThePageAddress) {
  EXPECT_EQ(mime_type_of("/a/B.WAV"), "audio/wav");
  EXPECT_EQ(mime_type_of("/a/index.html"), "text/html");
  EXPECT_EQ(mime_type_of("/a/blob"), "application/octet-stream");
  EXPECT_TRUE(is_page_address("kestrabel://localhost/index.html"));
  // The host must match in full; one that only begins with localhost is refused.
  EXPECT_FALSE(is_page_address("kestrabel://localhost.evil/index.html"));
  EXPECT_FALSE(is_page_address("https://example.com/"));
  EXPECT_FALSE(is_page_address("file:///etc/passwd"));
  const std::string csp = content_security_policy();
  // The semicolon in the search text closes the directive, so adding another source after 'self'
  // would fail here.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data: kestrabel-asset:;"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace kestrabel::shell
