// Fuzz target: any bytes as an RTF file. Must never crash; the text is
// well-formed UTF-8, and the group scanner's end lies inside the input.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "kestrabel/ingest/text/rtf_text.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"

using namespace kestrabel::ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = rtf_to_text(std::span<const std::uint8_t>(data, size));
  if (!kestrabel::is_valid_utf8(text)) std::abort();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t open = bytes.find('{');
  if (open != std::string_view::npos) {
    auto end = rtf_group_end(bytes, open);
    if (end && (*end <= open || *end > size)) std::abort();
  }
  (void)rtf_word_parameter(bytes, "ansicpg");
  return 0;
}
