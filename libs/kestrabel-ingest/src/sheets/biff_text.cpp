// Text of old-style workbooks: workbook code pages to character sets, and
// bytes in those character sets (with or without a byte-order mark) to UTF-8.

#include "sheets/biff_text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrabel/ingest/sheets/biff.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Surrogates are paired here: a high one directly followed by a low one uses up two units, while a
// surrogate without its partner becomes U+FFFD, so the output never holds an encoded surrogate.
void append_utf16(std::string& out, Bytes bytes, bool big_endian) {
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    return big_endian ? be16(bytes, 2 * i) : le16(bytes, 2 * i);
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For the units D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // After an unpaired high surrogate only that one unit is consumed, so the unit behind it is
    // still decoded in its own right.
    append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
  }
  // A last byte without a partner counts as one malformed sequence.
  if (bytes.size() % 2 != 0) append_utf8(out, 0xFFFD);
}

// The code pages that code_page_char knows, by their character-set names.
int known_code_page(std::string_view charset) {
  // The length test admits exactly one character after the prefix: "windows-1252" has 12, and its
  // last gives 1250 + 2 = 1252.
  if (charset.starts_with("windows-125") && charset.size() == 12) return 1250 + (charset[11] - '0');
  if (charset == "windows-874") return 874;
  if (charset == "IBM866") return 866;
  if (charset == "macintosh") return 10000;
  return 0;
}

}  // namespace

// UTF-8 is accepted although its characters may take several bytes; UTF-16, Shift_JIS, GBK and the
// other multi-byte sets give false.
bool single_byte_charset(std::string_view charset) {
  return charset == "UTF-8" || charset.starts_with("windows-") || charset.starts_with("ISO-8859-") ||
         charset.starts_with("KOI8-") || charset == "IBM866" || charset == "macintosh" ||
         charset == "x-mac-cyrillic";
}

std::string decode_in(std::string_view charset, Bytes bytes) {
  std::string out;
  if (charset == "UTF-16LE" || charset == "UTF-16BE") {
    append_utf16(out, bytes, charset == "UTF-16BE");
    return out;
  }
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (charset == "UTF-8") return decode_utf8_lossy(view);
  // The input is not decoded at all: however long it is, it yields a single U+FFFD, and empty
  // input stays empty.
  if (charset == "replacement") return bytes.empty() ? "" : "\xEF\xBF\xBD";
  if (int page = known_code_page(charset)) {
    for (std::uint8_t b : bytes) append_utf8(out, code_page_char(page, b).value_or(0xFFFD));
    return out;
  }
  // A character set for which decode_charset gives no value is read as UTF-8, so the caller gets
  // text in every case.
  return decode_charset(charset, view).value_or(decode_utf8_lossy(view));
}

// A mark outranks the charset argument. The bytes EF BB BF 41 give "A" whatever charset says;
// without a mark all bytes go to decode_in unchanged.
std::string decode_marked_text(Bytes bytes, std::string_view charset) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return decode_in("UTF-8", bytes.subspan(3));
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_in("UTF-16LE", bytes.subspan(2));
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_in("UTF-16BE", bytes.subspan(2));
  return decode_in(charset, bytes);
}

std::optional<std::string> biff_code_page_charset(std::uint16_t page) {
  switch (page) {
    case 866: return "IBM866";
    // Page 28601 shares the Windows superset of its ISO set, as 28591 and 28599 do below, so bytes
    // 80 to 9F can decode to printable characters.
    case 874: case 28601: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: case 20936: case 51936: return "GBK";
    case 949: case 20949: case 51949: return "EUC-KR";
    case 950: case 951: return "Big5";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 28591: return "windows-1252";
    case 28599: return "windows-1254";
    case 65001: return "UTF-8";
    case 10000: return "macintosh";
    case 10017: return "x-mac-cyrillic";
    case 20866: return "KOI8-R";
    case 20932: return "EUC-JP";
    case 21866: return "KOI8-U";
    case 28600: return "ISO-8859-10";
    case 28603: return "ISO-8859-13";
    case 28604: return "ISO-8859-14";
    case 28605: return "ISO-8859-15";
    case 28606: return "ISO-8859-16";
    case 38598: return "ISO-8859-8-I";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    // These pages are recognised but not decoded: decode_in turns their text into one U+FFFD.
    case 50225: case 50227: case 52936: return "replacement";
    case 54936: return "gb18030";
    default: break;
  }
  if (page >= 1250 && page <= 1258) return "windows-" + std::to_string(page);
  // Page 28592 gives "ISO-8859-2" and 28598 gives "ISO-8859-8". The neighbours 28591 and 28599
  // have already returned from the switch.
  if (page >= 28592 && page <= 28598) return "ISO-8859-" + std::to_string(page - 28590);
  return std::nullopt;
}

}  // namespace kestrabel::ingest
