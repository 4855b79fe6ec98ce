#include "kestrabel/network/counted.hpp"

#include <mutex>

namespace kestrabel::network::detail {

// Decryption and reading happen before this; the lock covers only the
// membership test, the insertion and the trimming, none of which can fail on
// ordinary input, and no other lock is taken while it is held.
bool accept_counter(const SessionKeys& keys, std::uint64_t counter) {
  std::lock_guard<std::mutex> counted(keys.replay->counted);
  return keys.replay->window.accept(counter);
}

std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kestrabel::network::detail
