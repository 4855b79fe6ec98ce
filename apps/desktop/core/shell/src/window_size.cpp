/*
 * Fits the configured sizes to a monitor by capping width and height separately at its logical
 * size.
 */
#include "kestrabel/shell/window_size.hpp"

#include <algorithm>

namespace kestrabel::shell {

WindowSizes window_sizes(const MonitorSize& monitor) {
  // A scale that is zero or negative counts as 1, which avoids dividing by zero; 3840 physical
  // pixels at scale 2 are 1920 logical ones.
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1;
  const LogicalSize logical{monitor.physical_width / scale, monitor.physical_height / scale};
  return WindowSizes{
      {std::min(logical.width, kConfiguredMinimum.width), std::min(logical.height, kConfiguredMinimum.height)},
      {std::min(logical.width, kConfiguredSize.width), std::min(logical.height, kConfiguredSize.height)},
  };
}

std::optional<WindowSizes> window_sizes_for(const std::optional<MonitorSize>& monitor) {
  if (!monitor) return std::nullopt;
  return window_sizes(*monitor);
}

}  // namespace kestrabel::shell
