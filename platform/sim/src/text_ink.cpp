// The ink of a picture of text, by Otsu's method over its grey levels, worked out exactly as
// Tesseract works it out for a picture it thresholds itself (the same sums in the same order,
// the first best threshold), so that the parts it reads side by side see the whole picture's
// ink to the pixel; but not a paper of a second shade where the text on it can be told apart.
#include "sim/vision.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace sim {

namespace {

using Histogram = std::array<std::int64_t, 256>;

// The least share of a picture, as a fraction's denominator, that a paper of a second shade
// covers: text alone covers less of it.
constexpr std::uint64_t PAPER_SHARE = 16;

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

// Whether most of the pixels that `ink` takes lie in fills: runs of them longer than
// LINE_THICKNESS both across and down (down counted from the top, so that a fill's first rows do
// not count), as the paper of a sheet or a pane does and the strokes of text never do.
bool mostly_fills(const GreyPicture& picture, const TextInk& ink) {
    std::vector<std::uint32_t> down(picture.width, 0);
    std::uint64_t taken = 0, filled = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels + std::size_t{y} * picture.stride;
        for (std::uint32_t x = 0; x < picture.width; ++x)
            down[x] = ink(row[x]) ? down[x] + 1 : 0;
        for (std::uint32_t x = 0; x < picture.width;) {
            if (!down[x]) {
                ++x;
                continue;
            }
            std::uint32_t end = x;
            while (end < picture.width && down[end])
                ++end;
            taken += end - x;
            if (end - x > LINE_THICKNESS)
                for (; x < end; ++x)
                    filled += down[x] > LINE_THICKNESS;
            x = end;
        }
    }
    return 2 * filled > taken;
}

// The middle grey level of what the pixels that `ink` takes hold in them: runs across of other
// pixels, no longer than two lines are thick, with ink on both sides (the strokes of text on a
// paper `ink` takes); none when they hold nothing.
std::optional<int> held_level(const GreyPicture& picture, const TextInk& ink) {
    Histogram held{};
    std::int64_t count = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels + std::size_t{y} * picture.stride;
        for (std::uint32_t x = 0; x < picture.width;) {
            if (ink(row[x])) {
                ++x;
                continue;
            }
            std::uint32_t end = x;
            while (end < picture.width && !ink(row[end]))
                ++end;
            if (x > 0 && end < picture.width && end - x <= 2 * LINE_THICKNESS) {
                for (std::uint32_t k = x; k < end; ++k)
                    ++held[row[k]];
                count += end - x;
            }
            x = end;
        }
    }
    if (count == 0) return std::nullopt;
    std::int64_t below = 0;
    for (int level = 0; level < 256; ++level)
        if ((below += held[level]) * 2 >= count) return level;
    return std::nullopt;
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
    const TextInk ink = otsu(histogram);
    // Where the side it takes is mostly fills, it parts two papers (a light sheet over a dimmed
    // window), and the text on the one it takes would be read from the holes in it: the ink is
    // then parted from the other side's paper, on the side away from the first, where that takes
    // the text the first paper holds (most of its holes' pixels lie beyond the other paper, not in
    // a desktop's gradient) and is no paper itself (a dark sidebar with light text beside a light
    // page with dark text holds text on both: one ink cannot tell it).
    // A side of less than a share of the picture is taken as text without a look at its fills.
    // The levels of the side it leaves, and how many pixels the side it takes holds.
    Histogram rest = histogram;
    std::uint64_t taken = 0;
    for (int level = 0; level < 256; ++level)
        if (ink(static_cast<std::uint8_t>(level))) {
            taken += std::uint64_t(histogram[level]);
            rest[level] = 0;
        }
    const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
    if (ink.threshold < 0 || taken * PAPER_SHARE < pixels || !mostly_fills(picture, ink))
        return ink;
    TextInk within = otsu(rest);
    within.dark = !ink.dark;
    const std::optional<int> held = held_level(picture, ink);
    if (within.threshold < 0 || !held || !within(static_cast<std::uint8_t>(*held)) ||
        mostly_fills(picture, within))
        return ink;
    return within;
}

TextInk cut_ink(const GreyPicture& picture, std::uint64_t whole_pixels) {
    const std::uint32_t w = picture.width, h = picture.height;
    const std::size_t n = std::size_t{w} * h;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        return picture.pixels[std::size_t{y} * picture.stride + x];
    };
    Histogram all{};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            ++all[at(x, y)];
    const int paper = int(std::max_element(all.begin(), all.end()) - all.begin());
    const auto off = [&](std::uint32_t x, std::uint32_t y) {
        return std::abs(int{at(x, y)} - paper) > MARK_EDGE;
    };
    // How long the straight run of pixels off the paper through each pixel is, across and down,
    // up to LONGEST_RUN (all that the tests below tell apart); none through a pixel on the paper.
    using Run = std::uint8_t;
    constexpr Run LONGEST_RUN = std::numeric_limits<Run>::max();
    static_assert(STRAIGHT_LINE < LONGEST_RUN && LINE_THICKNESS < LONGEST_RUN);
    std::vector<Run> across(n, 0), down(n, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        Run* row = across.data() + std::size_t{y} * w;
        for (std::uint32_t x = 0; x < w;) {
            if (!off(x, y)) {
                ++x;
                continue;
            }
            std::uint32_t end = x;
            while (end < w && off(end, y))
                ++end;
            std::fill(row + x, row + end, Run(std::min<std::uint32_t>(end - x, LONGEST_RUN)));
            x = end;
        }
        // Down to this row first: the runs that end here.
        const Run* above = y > 0 ? down.data() + std::size_t{y - 1} * w : nullptr;
        Run* here = down.data() + std::size_t{y} * w;
        for (std::uint32_t x = 0; x < w; ++x)
            if (row[x])
                here[x] = above && above[x] == LONGEST_RUN ? LONGEST_RUN
                                                           : Run((above ? above[x] : 0) + 1);
    }
    // Then each run's whole length, up from its end.
    for (std::uint32_t y = h; y-- > 0;) {
        Run* here = down.data() + std::size_t{y} * w;
        const Run* below = y + 1 < h ? here + w : nullptr;
        for (std::uint32_t x = 0; x < w; ++x)
            if (here[x] && below && below[x]) here[x] = below[x];
    }
    // Thin straight lines off the paper (STRAIGHT_LINE long one way, at most LINE_THICKNESS the
    // other) are left out: borders. A wider run is a fill, such as a selection, the ground of its
    // text, and counts.
    Histogram histogram{};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t{y} * w + x;
            if ((across[i] >= STRAIGHT_LINE && down[i] <= LINE_THICKNESS) ||
                (down[i] >= STRAIGHT_LINE && across[i] <= LINE_THICKNESS))
                continue;
            ++histogram[at(x, y)];
        }
    // The rest of the whole, as its paper.
    const std::uint64_t seen = std::uint64_t{w} * h;
    if (whole_pixels > seen) histogram[paper] += static_cast<std::int64_t>(whole_pixels - seen);
    return otsu(histogram);
}

} // namespace sim
