// The text extractor over poppler: each page's own plain rendering, and the
// glyph pass that drives a PdfTextDevice.
//
// Every call loads its own document, so several files can be read at once on
// different threads; poppler guards its shared tables (GlobalParams) itself.

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/pdf/pdf_text.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <Error.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
#include <goo/gfile.h>
#pragma GCC diagnostic pop

namespace kestrabel::ingest {
namespace {

void drop_message(ErrorCategory, Goffset, const char*) {}

// Poppler's process-wide state, made once: its tables, and an error sink
// that keeps every message off the error stream.
void set_up_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    setErrorCallback(drop_message);
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
  });
}

// A loaded document and the file it reads; the document goes first.
struct LoadedPdf {
  std::unique_ptr<GooFile> file;
  std::unique_ptr<PDFDoc> doc;
};

// Opens the file the one way files are opened here, and loads it with the
// empty user password (poppler's default try).
std::optional<LoadedPdf> load_pdf(const std::filesystem::path& path) {
  set_up_poppler();
  auto opened = open_ordinary_file(path);
  if (!opened) return std::nullopt;
  int fd = ::dup(opened->native_handle());
  if (fd < 0) return std::nullopt;
  LoadedPdf loaded;
  loaded.file = GooFile::open(fd);  // owns fd from here on
  if (!loaded.file) return std::nullopt;
  auto* stream = new FileStream(loaded.file.get(), 0, false, loaded.file->size(), Object(objNull));
  loaded.doc = std::make_unique<PDFDoc>(stream);  // owns the stream
  if (!loaded.doc->isOk()) return std::nullopt;
  return loaded;
}

bool known_filter(const Object& name) {
  static constexpr std::array<const char*, 17> kFilters = {
      "ASCIIHexDecode", "AHx", "ASCII85Decode", "A85", "LZWDecode", "LZW", "FlateDecode", "Fl", "RunLengthDecode",
      "RL", "CCITTFaxDecode", "CCF", "DCTDecode", "DCT", "JBIG2Decode", "JPXDecode", "Crypt"};
  if (!name.isName()) return false;
  for (const char* known : kFilters) {
    if (std::strcmp(name.getName(), known) == 0) return true;
  }
  return false;
}

// A content stream poppler can read: every filter it names is one poppler
// applies (an unknown one makes the stream read as empty).
bool readable_content(const Object& stream) {
  if (!stream.isStream()) return false;
  Object filter = stream.streamGetDict()->lookup("Filter");
  if (filter.isNull()) return true;
  if (filter.isName()) return known_filter(filter);
  if (!filter.isArray()) return false;
  for (int i = 0; i < filter.arrayGetLength(); ++i) {
    if (!known_filter(filter.arrayGet(i, 0))) return false;
  }
  return true;
}

// The page-error rule: a page reports an error when the document gives no
// usable page object for its number, or when its contents are something
// poppler would not draw at all (neither absent, a stream, nor an array of
// streams) or a content stream poppler cannot unpack. Anything poppler only
// warns about while drawing is worked around, and the page counts as done.
Page* renderable_page(PDFDoc& doc, int number) {
  Page* page = doc.getPage(number);
  if (page == nullptr || !page->isOk()) return nullptr;
  Object contents = page->getContents();
  if (contents.isNull()) return page;
  if (contents.isArray()) {
    for (int i = 0; i < contents.arrayGetLength(); ++i) {
      if (!readable_content(contents.arrayGet(i, 0))) return nullptr;
    }
    return page;
  }
  return readable_content(contents) ? page : nullptr;
}

void display(PDFDoc& doc, OutputDev& device, int number) {
  // 72 dpi keeps device space in PDF units; the MediaBox is the page area.
  doc.displayPage(&device, number, 72, 72, 0, true, false, false);
}

