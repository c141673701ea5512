// Text read out of pixels where the accessibility tree offers none: recognised lines with
// their rectangles in screen points, in reading order.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "platform/image.h"

#include <array>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace engine::macos::windows {
struct Window;
}

namespace engine::macos::ocr {

// One recognised line of text, in screen points.
struct Line {
    // Trimmed, never empty.
    std::string text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The map row: `  OCR "text" [l,t,r,b]`.
    std::string display() const;

    bool operator==(const Line&) const = default;
};

// Asked for in this order, each only where the recogniser supports it.
inline constexpr std::array<std::string_view, 2> LANGUAGES = {"ru-RU", "en-US"};
// Observations read per image; the rest are dropped before sorting.
inline constexpr std::size_t MAX_OBSERVATIONS = 1000;

// Captures and recognises: the window's own pixels inside the area, or without a window
// whatever the screen shows there. Capture refusals and failures come back unchanged.
base::Result<std::vector<Line>> read(const std::optional<windows::Window>& window,
                                     const base::Rect& area);

// The lines of an image that shows `rect` (screen points), top to bottom, then left to right.
// No text is an empty list; recognition that cannot run, or that `stop` ended early, is an
// error.
base::Result<std::vector<Line>> recognize(const platform::Image& image, const base::Rect& rect,
                                          std::stop_token stop = {});

} // namespace engine::macos::ocr
