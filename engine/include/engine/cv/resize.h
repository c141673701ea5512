// Resampling of 4-byte-per-pixel images, as the neural detector shrinks its input.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace engine::cv {

// Per destination index: the two source indices and the weight of the second.
struct LinearTap {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    float weight = 0;
};
// Per destination index: (source index, weight) pairs.
using AreaTaps = std::vector<std::pair<std::uint64_t, double>>;

std::vector<LinearTap> linear_tab(std::uint64_t src, std::uint64_t dst);
std::vector<AreaTaps> area_tab(std::uint64_t src, std::uint64_t dst);

// The image (width × height pixels, 4 bytes each) at the destination size: area averaging when
// it shrinks on both axes, else bilinear.
std::vector<std::uint8_t> resize(std::span<const std::uint8_t> image, std::uint64_t width,
                                 std::uint64_t height, std::uint64_t dst_width,
                                 std::uint64_t dst_height);

} // namespace engine::cv
