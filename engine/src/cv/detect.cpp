#include "engine/cv/detect.h"

#include "engine/ocrtext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace engine::cv {

namespace {

constexpr std::int32_t LOW = 30;
constexpr std::int32_t HIGH = 90;
// tan 22.5° and tan 67.5°, times 2^15.
constexpr std::int64_t TAN22 = 13573;
constexpr std::int64_t TAN67 = 79109;

// Pixels of a 3840 × 2160 screen, and the contours allowed for that many.
constexpr double REFERENCE_PIXELS = 8'294'400;
constexpr double CONTOURS_PER_REFERENCE = 15'000;

// Neighbours of a pixel, counterclockwise on the screen from the east: (dy, dx).
constexpr std::array<std::array<int, 2>, 8> AROUND{
    {{0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}}};

int direction(int dy, int dx) {
    for (int d = 0; d < 8; ++d)
        if (AROUND[d][0] == dy && AROUND[d][1] == dx) return d;
    return 0;
}

// Border following (Suzuki and Abe) over a plane with a background ring; stops once more than
// `limit` borders were found.
std::vector<std::vector<Pixel>> follow_borders(std::span<const std::uint8_t> mask,
                                               std::uint64_t width, std::uint64_t height,
                                               std::size_t limit) {
    const std::int64_t w = static_cast<std::int64_t>(width);
    const std::int64_t h = static_cast<std::int64_t>(height);
    const std::int64_t stride = w + 2;
    std::vector<std::int32_t> f(static_cast<std::size_t>(stride * (h + 2)), 0);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            if (mask[static_cast<std::size_t>(y * w + x)]) f[(y + 1) * stride + x + 1] = 1;
    auto at = [&](std::int64_t y, std::int64_t x) -> std::int32_t& { return f[y * stride + x]; };

    std::vector<std::vector<Pixel>> out;
    std::int32_t nbd = 1;
    for (std::int64_t i = 1; i <= h; ++i)
        for (std::int64_t j = 1; j <= w; ++j) {
            const std::int32_t v = at(i, j);
            if (v == 0) continue;
            std::int64_t i2 = 0, j2 = 0;
            if (v == 1 && at(i, j - 1) == 0) {
                i2 = i, j2 = j - 1;
            } else if (v >= 1 && at(i, j + 1) == 0) {
                i2 = i, j2 = j + 1;
            } else {
                continue;
            }
            ++nbd;
            std::vector<Pixel> border;
            auto add = [&](std::int64_t y, std::int64_t x) {
                border.push_back(
                    {static_cast<std::int32_t>(x - 1), static_cast<std::int32_t>(y - 1)});
            };
            // The first neighbour that is foreground, clockwise from (i2, j2).
            int start = direction(static_cast<int>(i2 - i), static_cast<int>(j2 - j));
            int found = -1;
            for (int k = 0; k < 8; ++k) {
                int d = (start - k + 8) % 8;
                if (at(i + AROUND[d][0], j + AROUND[d][1]) != 0) {
                    found = d;
                    break;
                }
            }
            add(i, j);
            if (found < 0) {
                at(i, j) = -nbd;
            } else {
                const std::int64_t i1 = i + AROUND[found][0], j1 = j + AROUND[found][1];
                std::int64_t pi = i1, pj = j1, ci = i, cj = j;
                for (;;) {
                    int from = direction(static_cast<int>(pi - ci), static_cast<int>(pj - cj));
                    bool east_empty = false;
                    std::int64_t ni = ci, nj = cj;
                    for (int k = 1; k <= 8; ++k) {
                        int d = (from + k) % 8;
                        std::int64_t yi = ci + AROUND[d][0], xj = cj + AROUND[d][1];
                        if (at(yi, xj) != 0) {
                            ni = yi, nj = xj;
                            break;
                        }
                        if (d == 0) east_empty = true;
                    }
                    if (east_empty)
                        at(ci, cj) = -nbd;
                    else if (at(ci, cj) == 1)
                        at(ci, cj) = nbd;
                    if (ni == i && nj == j && ci == i1 && cj == j1) break;
                    pi = ci, pj = cj, ci = ni, cj = nj;
                    add(ci, cj);
                }
            }
            out.push_back(std::move(border));
            if (out.size() > limit) return out;
        }
    return out;
}

struct Frame {
    bool frame = false;
    double min = 0;
};

// The mask's mean along each side of the box.
Frame frame_test(std::span<const std::uint8_t> mask, std::int64_t stride, std::int64_t left,
                 std::int64_t top, std::int64_t w, std::int64_t h) {
    auto px = [&](std::int64_t x, std::int64_t y) -> double {
        return mask[static_cast<std::size_t>(y * stride + x)];
    };
    double sides[4] = {0, 0, 0, 0};
    for (std::int64_t x = left; x < left + w; ++x) {
        sides[0] += px(x, top);
        sides[1] += px(x, top + h - 1);
    }
    for (std::int64_t y = top; y < top + h; ++y) {
        sides[2] += px(left, y);
        sides[3] += px(left + w - 1, y);
    }
    sides[0] /= static_cast<double>(w);
    sides[1] /= static_cast<double>(w);
    sides[2] /= static_cast<double>(h);
    sides[3] /= static_cast<double>(h);
    double min = std::min({sides[0], sides[1], sides[2], sides[3]});
    double mean = (sides[0] + sides[1] + sides[2] + sides[3]) / 4.0;
    return {min > 0.55 * 255 && mean > 0.75 * 255, min};
}

std::array<std::int32_t, 3> colour(const Bgrx& image, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p =
        image.data.data() + (static_cast<std::uint64_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2]};
}

