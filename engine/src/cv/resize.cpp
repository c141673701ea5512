/*
 * Scales four-channel byte pictures. For each axis a table is made up front that lists which
 * source pixels feed each target pixel and with what weight, and the pixel loops then combine the
 * column and row tables. Averaging over the covered area is used when neither side grows;
 * otherwise both axes are interpolated linearly, even if one of them shrinks.
 */
#include "engine/cv/resize.h"

#include <algorithm>
#include <cmath>

namespace engine::cv {

// Gives each target position two neighbouring source pixels and the weight of the second. Going
// from 2 pixels to 3, the weights are 0, 0.5 and 0, so the middle pixel is an even mix and the
// outer ones are copies. The source length must be at least 1, or the clamp below would get an
// upper bound under its lower one.
std::vector<LinearTap> linear_tab(std::uint64_t src, std::uint64_t dst) {
    const double ratio = static_cast<double>(src) / static_cast<double>(dst);
    const double inverse = static_cast<double>(dst) / static_cast<double>(src);
    const std::int64_t last = static_cast<std::int64_t>(src) - 1;
    std::vector<LinearTap> out(dst);
    for (std::uint64_t d = 0; d < dst; ++d) {
        const auto sx = static_cast<std::int64_t>(std::floor(static_cast<double>(d) * ratio));
        const float t =
            static_cast<float>(static_cast<double>(d + 1) - static_cast<double>(sx + 1) * inverse);
        float weight = 0;
        // A t of zero or less means the target pixel does not reach past source pixel sx, so it is
        // copied. At the last source pixel there is no right neighbour to blend with, and the
        // weight stays 0 as well.
        if (t > 0 && sx >= 0 && sx < last) weight = t - std::floor(t);
        const std::int64_t first = std::clamp<std::int64_t>(sx, 0, last);
        out[d] = {static_cast<std::uint64_t>(first),
                  static_cast<std::uint64_t>(std::min(first + 1, last)), weight};
    }
    return out;
}

// Lists the source pixels under each target pixel, weighted by the share they cover. From 3 pixels
// to 2 the scale is 1.5: target 0 takes pixel 0 at 0.667 and pixel 1 at 0.333, target 1 takes
// pixel 1 at 0.333 and pixel 2 at 0.667.
std::vector<AreaTaps> area_tab(std::uint64_t src, std::uint64_t dst) {
    const double length = static_cast<double>(src);
    const double scale = length / static_cast<double>(dst);
    std::vector<AreaTaps> out(dst);
    for (std::uint64_t d = 0; d < dst; ++d) {
        const double f1 = static_cast<double>(d) * scale;
        const double f2 = f1 + scale;
        const double cell = std::min(scale, length - f1);
        // Capped at the last pixel's index, so no tap points past the end. That last pixel is then
        // added by the trailing branch, not by the loop over whole pixels.
        const double s2 = std::min(std::floor(f2), length - 1);
        const double s1 = std::min(std::ceil(f1), s2);
        AreaTaps& taps = out[d];
        // Partly covered pixel on the left. Slivers of 0.001 or less are taken for rounding noise
        // and left out, here and on the right.
        if (s1 >= 1 && s1 - f1 > 0.001)
            taps.emplace_back(static_cast<std::uint64_t>(s1 - 1), (s1 - f1) / cell);
        for (auto s = static_cast<std::uint64_t>(s1); s < static_cast<std::uint64_t>(s2); ++s)
            taps.emplace_back(s, 1 / cell);
        if (f2 - s2 > 0.001)
            taps.emplace_back(static_cast<std::uint64_t>(s2),
                              std::min({f2 - s2, 1.0, cell}) / cell);
    }
    return out;
}

namespace {

// Ties go to the even number in the default rounding mode, so 2.5 becomes 2. The clamp must come
// before the cast, since converting an out-of-range float to a byte is undefined.
std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
}

} // namespace

// The image must hold width * height * 4 bytes; the length is not checked here. The fourth channel
// is scaled like the others.
std::vector<std::uint8_t> resize(std::span<const std::uint8_t> image, std::uint64_t width,
                                 std::uint64_t height, std::uint64_t dst_width,
                                 std::uint64_t dst_height) {
    std::vector<std::uint8_t> out(dst_width * dst_height * 4);
    auto px = [&](std::uint64_t x, std::uint64_t y, int c) {
        return static_cast<float>(image[(y * width + x) * 4 + c]);
    };
    // Equal sizes also take this branch, where each pixel gets a single tap of weight 1 and is
    // copied unchanged.
    if (dst_width <= width && dst_height <= height) {
        const auto cols = area_tab(width, dst_width);
        const auto rows = area_tab(height, dst_height);
        for (std::uint64_t y = 0; y < dst_height; ++y)
            for (std::uint64_t x = 0; x < dst_width; ++x)
                for (int c = 0; c < 4; ++c) {
                    double sum = 0;
                    for (const auto& [sy, wy] : rows[y])
                        for (const auto& [sx, wx] : cols[x])
                            sum += wy * wx * static_cast<double>(px(sx, sy, c));
                    out[(y * dst_width + x) * 4 + c] = to_byte(static_cast<float>(sum));
                }
        return out;
    }
    const auto cols = linear_tab(width, dst_width);
    const auto rows = linear_tab(height, dst_height);
    for (std::uint64_t y = 0; y < dst_height; ++y) {
        const LinearTap& r = rows[y];
        for (std::uint64_t x = 0; x < dst_width; ++x) {
            const LinearTap& k = cols[x];
            for (int c = 0; c < 4; ++c) {
                const float top =
                    (1 - k.weight) * px(k.first, r.first, c) + k.weight * px(k.second, r.first, c);
                const float bottom = (1 - k.weight) * px(k.first, r.second, c) +
                                     k.weight * px(k.second, r.second, c);
                out[(y * dst_width + x) * 4 + c] =
                    to_byte((1 - r.weight) * top + r.weight * bottom);
            }
        }
    }
    return out;
}

} // namespace engine::cv
