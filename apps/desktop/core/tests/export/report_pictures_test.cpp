// The report's pictures with the real reader and codecs: kept, fitted,
// converted and refused, and the budget of one document.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kestrabel/core/export/report_pictures.hpp"
#include "kestrabel/export/html.hpp"
#include "kestrabel/ingest/pictures/pictures.hpp"

namespace kestrabel::core::exports {
namespace {

namespace fs = std::filesystem;
using exporting::PictureRefusal;
using exporting::Pixels;
using exporting::PreparedPicture;

// A picture with some detail, so encoders cannot shrink it to nothing.
Pixels pattern(std::uint32_t w, std::uint32_t h) {
  // Three bytes a pixel. The width is widened to size_t first so that the product is not computed
  // in 32 bits.
  Pixels p{w, h, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  // A fixed seed makes the same pixels on every run, so the encoded sizes compared in the tests do
  // not vary.
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < p.data.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // i / 3 % w is the pixel's column, a smooth ramp; mixing in the top byte of the seed adds the
    // noise that keeps the encoded file large.
    p.data[i] = static_cast<std::uint8_t>((i / 3 % w) ^ (seed >> 24));
  }
  return p;
}

std::vector<std::uint8_t> bmp(std::uint32_t w, std::uint32_t h) {
  // BMP rows are padded to a multiple of four bytes: a width of 1 needs 3 bytes and takes 4, while
  // 100 needs 300 and takes 300.
  const std::uint32_t row = (w * 3 + 3) / 4 * 4;
  // The pixels follow a 14-byte file header and a 40-byte information header, which is why 54 is
  // also written as the pixel offset.
  const std::uint32_t size = 54 + row * h;
  std::vector<std::uint8_t> b(size, 0x80);
  // Writes the lowest n bytes of v, least significant first, as BMP stores its numbers.
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, size, 4);
  put(6, 0, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  put(22, h, 4);
  put(26, 1, 2);
  // 24 bits a pixel and, in the next field, no compression: the pixels can follow directly, with
  // no colour table.
  put(28, 24, 2);
  put(30, 0, 4);
  put(34, row * h, 4);
  put(38, 2835, 4);
  put(42, 2835, 4);
  put(46, 0, 4);
  put(50, 0, 4);
  return b;
}

class ReportPicturesTest : public ::testing::Test {
 protected:
  ReportPictureCodec codec;
  std::vector<std::uint8_t> jpeg(std::uint32_t w, std::uint32_t h, int quality = 95) {
    // The encoder's result is dereferenced unchecked, so sizes and qualities passed here must be
    // ones it can encode.
    return *codec.encode_jpeg(pattern(w, h), quality);
  }
};

TEST_F(ReportPicturesTest, KeptFittedConvertedAndRefused) {
  const auto small = jpeg(700, 900);
  auto kept = exporting::prepare_report_picture(codec, small, 921);
  ASSERT_TRUE(std::holds_alternative<PreparedPicture>(kept));
  // A picture that already fits is passed on byte for byte and is not encoded again, so it loses
  // no quality.
  EXPECT_EQ(std::get<PreparedPicture>(kept).bytes, small);

  const auto wide = jpeg(920, 600, 100);
  auto fitted = exporting::prepare_report_picture(codec, wide, 921);
  ASSERT_TRUE(std::holds_alternative<PreparedPicture>(fitted));
  const auto& f = std::get<PreparedPicture>(fitted);
  EXPECT_EQ(f.mime, "image/jpeg");
  // The width comes down from 920 to 732 and the height follows in proportion: 600 * 732 / 920 is
  // about 477.4, kept as 477.
  EXPECT_EQ(f.width, 732u);
  EXPECT_EQ(f.height, 477u);
  EXPECT_LT(f.bytes.size(), wide.size());

  auto big = exporting::prepare_report_picture(codec, bmp(5000, 5000), 921);
  ASSERT_TRUE(std::holds_alternative<PreparedPicture>(big));
  // A BMP is not embedded as it is but converted to PNG, and this one is also scaled down from
  // 5000 pixels a side.
  EXPECT_EQ(std::get<PreparedPicture>(big).mime, "image/png");
  EXPECT_EQ(std::get<PreparedPicture>(big).width, 732u);
  EXPECT_EQ(std::get<PreparedPicture>(big).height, 732u);
  auto tiny = exporting::prepare_report_picture(codec, bmp(100, 100), 921);
  // Converting never enlarges: a picture smaller than the target keeps its 100 pixels.
  EXPECT_EQ(std::get<PreparedPicture>(tiny).width, 100u);

  // Only the start of an ftyp box with the brand "heic" and no image data, so the format has to be
  // recognised from these bytes alone to be named in the refusal.
  std::vector<std::uint8_t> heic = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0};
  auto refused = exporting::prepare_report_picture(codec, heic, 921);
  ASSERT_TRUE(std::holds_alternative<PictureRefusal>(refused));
  EXPECT_EQ(exporting::picture_html(false, 0, {std::get<PictureRefusal>(refused), "image"}),
            "<p class=\"absent\">Picture not shown: HEIC is not a format this report can read. A JPEG or PNG copy "
            "would be.</p>");
  const std::string text = "not a picture at all";
  auto unreadable = exporting::prepare_report_picture(
      codec, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 921);
  // Bytes of no known format get a different kind of refusal from a format that is recognised but
  // not supported.
  EXPECT_EQ(std::get<PictureRefusal>(unreadable).kind, PictureRefusal::Kind::unreadable);
}

// Ten primary photographs of 2 MiB of base64 each: eight fit the budget.
TEST_F(ReportPicturesTest, TheBudgetHoldsEightPhotographsOfTwoMebibytes) {
  const fs::path folder = fs::temp_directory_path() / ("kestrabel-pictures-" + std::to_string(getpid()));
  fs::create_directories(folder);
  auto photo = jpeg(400, 300);
  // 1572864 bytes become 1572864 * 4 / 3 = 2097152 characters in base64. Eight of them come to
  // exactly 16 MiB, so the budget may be filled to the brim.
  photo.resize(1572864, 0);  // 2 MiB once in base64; decoders stop at the end marker
  exporting::ReportInput input;
  for (int i = 0; i < 10; ++i) {
    const fs::path path = folder / ("p" + std::to_string(i) + ".jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(photo.data()),
                                                static_cast<std::streamsize>(photo.size()));
    store::Candidate c;
    c.id = "c" + std::to_string(i);
    c.title = "C" + std::to_string(i);
    c.media.push_back({"m", path.string(), std::nullopt, records::MediaKind::Image, records::MediaRole::Primary,
                       std::nullopt, false, std::nullopt, std::nullopt});
    input.candidates.push_back(c);
  }
  // A pipe as a picture is unreadable, never waited on.
  const fs::path pipe = folder / "pipe.jpg";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  store::Candidate piped;
  piped.id = "a-pipe";
  piped.title = "Pipe";
  piped.media.push_back({"m", pipe.string(), std::nullopt, records::MediaKind::Image, records::MediaRole::Primary,
                         std::nullopt, false, std::nullopt, std::nullopt});
  // Placed first so that the pipe is met before the photographs. Its refusal must use none of the
  // budget, or fewer than eight would fit after it.
  input.candidates.insert(input.candidates.begin(), piped);
  input.format = exporting::ReportFormat::pdf;
  // The input holds only a pointer, so the codec has to outlive the call to html_report.
  input.codec = &codec;
  const std::string html = exporting::html_report(input);
  std::size_t embedded = 0;
  for (auto at = html.find("src=\"data:image/jpeg;base64,"); at != std::string::npos;
       at = html.find("src=\"data:image/jpeg;base64,", at + 1)) {
    ++embedded;
  }
  EXPECT_EQ(embedded, 8u);
  std::size_t budget = 0;
  const std::string refusal = "Picture not shown: this report carries at most 16MB of pictures and had reached it.";
  for (auto at = html.find(refusal); at != std::string::npos; at = html.find(refusal, at + 1)) ++budget;
  // The ninth and tenth photographs. They are refused with a message in the report, and the report
  // as a whole still succeeds.
  EXPECT_EQ(budget, 2u);
  EXPECT_NE(html.find("Picture not shown: the file could not be read from the disk."), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kestrabel::core::exports
