/*
 * Builds small PDFs in memory and reads them with a scripted engine in place of the real models.
 * picture_pdf turns a list of page descriptions into a file, and scripted hands out a Recogniser
 * together with the engine inside it, so that a test can both set the answers and look at the
 * pictures that arrived. Most tests go through read_pdf and compare text, regions, kept images and
 * the note; the last calls recognise_pdf_pages on a document that already has text.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/pdf/pdf.hpp"
#include "pdf_files.hpp"
#include "picture_files.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using ::testing::HasSubstr;
using namespace kestrabel::ingest::testing;

// The box is the same for every line, since these tests look at text, confidence and page rather
// than layout.
OcrLine line_of(const std::string& text, float confidence) {
  return OcrLine{{{2, 2}, {40, 2}, {40, 12}, {2, 12}}, text, confidence};
}

// Answers each call with the next scripted list of lines (the last one
// again when the script runs out) and keeps the pictures it was given.
class ScriptedEngine : public OcrPipeline {
 public:
  explicit ScriptedEngine(std::vector<std::vector<OcrLine>> answers) : answers_(std::move(answers)) {}
  // The picture is stored first, so the count is at least 1 when the index is taken: with two
  // answers, calls one, two and three get index 0, 1 and 1. The script must hold at least one
  // list, because with none the subtraction would wrap.
  Result<std::vector<OcrLine>> recognise(const RgbPicture& picture) const override {
    // Storing the picture and reading the count happen under one lock, so two calls at the same
    // time can't take the same turn.
    std::lock_guard lock(mutex_);
    seen_.push_back(picture);
    return answers_[std::min(seen_.size(), answers_.size()) - 1];
  }
  // Returns a copy, which the caller can read without holding the lock.
  std::vector<RgbPicture> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::vector<std::vector<OcrLine>> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<RgbPicture> seen_;
};

// Both members refer to one engine. The typed pointer is kept so that seen() can be called after
// the recogniser has been used.
struct Scripted {
  std::shared_ptr<ScriptedEngine> engine;
  Recogniser recogniser;
};
Scripted scripted(std::vector<std::vector<OcrLine>> answers) {
  auto engine = std::make_shared<ScriptedEngine>(std::move(answers));
  return {engine, Recogniser{engine, ""}};
}

// One picture per page: its dictionary entries apart from the common ones
// and its stored data; an empty dictionary leaves the page without one.
struct ScannedPage {
  std::string dict;
  std::string data;
  // 612 by 792 points, which is US Letter.
  std::string media_box = "[0 0 612 792]";
};

std::string picture_pdf(const std::vector<ScannedPage>& pages) {
  return pdf_with_pages([&](PdfWriter& pdf) {
    std::vector<PageParts> parts;
    for (const auto& page : pages) {
      // A page without a picture is still added, so the pages after it keep their numbers.
      PageParts this_page{"", "", page.media_box};
      if (!page.dict.empty()) {
        int image = pdf.add_stream("/Type /XObject /Subtype /Image " + page.dict, page.data);
        this_page.resources = "/XObject << /Im1 " + std::to_string(image) + " 0 R >>";
        // The matrix stretches the picture's unit square over the whole default page.
        this_page.content = "q 612 0 0 792 0 0 cm /Im1 Do Q";
      }
      parts.push_back(this_page);
    }
    return parts;
  });
}

// One byte per pixel, so the data that goes with it must be width * height bytes long.
std::string gray(int width, int height) {
  return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ColorSpace /DeviceGray /BitsPerComponent 8";
}

// Each file holds one unusable picture or none, and the empty pages in front check that the number
// in the sentence is the page's real position. Those pages add sentences of their own, so the note
// is searched for the expected one rather than compared whole.
TEST(PdfScannedPages, PagesThatCannotGiveAPictureSaySoExactly) {
  struct Case {
    std::vector<ScannedPage> pages;
    std::string sentence;
  };
  // The counts follow from the dictionaries: 20000 * 20000 is 400 million pixels, refused on the
  // stated size with a single byte of data. 16 bytes for 2 by 2 pixels make 4 channels. A one-bit
  // row of 16 pixels takes 2 bytes, so two rows need 4 and "abc" is one short.
  const std::vector<Case> cases = {
      {{{}, {}, {"/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", "xx"}},
       "page 3 is stored as JBIG2Decode, which this cannot open. Re-export the PDF, or export the page as a "
       "picture and drop that in instead."},
      {{{gray(20000, 20000), "x"}},
       "page 1 says it is 20000 by 20000 pixels, which is 400 megapixels and more than this will build as one "
       "picture, so it has been left unread. Export the page as a picture and drop that in instead."},
      {{{"/Width 2 /Height 2 /BitsPerComponent 8", std::string(16, 'x')}},
       "page 1 has 4 colour channels a page, which this does not read"},
      {{{}, {"/Width 16 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1", "abc"}}, "page 2 is truncated"},
      {{{"/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 8", "abcd"}},
       "page 1 is stored against a colour palette, which this cannot open. Re-export the PDF, or export the "
       "page as a picture and drop that in instead."},
      {{{"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 16", "abcdefgh"}},
       "page 1 is 16 bits a channel, which this does not read"},
      {{{"/Width 0 /Height 2 /BitsPerComponent 8", "ab"}}, "page 1 has no size on it"},
      {{{}}, "page 1 has no images on it, so there is nothing to recognise"},
      // Filters the reader leaves packed must not be taken for pixels.
      {{{"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /SomeCodec", "abcd"}},
       "page 1 could not be decompressed: its filters are not ones this can unpack"},
  };
  TempFolder folder;
  // A confident answer is ready on purpose: if a bad page did reach the engine, "never" would turn
  // up in the text.
  auto fake = scripted({{line_of("never", 0.99f)}});
  for (const auto& c : cases) {
    auto path = folder.write("scan.pdf", picture_pdf(c.pages));
    auto document = read_pdf(path, fake.recogniser);
    ASSERT_TRUE(document.note) << c.sentence;
    EXPECT_THAT(*document.note, HasSubstr(c.sentence));
    EXPECT_TRUE(document.text.empty()) << c.sentence;
  }
  EXPECT_TRUE(fake.engine->seen().empty());
}

TEST(PdfScannedPages, OneBitPicturesInvertWithDecode) {
  struct Case {
    const char* decode;
    int pixel;
  };
  // A row of 64 one-bit pixels is 8 bytes, and 0xFF sets every sample to 1. In DeviceGray that is
  // white, 255; a Decode of [1 0] swaps the ends and makes it black.
  for (const auto& c : {Case{"", 255}, Case{"/Decode [1 0]", 0}}) {
    TempFolder folder;
    auto fake = scripted({{line_of("bits", 0.95f)}});
    auto path = folder.write(
        "bits.pdf",
        picture_pdf({{std::string("/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 1 ") + c.decode,
                      std::string(8 * 64, '\xFF')}}));
    auto document = read_pdf(path, fake.recogniser);
    auto seen = fake.engine->seen();
    ASSERT_EQ(seen.size(), 1u) << c.decode;
    ASSERT_FALSE(seen[0].pixels.empty());
    EXPECT_NEAR(seen[0].pixels[0], c.pixel, 2) << c.decode;
    EXPECT_NEAR(seen[0].pixels[seen[0].pixels.size() / 2], c.pixel, 2) << c.decode;
    EXPECT_EQ(document.text, "bits\n");
  }
}

TEST(PdfScannedPages, ARecognisedSecondPageStandsAfterOneFormFeed) {
  TempFolder folder;
  auto fake = scripted({{line_of("second page", 0.95f)}});
  auto path = folder.write("two.pdf", picture_pdf({{}, {gray(64, 64), std::string(64 * 64, '\x80')}}));
  auto document = read_pdf(path, fake.recogniser);
  // The empty first page adds nothing but the form feed that ends it, so the recognised text
  // starts at byte 1.
  EXPECT_EQ(document.text, "\fsecond page\n");
  ASSERT_EQ(document.regions.size(), 1u);
  EXPECT_EQ(document.regions[0].page, 2u);
  EXPECT_EQ(document.regions[0].start, 1u);
  // The size comes from the page's MediaBox, not from the 64 by 64 pixels of the picture.
  EXPECT_EQ(document.regions[0].size, (std::array<float, 2>{612, 792}));
  EXPECT_EQ(document.note, "page 1 has no images on it, so there is nothing to recognise");
}

TEST(PdfScannedPages, JpegPagesAreRecognisedAndKept) {
  TempFolder folder;
  // Different answers for the two calls show that the pages are recognised in order.
  auto fake = scripted({{line_of("one", 0.95f)}, {line_of("two", 0.95f)}});
  const std::string jpeg = gray_jpeg(48, 64);
  const std::string dct = "/Width 48 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode";
  auto path = folder.write("jpegs.pdf", picture_pdf({{dct, jpeg}, {dct, jpeg}}));
  auto document = read_pdf(path, fake.recogniser);
  EXPECT_EQ(document.text, "one\n\n\ftwo\n");
  ASSERT_EQ(document.images.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(document.images[i].format, "jpeg");
    EXPECT_EQ(document.images[i].page, i + 1);
    EXPECT_EQ(document.images[i].name, "Im1");
    // The kept image is the stored stream byte for byte, not a picture encoded anew.
    EXPECT_EQ(std::string(document.images[i].bytes.begin(), document.images[i].bytes.end()), jpeg);
  }
  EXPECT_EQ(document.images[0].at, 0u);
  // "one\n" and the blank line take bytes 0 to 4 and the form feed byte 5, so the second image is
  // placed at 6, where its page begins.
  EXPECT_EQ(document.images[1].at, document.text.find('\f') + 1);
  EXPECT_EQ(document.note, std::nullopt);
}

TEST(PdfScannedPages, PagesAfterOneTheTreeCannotGiveKeepTheirNumbers) {
  TempFolder folder;
  // There are only two answers for three pages: the page that can't be found must not use one up,
  // or "three" would land in the wrong place.
  auto fake = scripted({{line_of("one", 0.95f)}, {line_of("three", 0.95f)}});
  const std::string jpeg = gray_jpeg(48, 64);
  const std::string dct = "/Width 48 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode";
  std::string pdf = pdf_with_pages([&](PdfWriter& writer) {
    std::vector<PageParts> parts;
    for (int n = 0; n < 3; ++n) {
      int image = writer.add_stream("/Type /XObject /Subtype /Image " + dct, jpeg);
      PageParts page{"q 612 0 0 792 0 0 cm /Im1 Do Q", "/XObject << /Im1 " + std::to_string(image) + " 0 R >>"};
      // Counting from 0, this is page 2.
      page.missing = n == 1;
      parts.push_back(page);
    }
    return parts;
  });
  auto document = read_pdf(folder.write("gap.pdf", pdf), fake.recogniser);
  // The lost page still leaves its form feed. Counting form feeds therefore gives the right page
  // number for "three", which agrees with its region and image.
  EXPECT_EQ(document.text, "one\n\n\f\fthree\n");
  ASSERT_EQ(document.regions.size(), 2u);
  EXPECT_EQ(document.regions[0].page, 1u);
  EXPECT_EQ(document.regions[1].page, 3u);
  ASSERT_EQ(document.images.size(), 2u);
  EXPECT_EQ(document.images[0].page, 1u);
  EXPECT_EQ(document.images[1].page, 3u);
  EXPECT_EQ(document.images[1].at, document.text.rfind('\f') + 1);
  EXPECT_EQ(document.note, "page 2 could not be found in the file, so it has been left out.");
}

TEST(PdfScannedPages, AJpegBehindFlateIsUnwrappedForRecognition) {
  TempFolder folder;
  auto fake = scripted({{line_of("wrapped", 0.95f)}});
  auto path = folder.write(
      "wrapped.pdf",
      picture_pdf({{"/Width 48 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/FlateDecode "
                    "/DCTDecode]",
                    zlib_of(gray_jpeg(48, 64))}}));
  auto document = read_pdf(path, fake.recogniser);
  EXPECT_EQ(document.text, "wrapped\n");
  EXPECT_EQ(document.note, std::nullopt);
  // Filters are undone in the order listed, Flate first and then DCT, and the result reaches the
  // engine as one picture.
  ASSERT_EQ(fake.engine->seen().size(), 1u);
  EXPECT_TRUE(document.images.empty());  // kept pictures are stored bytes, and these are no JPEG
}

// Both pictures have 10000 pixels, 100 * 100 and 200 * 50, so only their order can decide between
// them.
TEST(PdfScannedPages, TheFirstOfTheLargestPicturesIsRecognised) {
  TempFolder folder;
  auto fake = scripted({{line_of("chosen", 0.95f)}});
  std::string pdf = pdf_with_pages([](PdfWriter& writer) {
    int square = writer.add_stream("/Type /XObject /Subtype /Image " + gray(100, 100), std::string(100 * 100, 'a'));
    int wide = writer.add_stream("/Type /XObject /Subtype /Image " + gray(200, 50), std::string(200 * 50, 'b'));
    // The content stream is empty: the pictures are found through the page's resources, without
    // being drawn.
    PageParts page{"", "/XObject << /Im1 " + std::to_string(square) + " 0 R /Im2 " + std::to_string(wide) + " 0 R >>",
                  ""};
    return std::vector<PageParts>{page};
  });
  auto document = read_pdf(folder.write("two-pictures.pdf", pdf), fake.recogniser);
  ASSERT_EQ(document.regions.size(), 1u);
  // Without a MediaBox the size is the chosen picture's own.
  EXPECT_EQ(document.regions[0].size, (std::array<float, 2>{100, 100}));
}

TEST(PdfScannedPages, UnclearPagesAreDropped) {
  TempFolder folder;
  // One hundredth below the limit of 88%.
  auto fake = scripted({{line_of("blurred", 0.87f)}});
  auto path = folder.write("blurred.pdf", picture_pdf({{gray(64, 64), std::string(64 * 64, 'c')}}));
  auto document = read_pdf(path, fake.recogniser);
  EXPECT_EQ(document.text, "");
  EXPECT_TRUE(document.regions.empty());
  EXPECT_EQ(document.note,
            "page 1 came out too unclear to trust: the reader was 87% sure of it and will not report below 88%. "
            "A misread price looks exactly like a price, so nothing has been taken from it.");
}

TEST(PdfScannedPages, ARecogniserFailureBecomesTheNoteAndKeepsTheText) {
  TempFolder folder;
  auto path = folder.write("scan.pdf", picture_pdf({{gray(64, 64), std::string(64 * 64, 'c')}}));
  const std::string failure =
      "character recognition is part of this installation and 3 of it files are missing: "
      "pp-ocrv5_mobile_det.onnx, pp-ocrv5_mobile_rec.onnx, ppocrv5_dict.txt.";
  DocumentText document;
  // The text is 10 bytes with its newline, which is the span of the region added next.
  document.text = "thin text\n";
  document.regions.push_back(RecognisedRegion{std::nullopt, 0, 10, 1, std::nullopt, std::nullopt});
  // The document is changed in place. With no pipeline to run, only the note is set, and text
  // gathered earlier survives the failure.
  recognise_pdf_pages(path, document, Recogniser{nullptr, failure});
  EXPECT_EQ(document.note, failure);
  EXPECT_EQ(document.text, "thin text\n");
  EXPECT_EQ(document.regions.size(), 1u);
}

}  // namespace
}  // namespace kestrabel::ingest
