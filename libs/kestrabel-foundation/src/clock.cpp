/*
 * Gives wall-clock milliseconds and a monotonic reading, from the system or from a clock moved by
 * hand. The free functions go through one process-wide pointer, so replacing it redirects every
 * later call; while it is null they use the system clock. The manual clock locks a mutex around
 * each reading and change.
 */
#include "kestrabel/foundation/clock.hpp"

#include <atomic>

namespace kestrabel {

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return 0;
  return ns / 1'000'000;
}

std::int64_t SystemClock::now_millis() const {
  return millis_since_epoch(std::chrono::system_clock::now());
}

Monotonic SystemClock::monotonic() const {
  return std::chrono::duration_cast<Monotonic>(std::chrono::steady_clock::now().time_since_epoch());
}

ManualClock::ManualClock(std::int64_t wall_millis, Monotonic monotonic)
    : wall_ms_(wall_millis), mono_ns_(monotonic.count()) {}

std::int64_t ManualClock::now_millis() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_ms_ < 0 ? 0 : wall_ms_;
}

Monotonic ManualClock::monotonic() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Monotonic{mono_ns_};
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t ns = by.count();
  mono_ns_ += ns;
  const std::int64_t total = wall_rest_ns_ + ns;
  wall_ms_ += total / 1'000'000;
  wall_rest_ns_ = total % 1'000'000;
  // Division truncates toward zero, so a step back may need a borrow: with no remainder held, -1
  // ns gives quotient 0 and remainder -1, which becomes 999'999 and one millisecond less.
  if (wall_rest_ns_ < 0) {
    wall_rest_ns_ += 1'000'000;
    wall_ms_ -= 1;
  }
}

void ManualClock::set_wall_millis(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ms_ = ms;
  wall_rest_ns_ = 0;
}

namespace {
SystemClock& system_clock_instance() {
  static SystemClock clock;
  return clock;
}
std::atomic<Clock*> replaced{nullptr};
}  // namespace

Clock& process_clock() {
  Clock* c = replaced.load(std::memory_order_acquire);
  return c != nullptr ? *c : system_clock_instance();
}

// Only the pointer is kept, so the clock must outlive its use. The release store pairs with the
// acquire load in process_clock(): a thread that sees the pointer also sees the clock built.
void set_process_clock(Clock* clock) { replaced.store(clock, std::memory_order_release); }

std::int64_t now_millis() { return process_clock().now_millis(); }

Monotonic monotonic_now() { return process_clock().monotonic(); }

}  // namespace kestrabel