// "check" or "box" for a frame small and square enough to be a checkbox.
std::string_view checkbox_kind(const Bgrx& image, std::span<const std::uint8_t> edges,
                               std::int64_t left, std::int64_t top, std::int64_t w,
                               std::int64_t h) {
    const std::int64_t W = static_cast<std::int64_t>(image.width);
    const std::int64_t H = static_cast<std::int64_t>(image.height);
    const std::int64_t inset = std::max<std::int64_t>(w / 4, 2);
    if (w <= 2 * inset || h <= 2 * inset) return "box";
    std::vector<std::array<std::int32_t, 3>> inside, outside;
    std::uint64_t edge_pixels = 0;
    for (std::int64_t y = top + inset; y < top + h - inset; ++y)
        for (std::int64_t x = left + inset; x < left + w - inset; ++x) {
            inside.push_back(colour(image, x, y));
            if (edges[static_cast<std::size_t>(y * W + x)]) ++edge_pixels;
        }
    if (inside.empty()) return "box";

    const std::int64_t r = std::max<std::int64_t>(w / 6, 2);
    auto band = [&](std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
        x0 = std::clamp<std::int64_t>(x0, 0, W), x1 = std::clamp<std::int64_t>(x1, 0, W);
        y0 = std::clamp<std::int64_t>(y0, 0, H), y1 = std::clamp<std::int64_t>(y1, 0, H);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x)
                outside.push_back(colour(image, x, y));
    };
    band(left, left + w, top - r, top - 1);
    band(left, left + w, top + h + 1, top + h + r);
    band(left - r, left - 1, top, top + h);
    band(left + w + 1, left + w + r, top, top + h);
    if (outside.empty()) return "box";

    const auto out = median3(outside);
    const auto in = median3(inside);
    double difference = 0;
    for (int c = 0; c < 3; ++c)
        difference = std::max(difference, std::abs(in[c] - out[c]));
    const double density = static_cast<double>(edge_pixels) / static_cast<double>(inside.size());
    if (density < 0.04 && difference < 24) return "check";
    if (density >= 0.04 && density <= 0.35 && difference >= 24) return "check";
    return "box";
}

std::int64_t area(const Box& b) {
    return (b[2] - b[0]) * (b[3] - b[1]);
}

double iou(const Box& a, const Box& b) {
    const std::int64_t iw = std::max<std::int64_t>(std::min(a[2], b[2]) - std::max(a[0], b[0]), 0);
    const std::int64_t ih = std::max<std::int64_t>(std::min(a[3], b[3]) - std::max(a[1], b[1]), 0);
    const std::int64_t inter = iw * ih;
    const std::int64_t uni = area(a) + area(b) - inter;
    if (uni == 0) return 0;
    return static_cast<double>(inter) / static_cast<double>(uni);
}

} // namespace

std::vector<std::uint8_t> luma(const Bgrx& image) {
    const std::uint64_t n = image.width * image.height;
    std::vector<std::uint8_t> out(n);
    const std::uint8_t* p = image.data.data();
    for (std::uint64_t i = 0; i < n; ++i, p += 4)
        out[i] =
            static_cast<std::uint8_t>((4899u * p[2] + 9617u * p[1] + 1868u * p[0] + 8192u) >> 14);
    return out;
}

