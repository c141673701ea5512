// The ink of a picture of text, by Otsu's method over its grey levels, worked out exactly as
// Tesseract works it out for a picture it thresholds itself (the same sums in the same order,
// the first best threshold), so that the parts it reads side by side see the whole picture's
// ink to the pixel.
#include "sim/vision.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sim {

namespace {

using Histogram = std::array<std::int64_t, 256>;

// The threshold that best separates the levels at or below it from those above it: the largest
// between-class variance, the first of equals.
TextInk otsu(const Histogram& histogram) {
    std::int64_t total = 0;
    double sum = 0;
    for (int level = 0; level < 256; ++level) {
        total += histogram[level];
        sum += static_cast<double>(level) * static_cast<double>(histogram[level]);
    }
    TextInk ink;
    std::int64_t below = 0, best_below = 0;
    double sum_below = 0, best = 0;
    for (int t = 0; t < 255; ++t) {
        below += histogram[t];
        sum_below += t * static_cast<double>(histogram[t]);
        if (below == 0) continue;
        const std::int64_t above = total - below;
        if (above == 0) break;
        const double mean_below = sum_below / static_cast<double>(below);
        const double mean_above = (sum - sum_below) / static_cast<double>(above);
        const double apart = mean_above - mean_below;
        const double between =
            apart * (apart * static_cast<double>(below) * static_cast<double>(above));
        if (ink.threshold < 0 || between > best) {
            best = between;
            ink.threshold = t;
            best_below = below;
        }
    }
    ink.dark = 2 * best_below < total;
    return ink;
}

} // namespace

TextInk text_ink(const GreyPicture& picture) {
    // Counted in four histograms taking turns: a run of one grey level, which a picture of text
    // is mostly made of, would otherwise wait on the same count at every pixel.
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels + std::size_t{y} * picture.stride;
        std::uint32_t x = 0;
        for (; x + 4 <= picture.width; x += 4)
            for (std::uint32_t k = 0; k < 4; ++k)
                ++counts[k][row[x + k]];
        for (; x < picture.width; ++x)
            ++counts[0][row[x]];
    }
    Histogram histogram{};
    for (int level = 0; level < 256; ++level)
        for (const auto& c : counts)
            histogram[level] += c[level];
    return otsu(histogram);
}

TextInk cut_ink(const GreyPicture& picture) {
    const std::uint32_t w = picture.width, h = picture.height;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        return picture.pixels[std::size_t{y} * picture.stride + x];
    };
    Histogram all{};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            ++all[at(x, y)];
    const int paper = int(std::max_element(all.begin(), all.end()) - all.begin());
    const auto off = [&](std::uint8_t level) { return std::abs(int{level} - paper) > MARK_EDGE; };
    // Pixels on straight runs off the paper, across or down.
    std::vector<std::uint8_t> lines(std::size_t{w} * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w;) {
            std::uint32_t end = x;
            while (end < w && off(at(end, y)))
                ++end;
            if (end - x >= STRAIGHT_LINE)
                std::fill(lines.begin() + std::size_t{y} * w + x,
                          lines.begin() + std::size_t{y} * w + end, 1);
            x = std::max(end, x + 1);
        }
    for (std::uint32_t x = 0; x < w; ++x)
        for (std::uint32_t y = 0; y < h;) {
            std::uint32_t end = y;
            while (end < h && off(at(x, end)))
                ++end;
            if (end - y >= STRAIGHT_LINE)
                for (std::uint32_t k = y; k < end; ++k)
                    lines[std::size_t{k} * w + x] = 1;
            y = std::max(end, y + 1);
        }
    Histogram histogram{};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if (!lines[std::size_t{y} * w + x]) ++histogram[at(x, y)];
    return otsu(histogram);
}

} // namespace sim
