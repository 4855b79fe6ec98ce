// libFuzzer target: any bytes as an audio file, named .mp3 or .wav by the
// parity of the first byte so that both probe hints are taken. Must never
// crash; a result must keep the envelope's bounds.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrabel/ingest/audio/audio_analysis.hpp"

namespace {

const std::filesystem::path& input_path(bool mp3) {
  static const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("kestrabel-fuzz-audio-" + std::to_string(::getpid()));
  static const std::filesystem::path as_mp3 = base.string() + ".mp3";
  static const std::filesystem::path as_wav = base.string() + ".wav";
  return mp3 ? as_mp3 : as_wav;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& path = input_path(size > 0 && data[0] % 2 == 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto analysis = kestrabel::ingest::analyse_audio(path);
  std::filesystem::remove(path);
  if (analysis && (analysis->peaks.empty() || analysis->peaks.size() > kestrabel::ingest::ENVELOPE_POINTS)) {
    std::abort();
  }
  return 0;
}
