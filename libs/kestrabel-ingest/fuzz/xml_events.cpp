// Fuzz target: the first byte picks the reader's options (self-closing
// elements expanded or not, a small or large input buffer, a small or large
// event cap); the rest is read as XML events until the end or an error,
// with the attribute and reference helpers run on what comes. Must never
// crash or loop, and no event is larger than the cap.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "kestrabel/ingest/text/xml_events.hpp"

using namespace kestrabel::ingest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  XmlOptions options;
  options.expand_empty = (data[0] & 1) != 0;
  options.buffer = (data[0] & 2) != 0 ? 7 : 8192;
  options.max_event = (data[0] & 4) != 0 ? 64 : 8388608;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  // Half the time the bytes arrive through a source, in pieces of the
  // buffer's size, as an archive member does.
  std::size_t taken = 0;
  auto source = [&](std::span<std::uint8_t> buffer) -> kestrabel::Result<std::size_t> {
    const std::size_t n = std::min(buffer.size(), input.size() - taken);
    std::copy_n(input.data() + taken, n, buffer.data());
    taken += n;
    return n;
  };
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  XmlReader reader = (data[0] & 8) != 0 ? XmlReader(source, options) : XmlReader(bytes, options);
  // Every event but the last consumes at least one byte (an expanded
  // element gives two events for its bytes).
  const std::size_t most = 2 * input.size() + 2;
  for (std::size_t events = 0;; ++events) {
    if (events > most) std::abort();
    auto event = reader.next();
    if (!event) break;
    if (event->kind == XmlEvent::Kind::END_OF_INPUT) break;
    if (event->name.size() + event->attributes.size() + event->text.size() > options.max_event + 16) std::abort();
    if (event->kind == XmlEvent::Kind::START || event->kind == XmlEvent::Kind::EMPTY) {
      for (const auto& [key, value] : attribute_pairs(event->attributes)) {
        (void)local_name(key);
        (void)attribute_text(value);
        (void)count_attribute_value(value);
      }
    } else if (event->kind == XmlEvent::Kind::REFERENCE) {
      auto resolved = resolve_reference(event->name);
      if (resolved && !kestrabel::is_valid_utf8(*resolved)) std::abort();
    }
  }
  return 0;
}
