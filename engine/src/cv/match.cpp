/*
 * Finds how well a small three-channel picture matches the best spot in a larger one, as a
 * mean-adjusted normalised correlation between -1 and 1. The template is first reduced to its
 * deviations from the channel means. Summed-area tables built once over the image then give the
 * sums of each window in constant time, so only the cross term is computed pixel by pixel. Sizes
 * that do not fit give -1.0, the same value as a perfect inverse match.
 */
#include "engine/cv/match.h"

#include <cmath>
#include <limits>
#include <vector>

namespace engine::cv {

double match_max(std::span<const std::uint8_t> image, std::uint64_t W, std::uint64_t H,
                 std::span<const std::uint8_t> templ, std::uint64_t w, std::uint64_t h) {
    if (w == 0 || w > W || h == 0 || h > H) return -1.0;
    if (image.size() != W * H * 3 || templ.size() != w * h * 3) return -1.0;

    const std::uint64_t n = w * h;
    const double count = static_cast<double>(n);
    // Byte sums and squares are added up as integers, so they stay exact; rounding starts only at
    // the divisions below.
    std::uint64_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (std::uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t v = templ[i * 3 + c];
            sum[c] += v;
            squares[c] += v * v;
        }
    double mu[3], variance = 0;
    for (int c = 0; c < 3; ++c) {
        mu[c] = static_cast<double>(sum[c]) / count;
        const double v = static_cast<double>(squares[c]) / count - mu[c] * mu[c];
        // Mean of squares minus squared mean can round to just below zero for a flat channel, so
        // it is clamped.
        variance += v < 0 ? 0 : v;
    }
    // A template of one flat colour has no deviations to correlate and would make the divisor
    // zero. It counts as a full match without looking at the image.
    if (variance < std::numeric_limits<double>::epsilon()) return 1.0;

    double norm = 0;
    std::vector<float> dev(n * 3);
    for (std::uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(templ[i * 3 + c]) - mu[c];
            norm += d * d;
            dev[i * 3 + c] = static_cast<float>(d);
        }
    const double T = std::sqrt(norm);

    // Summed-area tables of each channel and of the per-pixel sums of squares.
    const std::uint64_t stride = W + 1;
    // The tables have one extra row and column, left at zero, so windows touching the top or left
    // edge need no special case.
    std::vector<double> sat[3], sq((W + 1) * (H + 1), 0.0);
    for (auto& s : sat)
        s.assign((W + 1) * (H + 1), 0.0);
    std::vector<float> pixels(image.size());
    for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x) {
            const std::uint8_t* p = &image[(y * W + x) * 3];
            double q = 0;
            for (int c = 0; c < 3; ++c) {
                const double v = p[c];
                pixels[(y * W + x) * 3 + c] = static_cast<float>(v);
                q += v * v;
                sat[c][(y + 1) * stride + x + 1] = v + sat[c][y * stride + x + 1] +
                                                   sat[c][(y + 1) * stride + x] -
                                                   sat[c][y * stride + x];
            }
            sq[(y + 1) * stride + x + 1] =
                q + sq[y * stride + x + 1] + sq[(y + 1) * stride + x] - sq[y * stride + x];
        }
    // Sum over the w by h window at (x, y), from four corners of a table. For a 2 by 2 window at
    // (1, 0) it takes entry (3, 2), subtracts (3, 0) and (1, 2), and adds back (1, 0).
    auto window = [&](const std::vector<double>& t, std::uint64_t x, std::uint64_t y) {
        return t[(y + h) * stride + x + w] - t[y * stride + x + w] - t[(y + h) * stride + x] +
               t[y * stride + x];
    };

    double best = std::numeric_limits<double>::lowest();
    const std::uint64_t row = w * 3;
    for (std::uint64_t y = 0; y + h <= H; ++y)
        for (std::uint64_t x = 0; x + w <= W; ++x) {
            double cross = 0;
            for (std::uint64_t ty = 0; ty < h; ++ty) {
                const float* a = &dev[ty * row];
                const float* b = &pixels[((y + ty) * W + x) * 3];
                // Each row is summed in float and added to a double, so float rounding builds up
                // over one row only. The window's mean is not subtracted, because the template
                // deviations of each channel sum to about zero and cancel it.
                float dot = 0;
                for (std::uint64_t k = 0; k < row; ++k)
                    dot += a[k] * b[k];
                cross += dot;
            }
            const double s0 = window(sat[0], x, y), s1 = window(sat[1], x, y),
                         s2 = window(sat[2], x, y), q = window(sq, x, y);
            // Root of the window's own squared deviations: the sum of squares less each channel's
            // squared sum over the pixel count. Rounding can push it below zero on a flat window,
            // hence the max.
            const double I = std::sqrt(std::max(q - (s0 * s0 + s1 * s1 + s2 * s2) / count, 0.0));
            const double D = T * I;
            double score = 0.0;
            // Rounding can carry the cross term slightly past D, and up to 12.5% over is taken as
            // a full match of that sign. Anything further, or a flat window where D is 0, scores
            // 0.
            if (std::abs(cross) < D)
                score = cross / D;
            else if (std::abs(cross) < 1.125 * D)
                score = cross > 0 ? 1.0 : -1.0;
            best = std::max(best, score);
        }
    return best;
}

} // namespace engine::cv
