/*
 * Measures nothing: samples given to the meter are dropped, and both finish and analyse_audio
 * return none for any input.
 */
#include "kestrabel/ingest/audio_analysis.hpp"

namespace kestrabel::ingest {

void AudioMeter::block_format(std::uint32_t, std::uint32_t) {}
void AudioMeter::add(std::span<const float>) {}
std::optional<AudioAnalysis> AudioMeter::finish() { return std::nullopt; }
std::optional<AudioAnalysis> analyse_audio(const std::filesystem::path&) { return std::nullopt; }

}  // namespace kestrabel::ingest
