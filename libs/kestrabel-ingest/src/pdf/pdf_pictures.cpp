/*
 * Turns the pages of a PDF into recognised text, and separately collects pictures whose stored
 * bytes are already a picture format. Both entry points load the document under the same cap and
 * take their pages from placed_pages, so page numbers are places in the page tree. Recognition
 * makes two passes: choose_picture gives each page either encoded bytes with a page scale or the
 * tail of a sentence saying why it has none, and only after the document is released are the
 * pictures recognised. Form feeds tie text to pages: recognition pads them so that a page's text
 * starts after its place minus one feeds, and collection counts them to find where a picture
 * belongs.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/pdf/pdf.hpp"
#include "kestrabel/ingest/pictures/pictures.hpp"
#include "kestrabel/ingest/text/docx.hpp"
#include "pdf/pdf_objects.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>

namespace kestrabel::ingest {

namespace {

// Tests against this use a strict comparison, so 16384 by 16384, which is exactly this many
// pixels, still passes.
constexpr std::uint64_t kPixelLimit = 268435456;
constexpr std::uint64_t kPictureCap = 134217728;  // 128 MiB
// Bounds on the walk up /Parent, so that a chain of parents that loops still ends. The count
// includes the page itself.
constexpr int kMediaBoxDepth = 8;
constexpr int kParentDepth = 64;

// One page's picture ready for recognition.
struct PagePicture {
  // An encoded file, either the stored JPEG or a PNG made here, copied out so that it outlives the
  // QPDF.
  std::vector<std::uint8_t> bytes;
  std::uint32_t page = 0;
  // Page units per pixel, across and down; recognised rectangles are multiplied by it.
  std::array<float, 2> scale{1, 1};
  // In MediaBox units, or in pixels when the page has no usable box.
  std::array<float, 2> size{0, 0};
};

// Gives the sentence without its "page N" start, which the caller adds. Megapixels are rounded
// down: 20000 by 20000 reads as 400.
std::string too_many_pixels(std::uint64_t width, std::uint64_t height) {
  return "says it is " + std::to_string(width) + " by " + std::to_string(height) + " pixels, which is " +
         std::to_string(width * height / 1000000) +
         " megapixels and more than this will build as one picture, so it has been left unread. Export "
         "the page as a picture and drop that in instead.";
}

std::string without_slash(const std::string& name) { return name.starts_with('/') ? name.substr(1) : name; }

// The page's own resources dictionary, then those of its ancestors.
std::vector<QPDFObjectHandle> page_resources(QPDFObjectHandle page) {
  // Nearest first, and every level is kept rather than only the closest. A page that is its own
  // parent yields the same dictionary 64 times, which changes nothing because largest_image
  // replaces its choice only for a strictly larger area.
  std::vector<QPDFObjectHandle> found;
  auto node = page;
  for (int depth = 0; depth < kParentDepth && node.isDictionary(); ++depth) {
    auto resources = node.getKey("/Resources");
    if (resources.isDictionary()) found.push_back(resources);
    node = node.getKey("/Parent");
  }
  return found;
}

std::optional<long long> integer_key(QPDFObjectHandle dict, const char* key) {
  auto value = dict.getKey(key);
  if (!value.isInteger()) return std::nullopt;
  return value.getIntValue();
}

// Declared sizes come straight from the file, so their product can overflow. It is then pinned to
// the limit with the right sign, and still compares sensibly with the other areas.
long long saturating_area(long long width, long long height) {
  long long area = 0;
  if (__builtin_mul_overflow(width, height, &area)) {
    return (width < 0) != (height < 0) ? std::numeric_limits<long long>::min()
                                        : std::numeric_limits<long long>::max();
  }
  return area;
}

// The first image of the largest declared area among the resources.
std::optional<QPDFObjectHandle> largest_image(const std::vector<QPDFObjectHandle>& resources) {
  std::optional<QPDFObjectHandle> chosen;
  long long best = 0;
  for (auto dict : resources) {
    auto xobjects = dict.getKey("/XObject");
    if (!xobjects.isDictionary()) continue;
    for (auto [key, value] : xobjects.ditems()) {
      if (!value.isStream()) continue;
      auto stream_dict = value.getDict();
      if (!stream_dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
      auto width = integer_key(stream_dict, "/Width");
      auto height = integer_key(stream_dict, "/Height");
      if (!width || !height) continue;
      long long area = saturating_area(*width, *height);
      // The first candidate is taken whatever its area, even zero, so that a page with only a
      // sizeless image is reported as having no size rather than no images. Equal areas keep the
      // earlier one.
      if (!chosen || area > best) {
        chosen = value;
        best = area;
      }
    }
  }
  return chosen;
}

std::uint64_t dimension(QPDFObjectHandle dict, const char* key) {
  auto value = integer_key(dict, key);
  if (!value || *value < 0) return 0;
  // Clamping to 32 bits means the product of two dimensions fits in 64 bits, so the pixel limit
  // can be tested by plain multiplication.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(*value), 4294967295u);
}

double number_or_zero(QPDFObjectHandle value) { return value.isNumber() ? value.getNumericValue() : 0; }

// Scale and size from the first MediaBox on the page or its ancestors.
void place_on_page(QPDFObjectHandle page, std::uint64_t width, std::uint64_t height, PagePicture& picture) {
  // Treats the picture as filling the page. A 1224 by 1584 picture on a [0 0 612 792] box gets
  // scale 0.5 by 0.5 and size 612 by 792. These defaults stand when no usable box is found.
  picture.scale = {1, 1};
  picture.size = {static_cast<float>(width), static_cast<float>(height)};
  auto node = page;
  for (int depth = 0; depth < kMediaBoxDepth && node.isDictionary(); ++depth) {
    auto box = node.getKey("/MediaBox");
    if (!box.isNull()) {
      std::array<double, 4> v{};
      for (int i = 0; i < 4; ++i) v[static_cast<std::size_t>(i)] = box.isArray() ? number_or_zero(box.getArrayItem(i)) : 0;
      // Corners may come in either order, so both extents are made positive. Height needs its own
      // NaN test because NaN passes "not equal to 0", whereas it already fails "greater than 0".
      double w = std::fabs(v[2] - v[0]);
      double h = v[3] - v[1];
      if (w > 0 && h != 0 && !std::isnan(h)) {
        picture.scale = {static_cast<float>(w / static_cast<double>(width)),
                         static_cast<float>(std::fabs(h) / static_cast<double>(std::max<std::uint64_t>(height, 1)))};
        picture.size = {static_cast<float>(w), static_cast<float>(std::fabs(h))};
      }
      // The first box that is present ends the search even when it is unusable; an ancestor's box
      // is not tried instead.
      return;
    }
    node = node.getKey("/Parent");
  }
}

// 1-bit rows of ceil(w / 8) bytes to 8-bit gray; set bits are white unless
// the Decode array inverts them.
std::vector<std::uint8_t> expand_bits(std::span<const std::uint8_t> data, std::uint64_t width,
                                      std::uint64_t height, bool invert) {
  // The caller must have checked that data holds row * height bytes. A width of 10 gives 2 bytes a
  // row, and the last 6 bits are padding that is never read.
  std::uint64_t row = (width + 7) / 8;
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(width * height));
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* source = data.data() + y * row;
    std::uint8_t* target = gray.data() + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit: x = 9 reads byte 1 shifted right by 6.
      bool bit = ((source[x / 8] >> (7 - x % 8)) & 1) != 0;
      target[x] = bit != invert ? 255 : 0;
    }
  }
  return gray;
}

using Choice = std::variant<PagePicture, std::string>;

std::string png_failure(const std::string& description) {
  return "could not be turned back into a picture: " + description;
}

// The picture of one page, or the reason it has none.
Choice choose_picture(QPDFObjectHandle page, std::uint32_t number) {
  std::vector<QPDFObjectHandle> resources;
  try {
    resources = page_resources(page);
  } catch (...) {
    return "has no resources to read: " + pdf::describe_current_exception();
  }
  auto image = largest_image(resources);
  if (!image) return std::string("has no images on it, so there is nothing to recognise");
  auto dict = image->getDict();
  std::uint64_t width = dimension(dict, "/Width");
  std::uint64_t height = dimension(dict, "/Height");
  // Later steps divide by these values, so zero has to be turned away here.
  if (width == 0 || height == 0) return std::string("has no size on it");
  // Refused on the declared size, before any of the stream is unpacked.
  if (width * height > kPixelLimit) return too_many_pixels(width, height);

  PagePicture picture;
  picture.page = number;
  auto filters = pdf::filter_names(*image);
  if (filters && !filters->empty()) {
    // Filters are undone in order, so the last one names the encoding closest to the pixels.
    const std::string last = without_slash(filters->back());
    if (last == "CCITTFaxDecode" || last == "JBIG2Decode" || last == "JPXDecode") {
      return "is stored as " + last +
             ", which this cannot open. Re-export the PDF, or export the page as a picture and drop that "
             "in instead.";
    }
    if (last == "DCTDecode") {
      if (filters->size() == 1) {
        // Raw data has no filters undone, and with DCTDecode alone that is already a JPEG file.
        auto stored = image->getRawStreamData();
        picture.bytes.assign(stored->getBuffer(), stored->getBuffer() + stored->getSize());
      } else {
        // A JPEG behind other filters: unpack those so that the bytes are
        // a JPEG file again.
        auto unpacked = pdf::unpack_all_but_last_filter(*image, kPictureCap);
        if (unpacked.outcome == pdf::UnpackOutcome::OVER_CAP) {
          return "unpacks to more than " + std::to_string(kPictureCap / 1048576) +
                 " MB out of a stream a fraction of that size, which is more than this will hold in memory, "
                 "so it has been left unread. Export the page as a picture and drop that in instead.";
        }
        if (unpacked.outcome == pdf::UnpackOutcome::FAILED) return "could not be decompressed: " + unpacked.error;
        picture.bytes = std::move(unpacked.bytes);
      }
      // The JPEG carries its own size, which need not agree with the dictionary's, so it is held
      // to the same limit.
      if (auto jpeg = picture_size_of_bytes(picture.bytes)) {
        std::uint64_t w = jpeg->first;
        std::uint64_t h = jpeg->second;
        if (w * h > kPixelLimit) return too_many_pixels(w, h);
      }
      place_on_page(page, width, height, picture);
      return picture;
    }
  }

  // Samples here would be palette indices, and reading them as gray levels would give a
  // meaningless picture.
  auto colour_space = dict.getKey("/ColorSpace");
  if (colour_space.isArray() && colour_space.getArrayNItems() > 0 &&
      colour_space.getArrayItem(0).isNameAndEquals("/Indexed")) {
    return std::string(
        "is stored against a colour palette, which this cannot open. Re-export the PDF, or export the page "
        "as a picture and drop that in instead.");
  }

  auto unpacked = pdf::unpack_stream(*image, kPictureCap, true);
  if (unpacked.outcome == pdf::UnpackOutcome::OVER_CAP) {
    return "unpacks to more than " + std::to_string(kPictureCap / 1048576) +
           " MB out of a stream a fraction of that size, which is more than this will hold in memory, so it "
           "has been left unread. Export the page as a picture and drop that in instead.";
  }
  if (unpacked.outcome == pdf::UnpackOutcome::FAILED) return "could not be decompressed: " + unpacked.error;
  // The bytes are still packed in this case and must not be read as pixels. With no filters
  // listed, unfiltered data is the pixels themselves.
  if (!unpacked.filtered && filters && !filters->empty()) {
    return "could not be decompressed: its filters are not ones this can unpack";
  }

  const std::vector<std::uint8_t>& data = unpacked.bytes;
  std::uint64_t n = data.size();
  auto bits = dict.getKey("/BitsPerComponent");
  long long depth = bits.isInteger() ? bits.getIntValue() : 8;
  // A starting value only; both branches that go on replace it.
  Result<std::vector<std::uint8_t>> png = fail("no picture");
  if (depth == 1) {
    std::uint64_t row = (width + 7) / 8;
    // Keeps expand_bits within the data.
    if (n < row * height) return std::string("is truncated");
    auto decode = dict.getKey("/Decode");
    // [1 0] starts above 0.5 and inverts, so set bits turn black; [0 1] or no array leaves them
    // white.
    bool invert = decode.isArray() && decode.getArrayNItems() > 0 && decode.getArrayItem(0).isNumber() &&
                  decode.getArrayItem(0).getNumericValue() > 0.5;
    auto gray = expand_bits(data, width, height, invert);
    png = encode_png(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1, gray);
  } else if (depth == 8) {
    // Channels are worked out from the amount of data, not from the colour space. At 100 by 100,
    // 30000 bytes make 3 channels and 30007 still do, 20000 make 2 and are refused, and 9999 make
    // 0 and are refused too.
    std::uint64_t channels = n / (width * height);
    if (channels != 1 && channels != 3) {
      return "has " + std::to_string(channels) + " colour channels a page, which this does not read";
    }
    // Cuts off bytes left over after the last whole channel.
    std::span<const std::uint8_t> pixels(data.data(), static_cast<std::size_t>(channels * width * height));
    png = encode_png(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                     static_cast<int>(channels), pixels);
  } else {
    return "is " + std::to_string(depth) + " bits a channel, which this does not read";
  }
  if (!png) return png_failure(png.error());
  picture.bytes = std::move(*png);
  place_on_page(page, width, height, picture);
  return picture;
}

// The document's pages with their places in the page tree, without the
// entries of the tree that are no page (the PDF's note names those). The
// tree is read first: listing the pages may rewrite it.
struct PlacedPage {
  QPDFObjectHandle page;
  std::uint32_t place = 0;
};
std::vector<PlacedPage> placed_pages(QPDF& document) {
  auto leaves = pdf::page_tree_leaves(document);
  auto pages = QPDFPageDocumentHelper(document).getAllPages();
  std::vector<QPDFObjGen> objects;
  objects.reserve(pages.size());
  // Object numbers are what page_places matches against the leaves; places comes back parallel to
  // pages.
  for (auto& page : pages) objects.push_back(page.getObjectHandle().getObjGen());
  auto places = pdf::page_places(leaves, objects);
  std::vector<PlacedPage> placed;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pdf::unusable_place(leaves, places[i])) placed.push_back({pages[i].getObjectHandle(), places[i]});
  }
  return placed;
}

// The start of each page's text: 0, then just after every form feed.
std::vector<std::uint64_t> page_starts(const std::string& text) {
  // "ab\fcd" gives 0 and 3. The list is never empty, which collect_pdf_images relies on when it
  // clamps an index.
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\f') starts.push_back(i + 1);
  }
  return starts;
}

// The first bytes of a stream's stored data, enough to tell a picture
// format, without reading the rest.
class FirstBytes : public Pipeline {
 public:
  FirstBytes() : Pipeline("first bytes", nullptr) {}
  void write(unsigned char const* data, size_t len) override {
    std::size_t take = std::min(len, kWanted - bytes.size());
    bytes.insert(bytes.end(), data, data + take);
    // Throwing is how the read is cut short once enough has arrived. Nothing is lost, as the bytes
    // were added first.
    if (bytes.size() == kWanted) throw pdf::OverCap();
  }
  void finish() override {}
  static constexpr std::size_t kWanted = 64;
  std::vector<std::uint8_t> bytes;
};

std::optional<std::string> stored_format(QPDFObjectHandle stream) {
  FirstBytes first;
  try {
    // No decoding is asked for, so the format is judged on the bytes as stored. The exception is
    // dropped because whatever reached the sink is the answer.
    stream.pipeStreamData(&first, nullptr, 0, qpdf_dl_none, true, false);
  } catch (...) {
  }
  if (first.bytes.empty()) return std::nullopt;
  return picture_format_of_bytes(first.bytes);
}

}  // namespace

void recognise_pdf_pages(const std::filesystem::path& path, DocumentText& document,
                         const Recogniser& recogniser) {
  // The early returns set only the note and leave the document's text and regions as they were.
  if (!recogniser.ok()) {
    document.note = recogniser.failure;
    return;
  }
  if (auto opened = open_ordinary_file(path); !opened) {
    document.note = "this PDF could not be opened: " + opened.error().text;
    return;
  }
  auto load = pdf::load_capped(path, kPictureCap);
  if (!load) {
    document.note = "this PDF could not be opened: " + load.error().description;
    return;
  }

  std::vector<std::string> page_sentences;
  std::vector<PagePicture> pictures;
  try {
    for (auto& [page, number] : placed_pages(**load)) {
      Choice choice;
      try {
        // A failure here becomes this page's sentence, and the remaining pages are still tried.
        // Only a failure outside this block, such as listing the pages, gives up on the whole
        // document.
        choice = choose_picture(page, number);
      } catch (...) {
        choice = "could not be decompressed: " + pdf::describe_current_exception();
      }
      if (auto* picture = std::get_if<PagePicture>(&choice)) {
        pictures.push_back(std::move(*picture));
      } else {
        page_sentences.push_back("page " + std::to_string(number) + " " + std::get<std::string>(choice));
      }
    }
  } catch (...) {
    document.note = "this PDF could not be opened: " + pdf::describe_current_exception();
    return;
  }
  // Frees the document before the recognition pass. This must come after the loop above, since
  // page handles belong to it, while the pictures own their bytes.
  load->reset();

  std::string text;
  std::vector<RecognisedRegion> regions;
  std::vector<std::string> unclear;
  for (const auto& picture : pictures) {
    auto recognised = recognise_picture(*recogniser.engine, picture.bytes, picture.page);
    if (!recognised) {
      page_sentences.push_back("page " + std::to_string(picture.page) + " could not be recognised at all");
      continue;
    }
    auto mean = weighted_confidence(recognised->regions);
    // A page below the threshold adds no text or regions, only a sentence. A page with no mean
    // confidence is kept.
    if (mean && *mean < OCR_MIN_CONFIDENCE) {
      unclear.push_back(unclear_sentence("page " + std::to_string(picture.page), *mean));
      continue;
    }
    if (text.ends_with('\n') && !text.ends_with("\n\n")) text += '\n';
    // Page N must follow N - 1 form feeds. If page 1 is followed by page 4, three are added,
    // leaving pages 2 and 3 empty. The comparison also keeps the unsigned subtraction from
    // wrapping when the text already holds enough.
    auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\f'));
    if (feeds < picture.page - 1u) text.append(picture.page - 1u - feeds, '\f');
    // Taken after the padding, so that region positions, which count from the start of their
    // page's text, can be shifted to count from the start of the whole text.
    std::uint64_t offset = text.size();
    text += recognised->text;
    for (auto region : recognised->regions) {
      region.start += offset;
      region.end += offset;
      if (region.rect) {
        auto& r = *region.rect;
        // From picture pixels to page units: items 0 and 2 run across, 1 and 3 down.
        r = {r[0] * picture.scale[0], r[1] * picture.scale[1], r[2] * picture.scale[0], r[3] * picture.scale[1]};
      }
      region.size = picture.size;
      regions.push_back(region);
    }
  }
  document.text = std::move(text);
  document.regions = std::move(regions);

  std::string note;
  // Pages that gave no picture or failed come first, then the unclear ones, each group in page
  // order.
  for (const auto* list : {&page_sentences, &unclear}) {
    for (const auto& sentence : *list) {
      if (!note.empty()) note += ' ';
      note += sentence;
    }
  }
  if (note.empty()) {
    document.note.reset();
  } else {
    document.note = std::move(note);
  }
}

std::vector<DocumentImage> collect_pdf_images(const std::filesystem::path& path, const std::string& text) {
  std::vector<DocumentImage> images;
  auto load = pdf::load_capped(path, kPictureCap);
  if (!load) return images;
  auto starts = page_starts(text);
  try {
    for (auto& [page, place] : placed_pages(**load)) {
      auto resources = page.getKey("/Resources");
      // Only dictionaries written directly in the page count; ones held by reference, or inherited
      // from an ancestor, are passed over.
      if (!resources.isDictionary() || resources.isIndirect()) continue;
      auto xobjects = resources.getKey("/XObject");
      if (!xobjects.isDictionary() || xobjects.isIndirect()) continue;
      for (auto [key, value] : xobjects.ditems()) {
        try {
          if (!value.isStream() || !value.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
          // Looks at the first bytes only, so a stream that is not a known picture format is
          // dropped before it is read whole.
          auto format = stored_format(value);
          if (!format) continue;
          auto stored = value.getRawStreamData();
          if (stored->getSize() == 0) continue;
          DocumentImage image;
          image.page = place;
          image.bytes.assign(stored->getBuffer(), stored->getBuffer() + stored->getSize());
          image.format = *format;
          std::string name = without_slash(key);
          // PDF names can hold arbitrary bytes, so one that is not UTF-8 is left unset and the
          // picture is still kept.
          if (is_valid_utf8(name)) image.name = std::move(name);
          // Places count from 1. A page past the last form feed falls back to the last start: with
          // 3 starts, place 5 uses the third.
          image.at = starts[std::min<std::size_t>(place - 1, starts.size() - 1)];
          images.push_back(std::move(image));
        } catch (...) {
          // A picture that cannot be read is not kept.
        }
      }
    }
  } catch (...) {
    // Pages that cannot be listed keep no pictures.
  }
  return images;
}

}  // namespace kestrabel::ingest