std::vector<std::uint8_t> canny(std::span<const std::uint8_t> plane, std::uint64_t width,
                                std::uint64_t height) {
    const std::int64_t w = static_cast<std::int64_t>(width);
    const std::int64_t h = static_cast<std::int64_t>(height);
    const std::int64_t stride = w + 2;
    // The plane with its border pixels repeated once on every side.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(stride * (h + 2)));
    for (std::int64_t y = -1; y <= h; ++y) {
        const std::uint8_t* src =
            &plane[static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, h - 1) * w)];
        std::uint8_t* dst = &p[(y + 1) * stride];
        std::copy(src, src + w, dst + 1);
        dst[0] = src[0];
        dst[w + 1] = src[w - 1];
    }
    // Gradients and magnitudes stay within ±2040, so 16 bits hold them; the magnitudes have a
    // ring of zeros for the pixels outside the image.
    std::vector<std::int16_t> gx(static_cast<std::size_t>(w * h)), gy(gx.size());
    std::vector<std::int16_t> mag(p.size(), 0);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* up = &p[y * stride + 1];
        const std::uint8_t* mid = up + stride;
        const std::uint8_t* down = mid + stride;
        std::int16_t* m = &mag[(y + 1) * stride + 1];
        std::int16_t* ox = &gx[y * w];
        std::int16_t* oy = &gy[y * w];
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int32_t dx = (up[x + 1] + 2 * mid[x + 1] + down[x + 1]) -
                                    (up[x - 1] + 2 * mid[x - 1] + down[x - 1]);
            const std::int32_t dy =
                (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
            ox[x] = static_cast<std::int16_t>(dx);
            oy[x] = static_cast<std::int16_t>(dy);
            m[x] = static_cast<std::int16_t>(std::abs(dx) + std::abs(dy));
        }
    }

    // 0 possible edge, 1 no edge, 2 edge; the outer ring stays 1.
    std::vector<std::uint8_t> state(p.size(), 1);
    std::vector<std::int64_t> stack;
    for (std::int64_t y = 0; y < h; ++y) {
        bool pushed_previous = false;
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t c = (y + 1) * stride + x + 1;
            const std::int32_t m = mag[c];
            if (m <= LOW) {
                state[c] = 1;
                pushed_previous = false;
                continue;
            }
            const std::int32_t dx = gx[y * w + x], dy = gy[y * w + x];
            const std::int64_t ax = std::abs(dx), ay = std::abs(dy);
            bool maximum;
            if (ay * 32768 < ax * TAN22) {
                maximum = m > mag[c - 1] && m >= mag[c + 1];
            } else if (ay * 32768 > ax * TAN67) {
                maximum = m > mag[c - stride] && m >= mag[c + stride];
            } else {
                const std::int64_t s = (dx ^ dy) < 0 ? -1 : 1;
                maximum = m > mag[c - stride - s] && m > mag[c + stride + s];
            }
            if (!maximum) {
                state[c] = 1;
                pushed_previous = false;
            } else if (m > HIGH && !pushed_previous && state[c - stride] != 2) {
                state[c] = 2;
                stack.push_back(c);
                pushed_previous = true;
            } else {
                state[c] = 0;
            }
        }
    }
    const std::int64_t around[8] = {-stride - 1, -stride,    -stride + 1, -1,
                                    1,           stride - 1, stride,      stride + 1};
    while (!stack.empty()) {
        const std::int64_t c = stack.back();
        stack.pop_back();
        for (std::int64_t d : around)
            if (state[c + d] == 0) {
                state[c + d] = 2;
                stack.push_back(c + d);
            }
    }

    std::vector<std::uint8_t> edges(static_cast<std::size_t>(w * h));
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            edges[y * w + x] = state[(y + 1) * stride + x + 1] == 2 ? 255 : 0;
    return edges;
}

std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> plane, std::uint64_t width,
                                 std::uint64_t height) {
    const std::uint64_t w = width, h = height;
    std::vector<std::uint8_t> across(plane.size()), out(plane.size());
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = &plane[y * w];
        std::uint8_t* o = &across[y * w];
        if (w == 1) {
            o[0] = row[0];
            continue;
        }
        o[0] = std::max(row[0], row[1]);
        for (std::uint64_t x = 1; x + 1 < w; ++x)
            o[x] = std::max({row[x - 1], row[x], row[x + 1]});
        o[w - 1] = std::max(row[w - 2], row[w - 1]);
    }
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* mid = &across[y * w];
        const std::uint8_t* up = y > 0 ? mid - w : mid;
        const std::uint8_t* down = y + 1 < h ? mid + w : mid;
        std::uint8_t* o = &out[y * w];
        for (std::uint64_t x = 0; x < w; ++x)
            o[x] = std::max({up[x], mid[x], down[x]});
    }
    return out;
}

