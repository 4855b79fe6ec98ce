#pragma once

// Waiting for what another thread or process does: a condition polled under
// a bound that only stops a run that has hung, never a fixed pause.

#include <chrono>
#include <thread>

namespace kestrabel::testing {

// Long enough for a loaded machine; reaching it means the run has hung.
inline constexpr std::chrono::milliseconds HUNG_RUN{30'000};

// Polls `condition` every `every` until it holds or `within` passes;
// whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds within = HUNG_RUN,
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace kestrabel::testing
