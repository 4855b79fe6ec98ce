// Fuzz target: the first byte picks how the rest is decoded: as a text file
// (byte-order marks, UTF-16, UTF-8 with the Windows-1252 fallback), as UTF-8
// with replacement, through one of the single-byte code pages, or through an
// ICU charset. Must never crash, and every result is well-formed UTF-8.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "kestrabel/ingest/text/text_decoding.hpp"

using namespace kestrabel::ingest;

namespace {

constexpr int kCodePages[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 866, 10000, 437};
constexpr std::string_view kCharsets[] = {"Shift_JIS", "GBK", "Big5", "EUC-KR", "EUC-JP", "ISO-2022-JP",
                                          "UTF-16", "UTF-32", "no-such-charset"};

void well_formed(const std::string& text) {
  if (!kestrabel::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    well_formed(decode_text(std::string_view()));
    return 0;
  }
  const std::uint8_t how = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (how % 4) {
    case 0:
      well_formed(decode_text(rest));
      break;
    case 1:
      well_formed(decode_utf8_lossy(text));
      break;
    case 2: {
      const int page = kCodePages[(how / 4) % std::size(kCodePages)];
      std::string out;
      for (std::uint8_t b : rest) {
        auto c = code_page_char(page, b);
        if (!c) break;
        append_utf8(out, *c);
      }
      well_formed(out);
      break;
    }
    default: {
      auto decoded = decode_charset(kCharsets[(how / 4) % std::size(kCharsets)], text);
      if (decoded) well_formed(*decoded);
      break;
    }
  }
  return 0;
}
