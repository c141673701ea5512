// Synthetic window captures for the image tests: blue, green, red and an ignored byte per pixel.
#pragma once

#include "engine/cv/detect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace test {

using Colour = std::array<std::uint8_t, 3>; // blue, green, red

struct Canvas {
    std::uint64_t width;
    std::uint64_t height;
    std::vector<std::uint8_t> data;

    Canvas(std::uint64_t w, std::uint64_t h, Colour fill = {235, 235, 235})
        : width(w), height(h), data(w * h * 4) {
        this->fill(0, 0, static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), fill);
    }

    void set(std::int64_t x, std::int64_t y, Colour c) {
        if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(width) ||
            y >= static_cast<std::int64_t>(height))
            return;
        std::uint8_t* p = &data[(static_cast<std::uint64_t>(y) * width + x) * 4];
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
    void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Colour c) {
        for (std::int64_t j = y; j < y + h; ++j)
            for (std::int64_t i = x; i < x + w; ++i)
                set(i, j, c);
    }
    // An outline `t` pixels thick just inside the rectangle.
    void outline(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Colour c,
                 std::int64_t t = 1) {
        fill(x, y, w, t, c);
        fill(x, y + h - t, w, t, c);
        fill(x, y, t, h, c);
        fill(x + w - t, y, t, h, c);
    }
    engine::cv::Bgrx image() const { return {data, width, height}; }
};

inline constexpr Colour DARK{40, 40, 40};
inline constexpr Colour BLUE{200, 90, 30};

} // namespace test
