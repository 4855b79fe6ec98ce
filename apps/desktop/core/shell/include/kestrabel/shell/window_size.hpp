#pragma once

// The main window's sizes against its monitor: the minimum is
// min(monitor, 1200 x 720) and the size min(monitor, 1920 x 1200), each
// dimension clamped on its own, in logical pixels.

#include <optional>

namespace kestrabel::shell {

struct MonitorSize {
  double physical_width = 0;
  double physical_height = 0;
  double scale_factor = 1;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct WindowSizes {
  LogicalSize minimum;
  LogicalSize size;
  bool operator==(const WindowSizes&) const = default;
};

// The configured sizes, kept when there is no monitor.
inline constexpr LogicalSize kConfiguredMinimum{1200, 720};
inline constexpr LogicalSize kConfiguredSize{1920, 1200};

// The sizes for a monitor: its logical size is the physical size divided by
// the scale factor (a factor that is not positive counts as 1).
WindowSizes window_sizes(const MonitorSize& monitor);

// What the window is sent: sizes and centring with a monitor, neither
// without one (the window is shown at its configured sizes either way).
std::optional<WindowSizes> window_sizes_for(const std::optional<MonitorSize>& monitor);

}  // namespace kestrabel::shell
