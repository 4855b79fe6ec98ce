#pragma once

// Hand-written RIFF/WAVE files of 16-bit PCM for the media tests.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrabel::core::testing {

// The bytes of a mono 16-bit WAV at `rate` Hz: `seconds` of a sine of
// `amplitude` (0 gives digital silence) at `hertz`.
inline std::vector<std::uint8_t> wav_bytes(double seconds, double amplitude, double hertz = 440.0,
                                           std::uint32_t rate = 44100) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_size = frames * 2;
  // Filled by position into a buffer of its final size.
  std::vector<std::uint8_t> out(44 + std::size_t{data_size});
  std::size_t at = 0;
  auto u32 = [&out, &at](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto u16 = [&out, &at](std::uint16_t v) {
    out[at++] = static_cast<std::uint8_t>(v & 0xff);
    out[at++] = static_cast<std::uint8_t>(v >> 8);
  };
  auto tag = [&out, &at](const char* t) {
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<std::uint8_t>(t[i]);
  };
  tag("RIFF");
  u32(36 + data_size);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(data_size);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double x = amplitude * std::sin(2.0 * 3.14159265358979323846 * hertz * i / rate);
    const auto sample = static_cast<std::int16_t>(std::lround(x * 32767.0));
    u16(static_cast<std::uint16_t>(sample));
  }
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kestrabel::core::testing
