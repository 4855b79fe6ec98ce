// Fuzz target: any bytes as an HTML page, decoded as a text file is and then
// read to plain text. Must never crash; the text is well-formed UTF-8.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "kestrabel/ingest/text/html_text.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"

using namespace kestrabel::ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page = decode_text(std::span<const std::uint8_t>(data, size));
  const std::string text = html_to_text(page);
  if (!kestrabel::is_valid_utf8(text)) std::abort();
  return 0;
}
