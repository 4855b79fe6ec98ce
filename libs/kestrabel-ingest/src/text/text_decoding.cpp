/*
 * Turns bytes in various encodings into UTF-8. decode_text picks a decoder from a leading
 * byte-order mark; without one it keeps valid UTF-8 and reads the remaining bytes as Windows-1252.
 * For callers that already know the encoding, code_page_char looks up single bytes in built-in
 * tables and decode_charset hands a named charset to ICU. Undecodable UTF-16 units and ICU
 * conversion errors become U+FFFD, so damaged input still gives text.
 */
#include "kestrabel/ingest/text/text_decoding.hpp"

#include <array>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest {

namespace {
#include "text/code_page_tables.inc"

// The tables cover only the upper half of a page, hence the offset of 0x80.
char32_t windows_1252(std::uint8_t byte) {
  return byte < 0x80 ? byte : kCodePage1252[byte - 0x80u];
}

// Decodes code units that follow the mark, which the caller has removed. A surrogate without its
// partner becomes U+FFFD: 0xD83D followed by 0x0041 gives U+FFFD and then "A".
std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto unit_at = [&](std::size_t k) -> char32_t {
    return big_endian ? be16(bytes, k) : le16(bytes, k);
  };
  while (i + 1 < bytes.size()) {
    char32_t u = unit_at(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t v = unit_at(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      append_utf8(out, 0xFFFD);  // the next unit is decoded afresh
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, 0xFFFD);  // an odd last byte
  return out;
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string decode_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    // Text marked as UTF-8 goes to the lossy decoder and does not get the Windows-1252 fallback
    // used below.
    return decode_utf8_lossy(as_chars(bytes.subspan(3)));
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return decode_utf16(bytes.subspan(2), true);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return decode_utf16(bytes.subspan(2), false);
  }
  std::string_view s = as_chars(bytes);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Copies a run of ASCII in one piece, so only other bytes need the UTF-8 check.
    std::size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    const Utf8Step step = next_utf8(s, i);
    if (step.well_formed) {
      out.append(s.substr(i, step.length));
    } else {
      // Each byte of a malformed step is read on its own, so text that mixes UTF-8 and
      // Windows-1252 keeps both kinds of letters.
      for (std::size_t k = 0; k < step.length; ++k) {
        append_utf8(out, windows_1252(static_cast<std::uint8_t>(s[i + k])));
      }
    }
    // The loop relies on next_utf8 returning a length of at least one.
    i += step.length;
  }
  return out;
}

std::string decode_text(std::string_view bytes) {
  return decode_text(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()));
}

// nullopt means that there is no table for the page, and this holds even for ASCII bytes, because
// the page is checked first.
std::optional<char32_t> code_page_char(int code_page, std::uint8_t byte) {
  const std::array<std::uint16_t, 128>* table = nullptr;
  switch (code_page) {
    case 1250: table = &kCodePage1250; break;
    case 1251: table = &kCodePage1251; break;
    case 1252: table = &kCodePage1252; break;
    case 1253: table = &kCodePage1253; break;
    case 1254: table = &kCodePage1254; break;
    case 1255: table = &kCodePage1255; break;
    case 1256: table = &kCodePage1256; break;
    case 1257: table = &kCodePage1257; break;
    case 1258: table = &kCodePage1258; break;
    case 874: table = &kCodePage874; break;
    case 866: table = &kCodePage866; break;
    case 10000: table = &kCodePage10000; break;
    default: return std::nullopt;
  }
  if (byte < 0x80) return byte;
  return (*table)[byte - 0x80u];
}

std::optional<std::string> decode_charset(std::string_view charset, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  // ucnv_open needs a null-terminated name, which a string_view does not promise.
  std::string name(charset);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(name.c_str(), &status),
                                                          &ucnv_close);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  const char* source = bytes.data();
  const char* limit = bytes.data() + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (source < limit) {
    // ICU calls do nothing when handed a failed status, so without this reset one bad sequence
    // would stop the decoding.
    status = U_ZERO_ERROR;
    UChar32 c = ucnv_getNextUChar(conv.get(), &source, limit, &status);
    // ICU reports this when no further character can be read from the input.
    if (status == U_INDEX_OUTOFBOUNDS_ERROR) break;
    append_utf8(out, U_FAILURE(status) ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

// Uses the Unicode White_Space property, which also covers the no-break space U+00A0.
bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace kestrabel::ingest
