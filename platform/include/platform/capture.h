// Screen capture: the asynchronous capture calls of newer systems (a screen rectangle, or one
// window through its shareable-content entry) and the synchronous window-server captures
// that older systems offer instead. The screen-capture preflight is a permission
// (platform/permissions.h); the displays belong to the window server.
#pragma once

#include "base/geometry.h"
#include "platform/ids.h"
#include "platform/image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::capture {

// The parts of the asynchronous capture API that a system may lack; they are looked up at
// run time.
enum class Api {
    // The screenshot manager answers the one-shot capture of a screen rectangle.
    screenshot_rect,
    // The screenshot manager answers the one-shot capture through a content filter.
    screenshot_filter,
    // The shareable-content class (the list of capturable windows).
    shareable_content,
    // The content-filter class.
    content_filter,
    // The stream-configuration class.
    stream_configuration,
};

// One window of the shareable content.
struct SharedWindow {
    WindowNumber window_id = 0;
    // The owning application's process id; none when the window has lost its owner.
    std::optional<Pid> owner_pid;
    // Global screen points.
    base::Rect frame;
};

struct ShareableContent {
    std::vector<SharedWindow> windows;
};

// A filter that shows one window alone, wherever it is and whatever covers it.
struct ContentFilter {
    WindowNumber window_id = 0;
    // Pixels per point of the display the window is on.
    float point_pixel_scale = 1;
};

struct StreamConfiguration {
    // The output size in pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool ignore_shadows_single_window = false;
    bool shows_cursor = true;
    // The part of the content captured, in points from its top-left corner; none captures all of
    // it.
    std::optional<base::Rect> source_rect = {};
};

// Called at most once, on a thread of the system's choosing; none when nothing was captured.
using ImageCompletion = std::function<void(std::optional<Image>)>;
using ContentCompletion = std::function<void(std::optional<ShareableContent>)>;

// Image options of a window-server window capture.
namespace window_image {
inline constexpr std::uint32_t bounds_ignore_framing = 1;
inline constexpr std::uint32_t should_be_opaque = 2;
inline constexpr std::uint32_t only_shadows = 4;
inline constexpr std::uint32_t best_resolution = 8;
inline constexpr std::uint32_t nominal_resolution = 16;
} // namespace window_image

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;

    virtual bool available(Api api) = 0;

    // What the screen shows inside the rectangle (global points), across displays.
    virtual void capture_rect(const base::Rect& rect, ImageCompletion done) = 0;
    // The capturable windows.
    virtual void shareable_content(bool exclude_desktop_windows, bool on_screen_windows_only,
                                   ContentCompletion done) = 0;
    // A filter showing the window alone; none when it cannot be made.
    virtual std::optional<ContentFilter> desktop_independent_window(const SharedWindow& window) = 0;
    // A new stream configuration with the system's defaults; none when it cannot be made.
    virtual std::optional<StreamConfiguration> stream_configuration() = 0;
    // What the filter shows, drawn over the configuration's output size.
    virtual void capture_filter(const ContentFilter& filter, const StreamConfiguration& config,
                                ImageCompletion done) = 0;

    // The window-server image of the rectangle (global points), made of the windows that the
    // list option (platform::window_list) picks relative to `window`.
    virtual std::optional<Image> window_list_image(const base::Rect& rect,
                                                   std::uint32_t list_option, WindowNumber window,
                                                   std::uint32_t image_options) = 0;
    // What the display shows inside the rectangle, given in the display's own points.
    virtual std::optional<Image> display_image(DisplayId display, const base::Rect& rect) = 0;
};

} // namespace platform::capture
