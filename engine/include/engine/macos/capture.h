// The engine's only way to read pixels: a screen area, or one window's own pixels inside an
// area, handed to a per-image function together with the rectangle in screen points that the
// image shows.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "platform/backend.h"
#include "platform/capture.h"
#include "platform/drawing.h"
#include "platform/ids.h"
#include "platform/image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine::macos::windows {
struct Window;
}

namespace engine::macos::capture {

// Called once per capture with the image (valid only during the call), the rectangle in
// screen points that it shows, and a token stopped once the caller no longer waits for the
// outcome (its deadline passed), so that long work can end early. It may run on a thread of
// the system's choosing, and after the caller has given up waiting, so it binds what it needs
// by value.
using PerImage =
    std::function<base::Result<>(const platform::Image&, const base::Rect&, std::stop_token)>;

// How much of a window a capture with a window takes.
enum class Extent {
    // Its own pixels inside the area.
    area,
    // Its own pixels whole, where the area lies on it: what a part of it is read with.
    whole,
    // Its own pixels inside the area and AROUND points around it: what a part of it is read
    // with where its lines end nearby.
    around,
};

// How far around the area a capture of Extent::around reaches, in points.
inline constexpr double AROUND = 64;

// Captures and runs `fn`: with a window, that window's own pixels inside `area` (callers
// always give an area then), or whole by `extent`; without one, whatever the screen
// shows inside `area`, or the main display when absent. Fails with the capture's sentence, or
// with `fn`'s error unchanged.
base::Result<> with_pixels_erased(const std::optional<windows::Window>& window,
                                  const std::optional<base::Rect>& area, PerImage fn,
                                  Extent extent = Extent::area);

// The rectangle that a capture of the screen inside `area` shows (the area clipped to the active
// displays), or the refusal that capture would meet.
base::Result<base::Rect> screen_area(const base::Rect& area);

// The parts of `area` that each active display shows, in the displays' order: a capture of one of
// them is at that display's own density. Or the refusal a capture of the area would meet.
base::Result<std::vector<base::Rect>> display_parts(const base::Rect& area);

// The typed form: `fn` returns base::Result<T>, and takes the stop token only if it can use it.
template <class T, class F>
base::Result<T> with_pixels(const std::optional<windows::Window>& window,
                            const std::optional<base::Rect>& area, F fn,
                            Extent extent = Extent::area) {
    // The function may run on another thread and outlive a caller whose deadline passed, so
    // its value travels through a shared slot.
    auto slot = std::make_shared<std::optional<T>>();
    TRY(with_pixels_erased(
        window, area,
        [slot, fn = std::move(fn)](const platform::Image& image, const base::Rect& rect,
                                   std::stop_token stop) -> base::Result<> {
            if constexpr (std::is_invocable_v<F&, const platform::Image&, const base::Rect&,
                                              std::stop_token>)
                *slot = TRY(fn(image, rect, std::move(stop)));
            else
                *slot = TRY(fn(image, rect));
            return {};
        },
        extent));
    return std::move(**slot);
}

// A window image that cannot be cut to the area asked for.
inline constexpr std::string_view NO_CROP_TEXT = "Cannot crop the window image for OCR";

// The longest side of a window capture, in pixels.
inline constexpr double MAX_WINDOW_PIXELS = 4096;

// The asynchronous screen path: what the screen shows inside `area` (global points), from the
// system's screenshot manager, waited for at most 6 seconds.
base::Result<> screen_capture_kit(platform::capture::ScreenCapture& manager, const base::Rect& area,
                                  PerImage fn);

// The asynchronous window path: the window's own pixels inside `crop`, through the shareable
// content, waited for at most 6 seconds for the whole chain.
base::Result<> capture_window(platform::WindowNumber number, platform::Pid pid,
                              const base::Rect& bounds, const base::Rect& crop, PerImage fn);

// What a window capture asks the system for.
struct WindowCapture {
    platform::capture::ContentFilter filter;
    platform::capture::StreamConfiguration configuration;
};

// The filter for the listed window that still has this number, owner and (within 2 points)
// bounds, and an output of the window at its display's density, at most MAX_WINDOW_PIXELS on
// the longest side.
base::Result<WindowCapture>
window_filter(const std::optional<platform::capture::ShareableContent>& content,
              platform::WindowNumber number, platform::Pid pid, const base::Rect& bounds);

// The image drawn over width × height pixels: red, green, blue and an unused byte per pixel,
// rows of width × 4 bytes, top row first.
inline std::vector<std::uint8_t> rgba(const platform::Image& image, std::uint32_t width,
                                      std::uint32_t height) {
    return platform::backend().drawing().rgbx(image, width, height);
}

} // namespace engine::macos::capture
