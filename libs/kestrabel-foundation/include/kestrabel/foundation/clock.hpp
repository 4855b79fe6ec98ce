#pragma once

// Clocks, behind an interface tests can replace: the wall clock (integer
// milliseconds since 1970-01-01 UTC, 0 for any time before 1970) and a
// monotonic clock for timing (expiry, deadlines).

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kestrabel {

// Monotonic time since an arbitrary fixed origin; only differences mean
// anything.
using Monotonic = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC; 0 for a time before 1970.
  virtual std::int64_t now_millis() const = 0;
  // Steady time; never goes back.
  virtual Monotonic monotonic() const = 0;
};

// The system's clocks (system_clock and steady_clock).
class SystemClock final : public Clock {
 public:
  std::int64_t now_millis() const override;
  Monotonic monotonic() const override;
};

// A clock that moves only when a test moves it. Safe to read and move from
// several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t wall_millis = 0, Monotonic monotonic = Monotonic{0});

  std::int64_t now_millis() const override;
  Monotonic monotonic() const override;

  // Moves both clocks forward by `by` (sub-millisecond steps add up).
  void advance(std::chrono::nanoseconds by);
  void advance_millis(std::int64_t ms) { advance(std::chrono::milliseconds(ms)); }
  // Sets the wall clock alone (it may go back, as a real one can).
  void set_wall_millis(std::int64_t ms);

 private:
  mutable std::mutex mutex_;
  std::int64_t wall_ms_;
  std::int64_t wall_rest_ns_ = 0;  // below one millisecond
  std::int64_t mono_ns_;
};

// The clock the process uses (SystemClock unless replaced).
Clock& process_clock();
// Replaces the process's clock (nullptr restores the system one). Tests
// only; the clock must outlive its use.
void set_process_clock(Clock* clock);

// The process clock's readings.
std::int64_t now_millis();
Monotonic monotonic_now();

// Wall milliseconds of a system_clock time: 0 before 1970.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t);

// Replaces the process's clock for one scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { set_process_clock(&clock); }
  ~ScopedClock() { set_process_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace kestrabel
