// Fuzz target: any bytes as the recognition model's character dictionary,
// read as the pipeline reads it (made well-formed UTF-8, one class per
// line), then a reading over those classes with per-step probabilities
// taken from the same bytes. Must never crash; the blank comes first and the
// space last, one class per line and none holding a line feed, and the
// reading is well-formed UTF-8 with a confidence in [0, 1].

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "ocr/ocr_lines.hpp"

using namespace kestrabel::ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string dictionary = decode_utf8_lossy(bytes);
  const std::vector<std::string> classes = ocr::character_classes(dictionary);

  const std::size_t feeds = static_cast<std::size_t>(std::count(dictionary.begin(), dictionary.end(), '\n'));
  const std::size_t lines = feeds + (!dictionary.empty() && dictionary.back() != '\n' ? 1 : 0);
  if (classes.size() != lines + 2 || !classes.front().empty() || classes.back() != " ") std::abort();
  for (const std::string& c : classes) {
    if (c.find('\n') != std::string::npos || !kestrabel::is_valid_utf8(c)) std::abort();
  }

  // Steps x classes probabilities in [0, 1], cycling through the input so
  // that its bytes pick which class wins each step; at most 64 steps and
  // about 64 Ki probabilities a run.
  if (size == 0) return 0;
  const std::size_t steps = std::clamp<std::size_t>(65536 / classes.size(), 1, 64);
  std::vector<float> probabilities(steps * classes.size());
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    probabilities[i] = static_cast<float>(data[(i * 7 + i / classes.size()) % size]) / 255.0f;
  }
  const ocr::ReadLine read = ocr::read_steps(probabilities.data(), steps, classes);
  if (!kestrabel::is_valid_utf8(read.text) || read.kept > steps || read.confidence < 0.0f ||
      read.confidence > 1.0f) {
    std::abort();
  }
  return 0;
}
