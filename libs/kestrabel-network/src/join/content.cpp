#include "kestrabel/network/join/content.hpp"

#include <array>
#include <string>

#include "base64_codec.hpp"

namespace kestrabel::network {

namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kTable = decode_table();

JoinError invalid_symbol(std::size_t offset, char byte) {
  return JoinError::unexpected("Invalid symbol " + std::to_string(static_cast<unsigned char>(byte)) + ", offset " +
                               std::to_string(offset) + ".");
}

}  // namespace

// The faults are looked for in a fixed order, so that one text always gets
// one description: a stray last byte of a text one symbol past a whole group
// first, then the whole groups before the last one, then the last group.
// The fast codec accepts exactly the same texts; only a refused one is read
// again here to find its description.
Result<std::vector<std::uint8_t>, JoinError> decode_base64_content(std::string_view text) {
  std::vector<std::uint8_t> decoded;
  if (detail::decode_base64_fast(text, decoded)) return decoded;
  const std::size_t rem = text.size() % 4;
  if (rem == 1) {
    const char last = text.back();
    if (last != kPad && kTable[static_cast<unsigned char>(last)] == kInvalid) {
      return fail(invalid_symbol(text.size() - 1, last));
    }
  }
  // The last group (one to four symbols) may hold padding; every group
  // before it must be four alphabet symbols.
  std::size_t whole = text.size() - rem;
  if (rem == 0 && whole >= 4) whole -= 4;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t at = 0; at < whole; at += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = kTable[static_cast<unsigned char>(text[at + k])];
      if (v == kInvalid) return fail(invalid_symbol(at + k, text[at + k]));
      group = group << 6 | v;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }

  std::array<std::uint8_t, 4> symbols{};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; whole + k < text.size(); ++k) {
    const char c = text[whole + k];
    if (c == kPad) {
      // Padding after no symbol or one symbol of the group.
      if (k < 2) return fail(invalid_symbol(whole + k, c));
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    // A symbol after padding: the first "=" is the fault.
    if (padding > 0) return fail(invalid_symbol(whole + first_padding, kPad));
    const std::uint8_t v = kTable[static_cast<unsigned char>(c)];
    if (v == kInvalid) return fail(invalid_symbol(whole + k, c));
    last_symbol = c;
    symbols[count++] = v;
  }
  if (!text.empty() && count < 2) return fail(JoinError::unexpected("Invalid input length: " + std::to_string(whole + count)));
  if ((padding + count) % 4 != 0) return fail(JoinError::unexpected("Invalid padding"));

  const std::uint32_t bits = static_cast<std::uint32_t>(symbols[0]) << 26 | static_cast<std::uint32_t>(symbols[1]) << 20 |
                             static_cast<std::uint32_t>(symbols[2]) << 14 | static_cast<std::uint32_t>(symbols[3]) << 8;
  const std::size_t bytes = count * 6 / 8;
  const std::uint32_t unused = bytes == 0 ? ~0u : ~0u >> (bytes * 8);
  if ((bits & unused) != 0) {
    return fail(JoinError::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                                      ", offset " + std::to_string(whole + count - 1) + "."));
  }
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * i)));
  return out;
}

}  // namespace kestrabel::network
