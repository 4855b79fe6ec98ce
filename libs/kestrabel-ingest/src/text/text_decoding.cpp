#include "kestrabel/ingest/text/text_decoding.hpp"

#include <array>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace kestrabel::ingest {

namespace {
#include "text/code_page_tables.inc"

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `subpart` set
// to the length of the maximal subpart (at least 1) when it is ill-formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& subpart,
                          char32_t& c) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t lead = b(i);
  subpart = 1;
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      subpart = k;
      return 0;
    }
    std::uint8_t cb = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cb < l || cb > h) {
      subpart = k;
      return 0;
    }
    c = (c << 6) | (cb & 0x3Fu);
  }
  return need + 1;
}

char32_t windows_1252(std::uint8_t byte) {
  return byte < 0x80 ? byte : kCodePage1252[byte - 0x80u];
}

std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto unit_at = [&](std::size_t k) -> char32_t {
    return big_endian ? static_cast<char32_t>((bytes[k] << 8) | bytes[k + 1])
                      : static_cast<char32_t>((bytes[k + 1] << 8) | bytes[k]);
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

std::string decode_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t subpart;
    char32_t c;
    std::size_t n = utf8_sequence(s, i, subpart, c);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      append_utf8(out, 0xFFFD);
      i += subpart;
    }
  }
  return out;
}

std::string decode_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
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
    std::size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    std::size_t subpart;
    char32_t c;
    std::size_t n = utf8_sequence(s, i, subpart, c);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      for (std::size_t k = 0; k < subpart; ++k) {
        append_utf8(out, windows_1252(static_cast<std::uint8_t>(s[i + k])));
      }
      i += subpart;
    }
  }
  return out;
}

std::string decode_text(std::string_view bytes) {
  return decode_text(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()));
}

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
  std::string name(charset);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(name.c_str(), &status),
                                                          &ucnv_close);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  const char* source = bytes.data();
  const char* limit = bytes.data() + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (source < limit) {
    status = U_ZERO_ERROR;
    UChar32 c = ucnv_getNextUChar(conv.get(), &source, limit, &status);
    if (status == U_INDEX_OUTOFBOUNDS_ERROR) break;
    append_utf8(out, U_FAILURE(status) ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace kestrabel::ingest
