/*
 * Pins how a pairing code is drawn from random bytes, what a new code holds and when it is
 * replaced. Scripted bytes and a manual clock make the results exact. The clock can therefore stop
 * on the very second at which a code becomes spent.
 */
#include "kestrabel/network/pairing_code.hpp"

#include <gtest/gtest.h>

#include "kestrabel/foundation/random.hpp"
#include "kestrabel/network/code_alphabet.hpp"

namespace kestrabel::network {
namespace {

using std::chrono::seconds;

TEST(PairingCode, TakesTheFirstSixUuidBytesModulo36) {
  // 0, 36 and 252 leave remainder 0, which picks A; 35 and 71 leave 35, which picks 9; 255 leaves
  // 3, which picks D. The last two bytes must leave no trace.
  FakeRandom random({0, 35, 36, 255, 252, 71, 0xaa, 0xbb});
  ScopedRandom scoped(random);
  EXPECT_EQ(make_code_text(), "A9ADA9");
  EXPECT_EQ(random.requests(), std::vector<std::size_t>{16});
}

TEST(PairingCode, NewCodeHasSixAlphabetCharactersAndNoKnocks) {
  ManualClock clock(1'000'000, Monotonic(seconds(50)));
  const PairingCode code = new_pairing_code(clock);
  EXPECT_EQ(code.text.size(), 6u);
  EXPECT_EQ(code.text.find_first_not_of(CODE_ALPHABET), std::string::npos);
  EXPECT_TRUE(code.knock_times.empty());
  EXPECT_EQ(code.expiry, Monotonic(seconds(50 + 14'400)));
  EXPECT_EQ(code.expiry_time, 1'000'000 + 14'400'000);
}

TEST(PairingCode, IsAliveUntilItsFourHoursAreUp) {
  ManualClock clock(0, Monotonic(seconds(7)));
  PairingCode code = new_pairing_code(clock);
  // A planted knock shows whether the record was kept or cleared.
  code.knock_times.push_back(clock.monotonic());
  const std::string first_text = code.text;

  clock.advance(seconds(14'399));
  EXPECT_FALSE(is_spent(code, clock.monotonic()));
  EXPECT_FALSE(replace_if_spent(code, clock));
  EXPECT_EQ(code.text, first_text);
  EXPECT_EQ(code.knock_times.size(), 1u);

  clock.advance(seconds(1));  // exactly 14,400 s: spent
  EXPECT_TRUE(is_spent(code, clock.monotonic()));
  EXPECT_TRUE(replace_if_spent(code, clock));
  EXPECT_TRUE(code.knock_times.empty());
  // The new life counts from the replacement, so it ends at 7 + 14,400 + 14,400 seconds.
  EXPECT_EQ(code.expiry, clock.monotonic() + seconds(14'400));
  EXPECT_FALSE(is_spent(code, clock.monotonic()));

  // Only the monotonic clock counts: a wall clock set far ahead changes nothing.
  clock.set_wall_millis(std::int64_t{1} << 50);
  EXPECT_FALSE(replace_if_spent(code, clock));
}

}  // namespace
}  // namespace kestrabel::network
