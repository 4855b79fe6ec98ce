// libFuzzer target: any bytes as an opened answer, read where they lie
// (read_answering_taking, behind a byte that is not theirs) and read the
// general way (read_answering). The two must agree: the same answer or the
// same refusal, and a refusal leaves the buffer as it was. When the text
// where a blob's base64 would stand is canonical base64, reading it as
// known to be so agrees too.

#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/network/host/ask_route.hpp"
#include "kestrabel/network/join/content.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = read_answering(text);
  std::string held = "x" + std::string(text);
  const auto got = read_answering_taking(held, 1, text.size());
  if (static_cast<bool>(got) != static_cast<bool>(expected)) std::abort();
  if (expected && !(*got == *expected)) std::abort();
  if (!expected && (got.error().message() != expected.error().message() || held.substr(1) != text)) std::abort();

  constexpr std::string_view kMaterial = "\"base64\":\"";
  const std::size_t named = text.find(kMaterial);
  if (named == std::string_view::npos || text.size() < 3) return 0;
  const std::size_t open = named + kMaterial.size();
  const std::size_t close = text.size() - 3;
  if (open > close || !decode_base64_content(text.substr(open, close - open))) return 0;
  std::string known = "x" + std::string(text);
  const auto read = read_answering_taking(known, 1, text.size(), true);
  if (static_cast<bool>(read) != static_cast<bool>(expected)) std::abort();
  if (expected && !(*read == *expected)) std::abort();
  if (!expected && (read.error().message() != expected.error().message() || known.substr(1) != text)) std::abort();
  return 0;
}
