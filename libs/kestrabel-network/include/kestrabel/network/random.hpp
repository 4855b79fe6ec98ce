#pragma once

#include <cstdint>
#include <span>

#include "kestrabel/network/secret.hpp"

namespace kestrabel::network {

// Every key, nonce, scalar, host number and id of the network comes from the
// process's random source (kestrabel::process_random(): the operating
// system's cryptographic generator). Its failure ends the process; there is
// no weaker fallback.
void fill_random(std::span<std::uint8_t> out);

// 32 random bytes (peer secrets, host numbers, judge nonces, seat keys of
// peer channels).
Secret32 random32();

}  // namespace kestrabel::network
