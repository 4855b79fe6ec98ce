#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrabel::ingest {

// The level and envelope of one audio file.
struct AudioAnalysis {
  std::vector<float> peaks;  // 1 to 240 block maxima, full scale 1.0
  float rms_dbfs = -120;
  float peak_dbfs = -120;
};

inline constexpr double LEVEL_WINDOW_SECONDS = 0.4;
inline constexpr std::uint64_t PEAK_BLOCK_SAMPLES = 1024;
inline constexpr double ABSOLUTE_GATE = 1e-7;  // mean square, about -70 dBFS
inline constexpr double RELATIVE_GATE = 0.1;   // power ratio, -10 dB
inline constexpr std::uint64_t ENVELOPE_POINTS = 240;
inline constexpr float SILENCE_FLOOR_DBFS = -120;

// Measures interleaved float samples as they are decoded.
class AudioMeter {
 public:
  // Sets the window length from the first block whose rate gives one.
  void block_format(std::uint32_t sample_rate, std::uint32_t channels);
  void add(std::span<const float> samples);
  // None when nothing was measured.
  std::optional<AudioAnalysis> finish();
  std::uint64_t window_length() const { return window_length_; }

 private:
  std::uint64_t window_length_ = 0;
  float block_max_ = 0;
  std::uint64_t block_count_ = 0;
  double window_sum_ = 0;
  std::uint64_t window_count_ = 0;
  std::vector<float> blocks_;
  std::vector<double> windows_;
  float peak_ = 0;
  double sum_ = 0;
  std::uint64_t samples_ = 0;
};

// At most ENVELOPE_POINTS entries from the block maxima: the list itself
// when it is short enough, else the largest of each of 240 stretches.
std::vector<float> envelope_of(const std::vector<float>& blocks);

// Decodes the first decodable audio track from start to end and measures
// it; none when the file cannot be analysed.
std::optional<AudioAnalysis> analyse_audio(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
