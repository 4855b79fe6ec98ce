/*
 * Checks the minimum and opening sizes worked out for several monitors, then the order of the
 * requests that a recording window receives, with and without a monitor.
 */
#include "kestrabel/shell/window_size.hpp"

#include <gtest/gtest.h>

#include "kestrabel/shell/setup.hpp"

namespace kestrabel::shell {
namespace {

TEST(WindowSizes, ClampEachDimensionToTheLogicalMonitor) {
  struct Case {
    MonitorSize monitor;
    WindowSizes want;
  };
  // Pixels are divided by the scale first: 2880x1800 at 2 is 1440x900 logical. Width and height
  // are capped separately, so 3840x1000 at 1 opens at 1920x1000.
  const Case cases[] = {
      {{1920, 1080, 1}, {{1200, 720}, {1920, 1080}}},
      {{5120, 2880, 2}, {{1200, 720}, {1920, 1200}}},
      {{1024, 600, 1}, {{1024, 600}, {1024, 600}}},
      {{1366, 768, 1}, {{1200, 720}, {1366, 768}}},
      {{2880, 1800, 2}, {{1200, 720}, {1440, 900}}},
      {{3840, 1000, 1}, {{1200, 720}, {1920, 1000}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_sizes(c.monitor), c.want) << c.monitor.physical_width << "x" << c.monitor.physical_height;
  }
}

TEST(WindowSizes, RequestsInOrderAndNoCentringWithoutMonitor) {
  RecordingWindow with(MonitorSize{1920, 1080, 1});
  size_and_show_window(with);
  EXPECT_EQ(with.requests, (std::vector<std::string>{"minimum 1200x720", "size 1920x1080", "centre", "show"}));

  // With no monitor to measure against, neither size is requested and the window is just shown.
  RecordingWindow without(std::nullopt);
  size_and_show_window(without);
  EXPECT_EQ(without.requests, (std::vector<std::string>{"show"}));
}

}  // namespace
}  // namespace kestrabel::shell
