// The grey pixels the recogniser reads: taken from a part of an image, kept packed to be told
// again later, and the part around a wanted one that cuts no mark.
#include "sim/vision.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// A packet's header: below LITERAL, that many bytes plus one follow as they are; from it on, the
// one byte that follows stands for the header's distance from it plus SHORTEST_RUN bytes.
constexpr std::uint8_t LITERAL = 128;
constexpr std::uint32_t SHORTEST_RUN = 3;
constexpr std::uint32_t LONGEST_RUN = 255 - LITERAL + SHORTEST_RUN;
constexpr std::uint32_t LONGEST_LITERAL = LITERAL;

void pack_row(const std::uint8_t* row, std::uint32_t width, std::vector<std::uint8_t>& out) {
    std::uint32_t x = 0, literal = 0; // the literal bytes waiting before x
    const auto flush = [&] {
        while (literal > 0) {
            const std::uint32_t n = std::min(literal, LONGEST_LITERAL);
            out.push_back(static_cast<std::uint8_t>(n - 1));
            out.insert(out.end(), row + x - literal, row + x - literal + n);
            literal -= n;
        }
    };
    while (x < width) {
        std::uint32_t run = 1;
        while (x + run < width && run < LONGEST_RUN && row[x + run] == row[x])
            ++run;
        if (run < SHORTEST_RUN) {
            x += run;
            literal += run;
            continue;
        }
        flush();
        out.push_back(static_cast<std::uint8_t>(LITERAL + run - SHORTEST_RUN));
        out.push_back(row[x]);
        x += run;
    }
    flush();
}

constexpr std::size_t BYTES_PER_PIXEL = 4;

} // namespace

std::vector<std::uint8_t> grey_levels(const platform::Image& image, const TextPart& part) {
    // Held apart from `part`, which the bytes written might otherwise alias.
    const std::uint32_t width = part.width, height = part.height;
    std::vector<std::uint8_t> grey(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p =
            image.row(part.y + y).data() + std::size_t{part.x} * BYTES_PER_PIXEL;
        std::uint8_t* out = grey.data() + std::size_t{width} * y;
        // grey_level, a pixel at a time as one 32-bit word (blue in its lowest byte), which the
        // compiler turns into vector instructions.
        static_assert(std::endian::native == std::endian::little);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, p + std::size_t{x} * BYTES_PER_PIXEL, sizeof v);
            out[x] = static_cast<std::uint8_t>(
                (((v >> 16) & 0xff) * 77 + ((v >> 8) & 0xff) * 150 + (v & 0xff) * 29) >> 8);
        }
    }
    return grey;
}

PackedGrey::PackedGrey(const GreyPicture& picture)
    : width_(picture.width), height_(picture.height) {
    rows_.reserve(height_);
    for (std::uint32_t y = 0; y < height_; ++y) {
        rows_.push_back(static_cast<std::uint32_t>(packed_.size()));
        pack_row(picture.pixels + std::size_t{y} * picture.stride, width_, packed_);
    }
    packed_.shrink_to_fit();
}

bool PackedGrey::same_at(const GreyPicture& picture, std::uint32_t x, std::uint32_t y) const {
    if (x > width_ || y > height_ || picture.width > width_ - x || picture.height > height_ - y)
        return false;
    const std::uint32_t from = x, to = x + picture.width;
    for (std::uint32_t r = 0; r < picture.height; ++r) {
        const std::uint8_t* wanted = picture.pixels + std::size_t{r} * picture.stride;
        const std::uint8_t* p = packed_.data() + rows_[y + r];
        std::uint32_t column = 0;
        while (column < to) {
            const std::uint8_t header = *p++;
            const bool literal = header < LITERAL;
            const std::uint32_t n = literal ? header + 1u : header - LITERAL + SHORTEST_RUN;
            const std::uint32_t lo = std::max(column, from), hi = std::min(column + n, to);
            if (lo < hi) {
                const std::uint8_t* seen = wanted + (lo - from);
                if (literal) {
                    if (std::memcmp(p + (lo - column), seen, hi - lo) != 0) return false;
                } else if (std::any_of(seen, seen + (hi - lo),
                                       [v = *p](std::uint8_t g) { return g != v; })) {
                    return false;
                }
            }
            p += literal ? n : 1;
            column += n;
        }
    }
    return true;
}

