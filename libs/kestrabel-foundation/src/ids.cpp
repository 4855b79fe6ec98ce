/*
 * Makes and checks lower-case version 4 UUID texts. Sixteen random bytes get their version and
 * variant bits forced, then are written as hex; an id is a caller's prefix followed by such a
 * text.
 */
#include "kestrabel/foundation/ids.hpp"

namespace kestrabel {

std::array<std::uint8_t, 16> uuid_bytes(std::array<std::uint8_t, 16> b) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  return b;
}

std::string uuid_text_from_bytes(const std::array<std::uint8_t, 16>& raw) {
  const std::array<std::uint8_t, 16> b = uuid_bytes(raw);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits: 32
    // digits and 4 dashes fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

std::string new_uuid_text(RandomSource& random) {
  std::array<std::uint8_t, 16> b{};
  random.fill(b);
  return uuid_text_from_bytes(b);
}

std::string new_uuid_text() { return new_uuid_text(process_random()); }

std::string new_id(std::string_view prefix, RandomSource& random) {
  std::string out(prefix);
  out += new_uuid_text(random);
  return out;
}

std::string new_id(std::string_view prefix) { return new_id(prefix, process_random()); }

bool is_uuid_text(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Character 19 is the high digit of byte 8, whose top two bits are 10, so it can only be 8, 9, a
  // or b. Upper-case digits were already refused above.
  const char variant = t[19];
  return t[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace kestrabel
