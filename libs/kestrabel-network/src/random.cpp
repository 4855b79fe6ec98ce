#include "kestrabel/network/random.hpp"

#include "kestrabel/foundation/random.hpp"

namespace kestrabel::network {

// The process's random source: getrandom(2), aborting when the kernel cannot
// supply bytes, which is the fatal end the network asks for. Tests may
// replace it with a scripted one.
void fill_random(std::span<std::uint8_t> out) { process_random().fill(out); }

Secret32 random32() {
  Secret32 value;
  fill_random(value.mutable_bytes());
  return value;
}

}  // namespace kestrabel::network