MarksAround whole_marks_around(const platform::Image& image, const TextPart& wanted,
                               double pixels_per_point) {
    const std::uint32_t width = image.width(), height = image.height();
    std::uint32_t left = std::min(wanted.x, width), top = std::min(wanted.y, height);
    std::uint32_t right = std::clamp(wanted.right(), left, width);
    std::uint32_t bottom = std::clamp(wanted.bottom(), top, height);
    if (left == right || top == bottom) return {{left, top, right - left, bottom - top}};
    const auto level = [&](std::uint32_t x, std::uint32_t y) {
        return int{grey_level(image.row(y).data() + std::size_t{x} * BYTES_PER_PIXEL)};
    };
    // Whether a pixel stands off `paper`, and whether it lies on a straight run of such pixels
    // along (dx, dy) at least STRAIGHT_LINE long.
    const auto off = [&](long x, long y, int paper) {
        return x >= 0 && y >= 0 && x < long(width) && y < long(height) &&
               std::abs(level(std::uint32_t(x), std::uint32_t(y)) - paper) > MARK_EDGE;
    };
    const auto on_line = [&](long x, long y, int dx, int dy, int paper) {
        std::uint32_t run = 1;
        for (long s = 1; run < STRAIGHT_LINE && off(x + s * dx, y + s * dy, paper); ++s)
            ++run;
        for (long s = 1; run < STRAIGHT_LINE && off(x - s * dx, y - s * dy, paper); ++s)
            ++run;
        return run >= STRAIGHT_LINE;
    };
    // What a line of pixels from (x, y) along (ax, ay), `length` long, holds: a mark, a pixel off
    // its paper that is no part of a straight line either way; or a wall, a straight line across
    // the edge's way (along the line of pixels) off the paper of the line before it, where a pane
    // ends (its border, or another pane's paper). A line's paper is its commonest level, counted
    // STRAIGHT_LINE further each way, so that letters filling a short line do not count as paper.
    enum class Holds { paper, mark, wall };
    const auto holds = [&](std::uint32_t x, std::uint32_t y, int ax, int ay, std::uint32_t length,
                           int& paper) {
        std::array<std::uint32_t, 256> counts{};
        const long first = -long(STRAIGHT_LINE), last = long(length + STRAIGHT_LINE);
        for (long k = first; k < last; ++k) {
            const long px = x + k * ax, py = y + k * ay;
            if (px >= 0 && py >= 0 && px < long(width) && py < long(height))
                ++counts[level(std::uint32_t(px), std::uint32_t(py))];
        }
        const int before = paper;
        paper = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
        if (before >= 0)
            for (std::uint32_t k = 0; k < length; ++k)
                if (on_line(x + k * ax, y + k * ay, ax, ay, before)) return Holds::wall;
        for (std::uint32_t k = 0; k < length; ++k) {
            const long px = x + k * ax, py = y + k * ay;
            if (off(px, py, paper) && !on_line(px, py, 1, 0, paper) &&
                !on_line(px, py, 0, 1, paper))
                return Holds::mark;
        }
        return Holds::paper;
    };
    // How far an edge moves out: past every marked line of pixels until `gap` of paper follow, or
    // a wall; and whether it met the image's edge, `end`, before either.
    const auto reach = [&](std::uint32_t edge, long step, std::uint32_t end, std::uint32_t gap,
                           bool& met, auto&& line_holds) {
        std::uint32_t to = edge, clear = 0;
        int paper = -1;
        line_holds(edge, paper);
        for (long at = long(edge) + step;; at += step) {
            if (clear >= gap) return met = false, to;
            if (at == long(end) + step) return met = true, to;
            const Holds h = line_holds(std::uint32_t(at), paper);
            if (h == Holds::wall) return met = false, to;
            if (h == Holds::paper) {
                ++clear;
                continue;
            }
            clear = 0;
            to = std::uint32_t(at);
        }
    };
    const auto column = [&](std::uint32_t x, int& paper) {
        return holds(x, top, 0, 1, bottom - top, paper);
    };
    const auto row = [&](std::uint32_t y, int& paper) {
        return holds(left, y, 1, 0, right - left, paper);
    };
    const auto side_by_side =
        static_cast<std::uint32_t>(std::lround(SIDE_BY_SIDE_GAP * pixels_per_point));
    MarksAround out;
    for (bool moved = true; moved;) {
        const TextPart before{left, top, right - left, bottom - top};
        // Across a line: its words are read together, the gaps between columns part them.
        left = reach(left, -1, 0, side_by_side, out.left, column);
        right = reach(right - 1, 1, width - 1, side_by_side, out.right, column) + 1;
        // Down: lines lie apart by rows of paper.
        top = reach(top, -1, 0, 1, out.top, row);
        bottom = reach(bottom - 1, 1, height - 1, 1, out.bottom, row) + 1;
        moved = before != TextPart{left, top, right - left, bottom - top};
    }
    out.part = {left, top, right - left, bottom - top};
    return out;
}

} // namespace sim
