#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrabel::store::detail {

// The deepest nesting of arrays and objects the scan follows; the JSON layer
// reads no deeper either. A text nested deeper is left unchanged.
inline constexpr int kMaxScanDepth = 127;

// The JPY correction of one stored JSON text (migration 21): every object
// whose first "type" is "currency", whose first "value" is an object and
// whose first "code" in it is "JPY" gets its first "minor_units" multiplied
// by 100, when that member's raw text is a plain integer and the product fits
// in 64 bits. Answers the corrected text, or none when nothing changes or the
// text cannot be scanned.
std::optional<std::string> correct_jpy_amounts(std::string_view text);

}  // namespace kestrabel::store::detail
