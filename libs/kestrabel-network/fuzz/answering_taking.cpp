// libFuzzer target: any bytes as an opened answer, read where they lie
// (read_answering_taking, behind a byte that is not theirs) and read the
// general way (read_answering). The two must agree: the same answer or the
// same refusal, and a refusal leaves the buffer as it was.

#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/network/host/ask_route.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = read_answering(text);
  std::string held = "x" + std::string(text);
  const auto got = read_answering_taking(held, 1, text.size());
  if (static_cast<bool>(got) != static_cast<bool>(expected)) std::abort();
  if (expected && !(*got == *expected)) std::abort();
  if (!expected && (got.error().message() != expected.error().message() || held.substr(1) != text)) std::abort();
  return 0;
}
