#include "base64_codec.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTRABEL_BASE64_AVX2 1
#endif

#include "kestrabel/foundation/present_memory.hpp"

namespace kestrabel::network::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Every 12-bit value as its two symbols, so that three bytes take two
// lookups.
constexpr std::array<char, 8192> symbol_pairs() {
  std::array<char, 8192> pairs{};
  for (std::size_t i = 0; i < 4096; ++i) {
    pairs[2 * i] = kAlphabet[i >> 6];
    pairs[2 * i + 1] = kAlphabet[i & 63];
  }
  return pairs;
}
constexpr auto kPairs = symbol_pairs();

// A symbol's value already shifted to its place in a group's 24 bits, one
// table per place; anything outside the alphabet sets bit 24, so one test
// of the OR of a whole text finds any stray byte.
constexpr std::uint32_t kStray = 0x01000000;
struct PlaceTables {
  std::array<std::array<std::uint32_t, 256>, 4> at{};
};
constexpr PlaceTables place_tables() {
  PlaceTables t;
  for (auto& table : t.at) table.fill(kStray);
  for (std::uint32_t v = 0; v < 64; ++v) {
    const auto c = static_cast<unsigned char>(kAlphabet[v]);
    t.at[0][c] = v << 18;
    t.at[1][c] = v << 12;
    t.at[2][c] = v << 6;
    t.at[3][c] = v;
  }
  return t;
}
constexpr auto kPlaces = place_tables();

std::size_t encode_scalar(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 | static_cast<std::uint32_t>(in[i + 1]) << 8 | in[i + 2];
    std::memcpy(out, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (v & 0xFFF)], 2);
  }
  return i;
}

// Whole groups of four symbols, none of them padding; false when any byte
// is outside the alphabet.
bool decode_scalar(const unsigned char* in, std::size_t groups, std::uint8_t* out) {
  std::uint32_t seen = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
    const std::uint32_t w = kPlaces.at[0][in[0]] | kPlaces.at[1][in[1]] | kPlaces.at[2][in[2]] | kPlaces.at[3][in[3]];
    seen |= w;
    out[0] = static_cast<std::uint8_t>(w >> 16);
    out[1] = static_cast<std::uint8_t>(w >> 8);
    out[2] = static_cast<std::uint8_t>(w);
  }
  return (seen & kStray) == 0;
}

#ifdef KESTRABEL_BASE64_AVX2
// The vector forms (24 bytes to 32 symbols and back per step) are Muła and
// Lemire's ("Faster Base64 Encoding and Decoding Using AVX2 Instructions",
// 2018). Each stops early enough to leave the tail to the scalar code.

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* in, std::size_t n, char* out) {
  const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                         10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  // What to add to a 6-bit value to reach its symbol, by range: 0-25 (13),
  // 26-51 (0), 52-61 (1-10), 62 (11), 63 (12).
  const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                                           'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
    const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(ac, bd);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i symbols = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), symbols);
  }
  return i;
}

// Leaves at least one group to the scalar code, and writes up to 8 bytes
// past the last decoded one. Sets `stray` when a byte outside the alphabet
// (padding included) was seen.
__attribute__((target("avx2"))) std::size_t decode_avx2(const char* in, std::size_t n, std::uint8_t* out,
                                                        bool& stray) {
  // A byte is outside the alphabet when the bits its low and its high
  // nibble select share one.
  const __m256i by_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A,  //
                                          0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i by_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10,  //
                                           0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10);
  // What to add to a symbol to reach its value, by high nibble ("/" apart).
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2f);
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m256i seen = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 36 <= n; i += 32, out += 24) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(s, 4), slash);
    const __m256i low = _mm256_and_si256(s, slash);
    seen = _mm256_or_si256(seen, _mm256_and_si256(_mm256_shuffle_epi8(by_low, low), _mm256_shuffle_epi8(by_high, high)));
    const __m256i is_slash = _mm256_cmpeq_epi8(s, slash);
    s = _mm256_add_epi8(s, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(is_slash, high)));
    const __m256i pairs = _mm256_maddubs_epi16(s, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    groups = _mm256_shuffle_epi8(groups, gather);
    groups = _mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), groups);
  }
  stray = !_mm256_testz_si256(seen, seen);
  return i;
}
#endif

}  // namespace

std::string encode_base64_fast(std::span<const std::uint8_t> bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  encode_base64_into(bytes, out.data());
  return out;
}

void encode_base64_into(std::span<const std::uint8_t> bytes, char* at) {
  const std::size_t n = bytes.size();
  const std::uint8_t* in = bytes.data();
  std::size_t done = 0;
#ifdef KESTRABEL_BASE64_AVX2
  if (has_avx2()) done = encode_avx2(in, n, at);
#endif
  done += encode_scalar(in + done, n - done, at + done / 3 * 4);
  at += done / 3 * 4;
  if (n - done == 1) {
    const std::uint32_t v = static_cast<std::uint32_t>(in[done]) << 4;
    at[0] = kAlphabet[v >> 6];
    at[1] = kAlphabet[v & 63];
    at[2] = kPad;
    at[3] = kPad;
  } else if (n - done == 2) {
    const std::uint32_t v = (static_cast<std::uint32_t>(in[done]) << 8 | in[done + 1]) << 2;
    at[0] = kAlphabet[v >> 12];
    at[1] = kAlphabet[(v >> 6) & 63];
    at[2] = kAlphabet[v & 63];
    at[3] = kPad;
  }
}

bool decode_base64_fast(std::string_view text, std::vector<std::uint8_t>& out) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return false;
  out.clear();
  if (n == 0) return true;
  // The vector step may write 8 bytes past its last group.
  reserve_present(out, n / 4 * 3 + 8);
  out.resize(n / 4 * 3 + 8);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t done = 0;
#ifdef KESTRABEL_BASE64_AVX2
  if (has_avx2()) {
    bool stray = false;
    done = decode_avx2(text.data(), n, out.data(), stray);
    if (stray) return false;
  }
#endif
  // Every group but the last is whole; the last may end in padding.
  const std::size_t whole = (n - done) / 4 - 1;
  if (!decode_scalar(in + done, whole, out.data() + done / 4 * 3)) return false;
  done += whole * 4;
  std::size_t written = done / 4 * 3;
  const unsigned char* last = in + done;
  const std::size_t symbols = last[3] != kPad ? 4 : last[2] != kPad ? 3 : 2;
  std::uint32_t w = kPlaces.at[0][last[0]] | kPlaces.at[1][last[1]];
  if (symbols >= 3) w |= kPlaces.at[2][last[2]];
  if (symbols == 4) w |= kPlaces.at[3][last[3]];
  if ((w & kStray) != 0) return false;
  // The unused low bits of the last symbol are zero.
  if ((symbols == 2 && (w & 0xFFFF) != 0) || (symbols == 3 && (w & 0xFF) != 0)) return false;
  out[written++] = static_cast<std::uint8_t>(w >> 16);
  if (symbols >= 3) out[written++] = static_cast<std::uint8_t>(w >> 8);
  if (symbols == 4) out[written++] = static_cast<std::uint8_t>(w);
  out.resize(written);
  return true;
}

}  // namespace kestrabel::network::detail
