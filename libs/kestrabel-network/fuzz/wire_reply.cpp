// libFuzzer target: any bytes as a whole Reply body and as the message of a
// Counted (sharing its nesting budget). Must never crash; a Reply that reads
// renders its debug text, and its text reads back to the same bytes.

#include <cstdlib>
#include <string_view>

#include "kestrabel/network/counted.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/reply_debug.hpp"

using namespace kestrabel::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_counted<Reply>(text);
  auto reply = read_reply_body(text);
  if (!reply.ok()) return 0;
  if (show_reply(*reply).find('\n') != std::string::npos) std::abort();
  const std::string written = write_reply(*reply);
  auto again = read_reply_body(written);
  if (!again.ok() || write_reply(*again) != written) std::abort();
  return 0;
}