std::vector<std::vector<Pixel>> contours(std::span<const std::uint8_t> mask, std::uint64_t width,
                                         std::uint64_t height) {
    return follow_borders(mask, width, height, SIZE_MAX - 1);
}

std::array<double, 3> median3(std::span<const std::array<std::int32_t, 3>> colours) {
    std::array<double, 3> out{};
    std::vector<std::int32_t> v(colours.size());
    const std::size_t n = v.size();
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < n; ++i)
            v[i] = colours[i][c];
        std::sort(v.begin(), v.end());
        out[c] = n % 2 ? static_cast<double>(v[n / 2])
                       : (static_cast<double>(v[n / 2 - 1]) + static_cast<double>(v[n / 2])) / 2.0;
    }
    return out;
}

std::optional<std::vector<Candidate>> detect(const Bgrx& image) {
    const std::int64_t W = static_cast<std::int64_t>(image.width);
    const std::int64_t H = static_cast<std::int64_t>(image.height);
    const std::vector<std::uint8_t> edges = canny(luma(image), image.width, image.height);
    const std::vector<std::uint8_t> mask = dilate(edges, image.width, image.height);

    const double limit =
        std::max(static_cast<double>(image.width * image.height) / REFERENCE_PIXELS, 1.0) *
        CONTOURS_PER_REFERENCE;
    // Following stops one border past the limit: the count is over it either way.
    const auto borders =
        follow_borders(mask, image.width, image.height, static_cast<std::size_t>(limit));
    if (static_cast<double>(borders.size()) > limit) return std::nullopt;

    std::vector<Candidate> found;
    std::vector<ocrtext::Box> blobs;
    for (const auto& border : borders) {
        std::int32_t x0 = border[0].x, x1 = x0, y0 = border[0].y, y1 = y0;
        for (const Pixel& p : border) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        const std::int64_t left = x0, top = y0, w = x1 - x0 + 1, h = y1 - y0 + 1;
        if (w < 4 || h < 4) continue;
        if (h >= 9 && h <= 140 && w > 8 &&
            static_cast<double>(w) <= 0.95 * static_cast<double>(W)) {
            const Frame frame = frame_test(mask, W, left, top, w, h);
            if (frame.frame) {
                const double ratio = static_cast<double>(w) / static_cast<double>(h);
                std::string_view kind = "box";
                if (h <= 26 && ratio >= 0.75 && ratio <= 1.33 && frame.min > 0.85 * 255)
                    kind = checkbox_kind(image, edges, left, top, w, h);
                found.push_back({{left, top, left + w, top + h}, kind});
                continue;
            }
        }
        if (h <= 40 && w <= 40) blobs.push_back({left, top, left + w, top + h});
    }

    for (auto& b : blobs)
        b = {b[0] - 3, b[1] - 3, b[2] + 3, b[3] + 3};
    for (ocrtext::Box b : ocrtext::merge(std::move(blobs))) {
        b = {b[0] + 3, b[1] + 3, b[2] - 3, b[3] - 3};
        const std::int64_t w = b[2] - b[0], h = b[3] - b[1];
        if (w < 8 || w > 40 || h < 8 || h > 40) continue;
        const double ratio = static_cast<double>(w) / static_cast<double>(h);
        if (ratio < 0.5 || ratio > 2.0) continue;
        const std::int64_t l = std::clamp<std::int64_t>(b[0], 0, W),
                           r = std::clamp<std::int64_t>(b[2], 0, W),
                           t = std::clamp<std::int64_t>(b[1], 0, H),
                           d = std::clamp<std::int64_t>(b[3], 0, H);
        if (r <= l || d <= t) continue;
        std::uint64_t on = 0;
        for (std::int64_t y = t; y < d; ++y)
            for (std::int64_t x = l; x < r; ++x)
                if (edges[static_cast<std::size_t>(y * W + x)]) ++on;
        const double share = static_cast<double>(on) / static_cast<double>((r - l) * (d - t));
        if (share < 0.06 || share > 0.45) continue;
        found.push_back({b, "icon"});
    }

    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return area(a.bounds) < area(b.bounds);
    });
    std::vector<Candidate> kept;
    for (const Candidate& c : found)
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const Candidate& k) { return iou(c.bounds, k.bounds) > 0.75; }))
            kept.push_back(c);
    return kept;
}

} // namespace engine::cv
