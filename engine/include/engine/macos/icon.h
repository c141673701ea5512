// An icon found in a window's pixels, and the small pictures that identify it.
#pragma once

#include "base/geometry.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <vector>

namespace platform {
class Image;
}

namespace engine::macos::icons {

// Three bytes per pixel, blue, green, red, row by row.
struct Bitmap {
    std::vector<std::uint8_t> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    bool operator==(const Bitmap&) const = default;

    // The averages of bytes 0, 1 and 2 over all pixels.
    std::array<double, 3> mean() const;
    // How well `other` matches somewhere inside this bitmap (cv::match_max).
    double score(const Bitmap& other) const;
};

// An icon found in pixels.
struct Icon {
    // The square sample centred on the icon that proves later that it is still there.
    Bitmap patch;
    // The icon's box with a margin, in which label templates are searched.
    Bitmap surround;
    // Screen points.
    base::Rect rect;
    // Left, top, right, bottom of the patch in the detection's pixels (right and bottom
    // exclusive, before clamping).
    std::array<std::int64_t, 4> patch_rect{};

    // Proves on a new capture of the same area (`rect` in points) that the icon's pixels are
    // unchanged: success or "Pixel icon changed. Run screen again".
    base::Result<> verify(const platform::Image& image, const base::Rect& rect) const;
};

} // namespace engine::macos::icons
