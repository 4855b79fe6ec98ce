// Fuzz target: any bytes as a stored command text (read_command_json, which
// reads the text placed and then the operation's members in operation-record
// mode). Must never crash; a command that reads writes, and its text reads
// back to the same text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/records/command_read.hpp"

using namespace kestrabel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = records::read_command_json(text);
  if (!command) {
    if (command.error().message().empty()) std::abort();
    return 0;
  }
  auto written = records::write_command_json(*command);
  // A command holding text that is not UTF-8 or a float that is not finite
  // cannot be written; that is a refusal, not a fault.
  if (!written) return 0;
  auto again = records::read_command_json(*written);
  if (!again) std::abort();
  auto rewritten = records::write_command_json(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
