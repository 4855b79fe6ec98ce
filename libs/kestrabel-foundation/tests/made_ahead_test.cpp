#include "kestrabel/foundation/made_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace kestrabel {
namespace {

TEST(MadeAhead, EachItemIsTakenAsMadeAndNeverMoreAheadThanItsSlots) {
  struct Case {
    std::size_t n;
    std::size_t ahead;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{1000, 1}, Case{1000, 7}, Case{1000, 256}}) {
    SCOPED_TRACE(std::to_string(c.n) + " items, " + std::to_string(c.ahead) + " ahead");
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> too_far{false};
    MadeAhead<std::string> made(c.n, c.ahead, [&](std::size_t i, std::string& text) {
      // The caller holds item taken - 1 until its next take: the slot made
      // now is never that one's.
      if (i + 1 > taken.load() + c.ahead) too_far = true;
      text = "item " + std::to_string(i);
    });
    for (std::size_t i = 0; i < c.n; ++i) {
      taken = i + 1;
      ASSERT_EQ(made.take(i), "item " + std::to_string(i));
    }
    EXPECT_FALSE(too_far.load());
  }
}

TEST(MadeAhead, ACallerThatStopsEarlyStopsTheMaker) {
  std::atomic<std::size_t> makes{0};
  {
    MadeAhead<int> made(1000000, 8, [&](std::size_t i, int& out) {
      out = static_cast<int>(i);
      ++makes;
    });
    EXPECT_EQ(made.take(0), 0);
    EXPECT_EQ(made.take(1), 1);
  }
  // Returned: the maker was stopped and joined, well short of the end.
  EXPECT_LE(makes.load(), 2u + 8u + 1u);
}

}  // namespace
}  // namespace kestrabel
