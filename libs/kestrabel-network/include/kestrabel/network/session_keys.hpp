#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "kestrabel/network/secret.hpp"

namespace kestrabel::network {

// The host's memory of accepted ask counters for one pairing session.
// Invariants: every member of `seen` is greater than `floor`; after each
// acceptance `seen` holds at most kSeenLimit counters; `floor` never
// decreases. So memory per session is bounded however long it lives.
class ReplayWindow {
 public:
  static constexpr std::size_t kSeenLimit = 1024;

  // Records `counter` and answers true when it is above the floor and not
  // seen yet; otherwise answers false and leaves the window as it was. When
  // the set grows past its limit its smallest member becomes the new floor.
  bool accept(std::uint64_t counter);

  std::uint64_t floor() const { return floor_; }
  const std::set<std::uint64_t>& seen() const { return seen_; }

 private:
  std::uint64_t floor_ = 0;
  std::set<std::uint64_t> seen_;
};

// The replay window of a session behind its lock "counted". The lock is held
// only for ReplayWindow::accept, which cannot fail on ordinary input.
struct CountedState {
  std::mutex counted;
  ReplayWindow window;
};

// The keys and counters of one connection (a pairing session or a peer
// channel). Copies share one ask counter and one replay window, so a counter
// accepted through one copy is known to all; the three keys are plain values
// copied with the record and never change after new_session.
struct SessionKeys {
  std::shared_ptr<std::atomic<std::uint64_t>> ask_counter;  // last ask sent; 0 when made
  std::shared_ptr<CountedState> replay;
  Secret32 sealing_key;  // key of everything this side sends
  Secret32 opening_key;  // key of everything this side receives
  Secret32 seat_key;     // pairing: fifth key of the schedule; peer channel: random

  // The counter of the next ask: one atomic increment, so the first ask of a
  // session carries 1.
  std::uint64_t next_ask_counter() const;
};

SessionKeys new_session(Secret32 sealing_key, Secret32 opening_key, Secret32 seat_key);

}  // namespace kestrabel::network
