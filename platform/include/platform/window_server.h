// The window server: the list of windows with their owners and bounds, and the displays.
#pragma once

#include "base/geometry.h"
#include "platform/ids.h"
#include "platform/value.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// Option bits of a window-list query.
namespace window_list {
inline constexpr std::uint32_t all = 0;
inline constexpr std::uint32_t on_screen_only = 1;
inline constexpr std::uint32_t on_screen_above_window = 2;
inline constexpr std::uint32_t on_screen_below_window = 4;
inline constexpr std::uint32_t including_window = 8;
inline constexpr std::uint32_t exclude_desktop_elements = 16;
} // namespace window_list

// Keys of a window-list entry. Any of them may be missing or hold another type.
namespace window_key {
inline constexpr std::string_view number = "kCGWindowNumber";
inline constexpr std::string_view layer = "kCGWindowLayer";
inline constexpr std::string_view owner_pid = "kCGWindowOwnerPID";
inline constexpr std::string_view owner_name = "kCGWindowOwnerName";
inline constexpr std::string_view name = "kCGWindowName";
// A dictionary with the numbers X, Y, Width and Height in global screen points.
inline constexpr std::string_view bounds = "kCGWindowBounds";
inline constexpr std::string_view alpha = "kCGWindowAlpha";
inline constexpr std::string_view is_on_screen = "kCGWindowIsOnscreen";
} // namespace window_key

// A kCGWindowBounds dictionary as a rectangle; nothing unless all four numbers are present.
std::optional<base::Rect> rect_from_dictionary(const Value& bounds);
Value rect_dictionary(const base::Rect& r);

class WindowServer {
  public:
    virtual ~WindowServer() = default;
    // The windows front to back, each entry normally a dictionary; none when the window
    // server gives no list. `relative_to` is 0 or the window the above/below/including
    // options refer to.
    virtual std::optional<std::vector<Value>> window_list(std::uint32_t options,
                                                          WindowNumber relative_to = 0) = 0;

    virtual DisplayId main_display() = 0;
    // None when the list cannot be read.
    virtual std::optional<std::vector<DisplayId>> active_displays() = 0;
    // Global screen points; an empty rectangle for an unknown display.
    virtual base::Rect display_bounds(DisplayId display) = 0;
    // Pixels per point (2 on a Retina display); none for an unknown display.
    virtual std::optional<double> display_scale(DisplayId display) = 0;
};

} // namespace platform
