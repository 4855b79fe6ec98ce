// libFuzzer target: the first byte picks the file's name (.mp3, .wav,
// .flac, .ogg or .m4a); the rest is the file, read for the facts a folder
// scan keeps of audio (length, rate, channels and the tags). Must never
// crash; every fact that is there holds: a length, rate and channel count
// above zero, tags that are trimmed, well-formed UTF-8 and not empty.

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/audio/audio_facts.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"

using namespace kestrabel::ingest;

namespace {

void check_tag(const std::optional<std::string>& tag) {
  if (tag && (tag->empty() || !kestrabel::is_valid_utf8(*tag) || trim_unicode(*tag) != *tag)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::array<const char*, 5> extensions = {".mp3", ".wav", ".flac", ".ogg", ".m4a"};
  static const std::string base =
      (std::filesystem::temp_directory_path() / ("kestrabel-fuzz-audio-facts-" + std::to_string(::getpid()))).string();
  const std::filesystem::path path = base + extensions[data[0] % extensions.size()];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  std::optional<MediaFacts> facts;
  if (auto file = open_ordinary_file(path)) facts = audio_facts(file.value(), path);
  std::filesystem::remove(path);
  if (!facts) return 0;
  if ((facts->duration && !(*facts->duration > 0)) || (facts->sample_rate && *facts->sample_rate == 0) ||
      (facts->channels && *facts->channels == 0)) {
    std::abort();
  }
  check_tag(facts->title);
  check_tag(facts->artist);
  check_tag(facts->album);
  check_tag(facts->key);
  return 0;
}
