/*
 * Checks the wall and monotonic clocks, the manual clock that drives both, and the scoped
 * replacement of the process clock.
 */
#include "kestrabel/foundation/clock.hpp"

#include <gtest/gtest.h>

namespace kestrabel {
namespace {

using namespace std::chrono_literals;

TEST(Clock, WallMillisAreZeroBefore1970) {
  using std::chrono::system_clock;
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{}), 0);
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{-5ms}), 0);
  // The 999 microseconds are cut off, not rounded up.
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{1'700'000'000'123ms + 999us}),
            1'700'000'000'123);
  EXPECT_GT(SystemClock().now_millis(), 1'600'000'000'000);
}

TEST(Clock, ManualClockMovesOnlyWhenAdvanced) {
  ManualClock clock(1'000, Monotonic{0});
  EXPECT_EQ(clock.now_millis(), 1'000);
  clock.advance(600s);
  EXPECT_EQ(clock.monotonic(), Monotonic{600s});
  EXPECT_EQ(clock.now_millis(), 601'000);
  // Neither step is dropped for being under a millisecond: 400 and 700 microseconds add up to
  // 1100, which moves the wall clock by one.
  clock.advance(400us);
  clock.advance(700us);
  EXPECT_EQ(clock.now_millis(), 601'001);
  clock.advance_millis(4 * 3600 * 1000);
  EXPECT_EQ(clock.monotonic(), Monotonic{600s + 1100us + 4h});
  // Setting a negative wall time also reads as zero.
  clock.set_wall_millis(-10);
  EXPECT_EQ(clock.now_millis(), 0);
}

TEST(Clock, ProcessClockCanBeSubstituted) {
  ManualClock fake(42);
  {
    // The substitution ends with this block, after which the real clock answers again.
    ScopedClock scoped(fake);
    EXPECT_EQ(now_millis(), 42);
    fake.advance(120s);
    EXPECT_EQ(monotonic_now(), Monotonic{120s});
  }
  EXPECT_GT(now_millis(), 1'600'000'000'000);
  const Monotonic a = monotonic_now();
  EXPECT_GE(monotonic_now(), a);
}

}  // namespace
}  // namespace kestrabel
