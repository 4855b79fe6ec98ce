#pragma once

// The joiner's reading of content sent as base64 (the standard alphabet with
// padding), worded for the window.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join_error.hpp"

namespace kestrabel::network {

// The bytes of `text`, or Unexpected with the decoder's description of the
// first fault: "Invalid symbol {byte}, offset {offset}." (a byte outside the
// alphabet, or "=" where no padding may stand), "Invalid input length: {n}"
// (a last group of one symbol), "Invalid last symbol {byte}, offset
// {offset}." (a last symbol whose unused bits are not zero) or "Invalid
// padding" (padding missing, short or too long). Byte values are decimal.
Result<std::vector<std::uint8_t>, JoinError> decode_base64_content(std::string_view text);

}  // namespace kestrabel::network
