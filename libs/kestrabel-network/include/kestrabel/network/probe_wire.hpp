#pragma once

// For the developer probe: reads one JSON text as a named wire type, as the
// wire reads it, and gives one line.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrabel::network {

// Ask, Step, Reply, Stepped (whole bodies) and the records inside them
// (read as a message's buffered member is read).
std::span<const std::string_view> probe_wire_type_names();

// {"ok":<the value written back compactly>} or {"err":"<the refusal's
// message>"}. With `debug`, a Reply, a Stepped or a reply record that reads
// gives its one-line debug text instead of the ok line (other types give the
// ok line). None for a type name that is not a wire type.
std::optional<std::string> probe_wire(std::string_view type, std::string_view text, bool debug = false);

}  // namespace kestrabel::network
