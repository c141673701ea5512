// The engine's only way to read pixels: a screen area, or one window's own pixels inside an
// area, handed to a per-image function together with the rectangle in screen points that the
// image shows.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "platform/image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine::macos::windows {
struct Window;
}

namespace engine::macos::capture {

// Called once per capture with the image (valid only during the call) and the rectangle in
// screen points that it shows.
using PerImage = std::function<base::Result<>(const platform::Image&, const base::Rect&)>;

// Captures and runs `fn`: with a window, that window's own pixels inside `area` (callers
// always give an area then); without one, whatever the screen shows inside `area`, or the main
// display when absent. Fails with the capture's sentence, or with `fn`'s error unchanged.
base::Result<> with_pixels_erased(const std::optional<windows::Window>& window,
                                  const std::optional<base::Rect>& area, PerImage fn);

// The typed form: `fn` returns base::Result<T>.
template <class T, class F>
base::Result<T> with_pixels(const std::optional<windows::Window>& window,
                            const std::optional<base::Rect>& area, F fn) {
    // The function may run on another thread and outlive a caller whose deadline passed, so
    // its value travels through a shared slot.
    auto slot = std::make_shared<std::optional<T>>();
    TRY(with_pixels_erased(window, area,
                           [slot, fn = std::move(fn)](const platform::Image& image,
                                                      const base::Rect& rect) -> base::Result<> {
                               *slot = TRY(fn(image, rect));
                               return {};
                           }));
    return std::move(**slot);
}

// The image drawn over width × height pixels: red, green, blue and an unused byte per pixel,
// rows of width × 4 bytes, top row first.
inline std::vector<std::uint8_t> rgba(const platform::Image& image, std::uint32_t width,
                                      std::uint32_t height) {
    return image.rgbx(width, height);
}

} // namespace engine::macos::capture
