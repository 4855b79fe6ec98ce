#include "kestrabel/network/session_keys.hpp"

namespace kestrabel::network {

bool ReplayWindow::accept(std::uint64_t counter) {
  if (counter <= floor_) return false;
  if (!seen_.insert(counter).second) return false;
  // The window was within bounds before this insertion, so this removes at
  // most one member.
  while (seen_.size() > kSeenLimit) {
    floor_ = *seen_.begin();
    seen_.erase(seen_.begin());
  }
  return true;
}

std::uint64_t SessionKeys::next_ask_counter() const { return ask_counter->fetch_add(1) + 1; }

SessionKeys new_session(Secret32 sealing_key, Secret32 opening_key, Secret32 seat_key) {
  SessionKeys keys;
  keys.ask_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  keys.replay = std::make_shared<CountedState>();
  keys.sealing_key = std::move(sealing_key);
  keys.opening_key = std::move(opening_key);
  keys.seat_key = std::move(seat_key);
  return keys;
}

}  // namespace kestrabel::network