void append_text(void* stream, const char* text, int length) {
  if (length > 0) static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

// Forwards poppler's drawing to a PdfTextDevice. Poppler gives no word or
// line signals, so they are made here:
// - word start at every string shown (each Tj, ', " and each string of a
//   TJ), after a TJ adjustment, and after a glyph whose text is white space;
// - word end where a shown string ends;
// - line end when text positioning (Td, TD, Tm, T*, ', ") has moved the
//   baseline since the last glyph by more than half the glyph's size, judged
//   at the next glyph so that the reset of BT followed by Td back onto the
//   same baseline is no line end.
class DeviceForwarder final : public OutputDev {
 public:
  explicit DeviceForwarder(PdfTextDevice& device) : device_(device) {}

  void set_page_height(double height) { height_ = height; }

  bool upsideDown() override { return false; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }

  void startPage(int, GfxState*, XRef*) override {
    device_.page_start(height_);
    positioned_ = false;
    has_glyph_ = false;
  }
  void endPage() override { device_.page_end(); }

  void beginStringOp(GfxState*) override { device_.word_start(); }
  void beginString(GfxState*, const GooString*) override { device_.word_start(); }
  void endString(GfxState*) override { device_.word_end(); }
  void updateTextShift(GfxState*, double) override { device_.word_start(); }
  void updateTextPos(GfxState*) override { positioned_ = true; }
  void stroke(GfxState*) override { device_.stroke(); }
  void fill(GfxState*) override { device_.fill(); }
  void eoFill(GfxState*) override { device_.fill(); }

  void drawChar(GfxState* state, double x, double y, double, double, double, double, CharCode code, int bytes,
                const Unicode* u, int u_length) override {
    const double* tm = state->getTextMat();
    const double* ctm = state->getCTM();
    // The text matrix times the CTM, without the font size and the
    // horizontal scaling; the origin is the glyph's own position.
    const double a = tm[0] * ctm[0] + tm[1] * ctm[2];
    const double b = tm[0] * ctm[1] + tm[1] * ctm[3];
    const double c = tm[2] * ctm[0] + tm[3] * ctm[2];
    const double d = tm[2] * ctm[1] + tm[3] * ctm[3];
    double e = 0;
    double f = 0;
    state->transform(x, y, &e, &f);
    const double font_size = state->getFontSize();

    std::string text;
    bool blank = u_length > 0;
    for (int i = 0; i < u_length; ++i) {
      auto ch = static_cast<char32_t>(u[i]);
      append_utf8(text, ch);
      blank = blank && is_unicode_space(ch);
    }

    // Same size rule as the device's, for the line-end judgement only.
    double size = std::sqrt(std::abs(font_size * (a + c) * (font_size * (b + d))));
    if (std::abs(font_size) > size) size = std::abs(font_size);
    const double page_y = height_ - f;
    if (positioned_ && has_glyph_ && std::abs(page_y - last_y_) > 0.5 * size) device_.line_end();
    positioned_ = false;
    has_glyph_ = true;
    last_y_ = page_y;

    device_.glyph(a, b, c, d, e, f, advance(state, code, bytes), font_size, text);
    if (blank) device_.word_start();
  }

 private:
  // The glyph's width in text space per unit of font size, from the font's
  // own widths (the code's bytes are rebuilt big-endian, as fonts read them).
  static double advance(GfxState* state, CharCode code, int bytes) {
    const auto& font = state->getFont();
    if (!font || bytes < 1 || bytes > 4) return 0;
    std::array<char, 4> raw{};
    for (int i = 0; i < bytes; ++i) {
      raw[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * (bytes - 1 - i))) & 0xFF);
    }
    CharCode read_code = 0;
    const Unicode* read_u = nullptr;
    int read_u_length = 0;
    double dx = 0;
    double dy = 0;
    double ox = 0;
    double oy = 0;
    font->getNextChar(raw.data(), bytes, &read_code, &read_u, &read_u_length, &dx, &dy, &ox, &oy);
    return std::isfinite(dx) ? dx : 0;
  }

  PdfTextDevice& device_;
  double height_ = 0;
  double last_y_ = 0;
  bool positioned_ = false;
  bool has_glyph_ = false;
};

}  // namespace

std::vector<std::string> pdf_page_texts(const std::filesystem::path& path) {
  std::vector<std::string> texts;
  for (auto& page : pdf_pages(path)) texts.push_back(std::move(page.text));
  return texts;
}

std::vector<PdfPageText> pdf_pages(const std::filesystem::path& path) {
  std::vector<PdfPageText> texts;
  try {
    auto loaded = load_pdf(path);
    if (!loaded) return texts;
    PDFDoc& doc = *loaded->doc;
    std::string page_text;
    // Reading order (not the content stream's raw order), as poppler's own
    // plain text gives it; no form feed after a page.
    TextOutputDev device(append_text, &page_text, false, 0, false);
    if (!device.isOk()) return texts;
    device.setTextEOL(eolUnix);
    device.setTextPageBreaks(false);
    for (int number = 1; number <= doc.getNumPages(); ++number) {
      Page* page = renderable_page(doc, number);
      if (page == nullptr) break;
      page_text.clear();
      display(doc, device, number);
      const Ref ref = page->getRef();
      texts.push_back({std::move(page_text), ref.num, ref.gen});
    }
  } catch (...) {
    // Poppler ran out of something mid-page: the pages so far stand.
  }
  return texts;
}

std::optional<std::vector<LinePage>> pdf_line_pages(const std::filesystem::path& path) {
  try {
    auto loaded = load_pdf(path);
    if (!loaded) return std::nullopt;
    PDFDoc& doc = *loaded->doc;
    PdfTextDevice device;
    DeviceForwarder forwarder(device);
    for (int number = 1; number <= doc.getNumPages(); ++number) {
      Page* page = renderable_page(doc, number);
      if (page == nullptr) return std::nullopt;
      forwarder.set_page_height(page->getMediaHeight());
      display(doc, forwarder, number);
    }
    return device.take_pages();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kestrabel::ingest
