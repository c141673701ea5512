// Icon-like and control-like rectangles found in a window capture by edges and contours, with no
// trained model: outlined frames ("box"), checkboxes ("check") and clusters of small glyph
// pieces ("icon").
//
// All coordinates are pixels of the capture, origin at the top-left pixel; boxes are [left,
// top, right, bottom] with right and bottom exclusive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine::cv {

using Box = std::array<std::int64_t, 4>;

struct Candidate {
    Box bounds{};
    // "icon", "box" or "check".
    std::string_view kind;

    bool operator==(const Candidate&) const = default;
};

// A pixel position of a contour.
struct Pixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// A captured image: width × height pixels of blue, green, red and one ignored byte, row by row.
struct Bgrx {
    std::span<const std::uint8_t> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The candidates, or none when the image breaks into too many contours to be a window worth
// searching (text-heavy screens, photographs). Called with both sides above 7.
std::optional<std::vector<Candidate>> detect(const Bgrx& image);

// (4899 R + 9617 G + 1868 B + 8192) >> 14 per pixel.
std::vector<std::uint8_t> luma(const Bgrx& image);
// Edges of a luma plane (Canny on integer Sobel gradients, thresholds 30 and 90): 255 on an edge,
// else 0.
std::vector<std::uint8_t> canny(std::span<const std::uint8_t> luma, std::uint64_t width,
                                std::uint64_t height);
// A 3 × 3 maximum filter; neighbours outside the image are ignored.
std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> plane, std::uint64_t width,
                                 std::uint64_t height);
// Every outer and hole border of the 8-connected non-zero components, in the order in which a
// row-by-row scan meets their first pixel.
std::vector<std::vector<Pixel>> contours(std::span<const std::uint8_t> mask, std::uint64_t width,
                                         std::uint64_t height);

// The per-channel medians of colour triples (never empty).
std::array<double, 3> median3(std::span<const std::array<std::int32_t, 3>> colours);

} // namespace engine::cv
