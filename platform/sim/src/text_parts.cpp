// Where a picture of text can be cut into parts that are read side by side: along bands with
// no text across them. Text is told from the rest by its edges: a pixel that differs from its
// neighbour. Straight lines (borders, rules, separators) have edges too, but along one axis
// only and far longer than a glyph's; such runs are left out, so that a border between two
// panes does not hold them together. The picture is looked at in half its size each way,
// each pixel the mean of four: a quarter of the work, and bands and lines as clear.
#include "sim/vision.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

namespace {

// Neighbours this far apart in grey count as an edge.
constexpr int EDGE = 24;
// How much smaller the picture is looked at, each way.
constexpr std::uint32_t SHRINK = 2;
// Edges in a straight run at least this long are a line, not text (pixels of the picture).
constexpr std::uint32_t LINE = 64 / SHRINK;
// The narrowest band without text that a cut passes through (pixels of the picture).
constexpr std::uint32_t GAP = 16 / SHRINK;
// The most parts a picture is read in.
constexpr std::size_t MOST_PARTS = 4;
// No part is narrower or lower than this (pixels of the picture): a small picture costs little
// to read whole.
constexpr std::uint32_t LEAST_SIDE = 256 / SHRINK;
// Each side of a cut holds at least this share of the picture's text: a part with little text
// saves little time for the engine of its own it takes, and every cut is a place where a line
// may read otherwise than in one reading of the whole picture (src/recognition/tesseract.cpp
// says why).
constexpr double LEAST_SHARE = 1.0 / 8;

// Per pixel: an edge with the left neighbour that is not on a vertical line, and one with the
// neighbour above that is not on a horizontal line.
enum : std::uint8_t { ACROSS = 1, DOWN = 2 };

// Neighbours compared in blocks of this many, which the compiler turns into vector
// instructions.
constexpr std::uint32_t LANES = 16;

std::uint8_t edge_bits(std::uint8_t here, std::uint8_t left, std::uint8_t above) {
    const bool across = std::abs(here - left) > EDGE, down = std::abs(here - above) > EDGE;
    return static_cast<std::uint8_t>(across * ACROSS + down * DOWN);
}

std::vector<std::uint8_t> text_edges(const GreyPicture& p) {
    const std::uint32_t w = p.width, h = p.height;
    std::vector<std::uint8_t> edges(std::size_t{w} * h, 0);
    // How long the vertical run of ACROSS edges that reaches each column's current row is.
    std::vector<std::uint32_t> run(w, 0);
    auto end_run = [&](std::uint32_t x, std::uint32_t y) {
        if (run[x] >= LINE)
            for (std::uint32_t k = y - run[x]; k < y; ++k)
                edges[std::size_t{k} * w + x] &= static_cast<std::uint8_t>(~ACROSS);
        run[x] = 0;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = p.pixels + std::size_t{y} * p.stride;
        // The first row and column have no neighbour on that side: themselves stand in.
        const std::uint8_t* above = y > 0 ? row - p.stride : row;
        std::uint8_t* out = edges.data() + std::size_t{y} * w;
        if (w > 0) out[0] = edge_bits(row[0], row[0], above[0]);
        std::uint32_t x = 1;
        for (; x + LANES <= w; x += LANES)
            for (std::uint32_t k = 0; k < LANES; ++k)
                out[x + k] = edge_bits(row[x + k], row[x + k - 1], above[x + k]);
        for (; x < w; ++x)
            out[x] = edge_bits(row[x], row[x - 1], above[x]);
        // Horizontal lines: long runs of DOWN edges in this row.
        for (x = 0; x < w;) {
            if (!(out[x] & DOWN)) {
                ++x;
                continue;
            }
            std::uint32_t end = x;
            while (end < w && (out[end] & DOWN))
                ++end;
            if (end - x >= LINE)
                for (std::uint32_t k = x; k < end; ++k)
                    out[k] &= static_cast<std::uint8_t>(~DOWN);
            x = end;
        }
        for (x = 0; x < w; ++x) {
            if (out[x] & ACROSS)
                ++run[x];
            else if (run[x] != 0)
                end_run(x, y);
        }
    }
    for (std::uint32_t x = 0; x < w; ++x)
        end_run(x, h);
    return edges;
}

// A part with what is known of its text: the ACROSS edges per row and per column (how much
// text lies where) and the DOWN edges per column (which columns text crosses).
struct Profiled {
    TextPart part;
    std::vector<std::uint64_t> rows, columns, columns_down;
    std::uint64_t text = 0;
    bool whole = false; // no cut divides it evenly enough

    Profiled(const TextPart& p, const std::vector<std::uint8_t>& edges, std::uint32_t stride)
        : part(p), rows(p.height, 0), columns(p.width, 0), columns_down(p.width, 0) {
        // Counted in 32 bits, in blocks of LANES, which the compiler turns into vector
        // instructions; a part is never 2^32 rows high.
        std::vector<std::uint32_t> across(p.width, 0), down(p.width, 0);
        const std::uint32_t whole_lanes = p.width - p.width % LANES;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            const std::uint8_t* e = edges.data() + std::size_t{p.y + y} * stride + p.x;
            std::uint32_t in_row = 0;
            std::uint32_t x = 0;
            for (; x < whole_lanes; x += LANES)
                for (std::uint32_t k = 0; k < LANES; ++k) {
                    const std::uint32_t a = e[x + k] & ACROSS, d = (e[x + k] & DOWN) >> 1;
                    across[x + k] += a;
                    down[x + k] += d;
                    in_row += a;
                }
            for (; x < p.width; ++x) {
                const std::uint32_t a = e[x] & ACROSS, d = (e[x] & DOWN) >> 1;
                across[x] += a;
                down[x] += d;
                in_row += a;
            }
            rows[y] = in_row;
            text += in_row;
        }
        columns.assign(across.begin(), across.end());
        columns_down.assign(down.begin(), down.end());
    }
};

struct Cut {
    bool across = false; // a horizontal cut at row `at`, else a vertical one at column `at`
    std::uint32_t at = 0;
    double share = 0; // of the picture's text on the side with less
};

// The most even cut through a band of at least GAP lines in which `crossing` counts no text;
// `amount` is the text per line, `total` that of the whole picture.
std::optional<Cut> best_cut(const std::vector<std::uint64_t>& crossing,
                            const std::vector<std::uint64_t>& amount, std::uint64_t total,
                            std::uint32_t origin, bool across) {
    const std::size_t length = crossing.size();
    std::uint64_t all = 0;
    for (std::uint64_t n : amount)
        all += n;
    std::optional<Cut> best;
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < length;) {
        if (crossing[i] != 0) {
            before += amount[i++];
            continue;
        }
        std::size_t end = i;
        while (end < length && crossing[end] == 0)
            before += amount[end++];
        // Only a band with text on both sides separates anything.
        const std::size_t at = (i + end) / 2;
        if (end - i >= GAP && before > 0 && before < all && at >= LEAST_SIDE &&
            length - at >= LEAST_SIDE) {
            const double share = double(std::min(before, all - before)) / double(total);
            if (!best || share > best->share)
                best = Cut{across, origin + static_cast<std::uint32_t>(at), share};
        }
        i = end;
    }
    return best;
}

// The picture at half its size each way; a last odd row or column stands alone.
static_assert(SHRINK == 2);
std::vector<std::uint8_t> halved(const GreyPicture& p, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* top = p.pixels + std::size_t{2 * y} * p.stride;
        const std::uint8_t* bottom = 2 * y + 1 < p.height ? top + p.stride : top;
        std::uint8_t* o = out.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t right = 2 * x + 1 < p.width ? 2 * x + 1 : 2 * x;
            o[x] = static_cast<std::uint8_t>(
                (top[2 * x] + top[right] + bottom[2 * x] + bottom[right] + 2) / 4);
        }
    }
    return out;
}

} // namespace

std::vector<TextPart> text_parts(const GreyPicture& picture) {
    if (picture.width == 0 || picture.height == 0) return {{0, 0, picture.width, picture.height}};
    const std::uint32_t width = (picture.width + SHRINK - 1) / SHRINK;
    const std::uint32_t height = (picture.height + SHRINK - 1) / SHRINK;
    const std::vector<std::uint8_t> small = halved(picture, width, height);
    const std::vector<std::uint8_t> edges = text_edges({small.data(), width, height, width});
    std::vector<Profiled> parts;
    parts.emplace_back(TextPart{0, 0, width, height}, edges, width);
    const std::uint64_t total = parts.front().text;
    while (parts.size() < MOST_PARTS) {
        // The part with the most text that may still divide.
        Profiled* next = nullptr;
        for (Profiled& p : parts)
            if (!p.whole && (!next || p.text > next->text)) next = &p;
        if (!next || total == 0) break;
        const TextPart part = next->part;
        // A row holds text when edges run across it; a column, when edges run down it.
        std::optional<Cut> cut;
        if (part.width >= LEAST_SIDE) cut = best_cut(next->rows, next->rows, total, part.y, true);
        if (part.height >= LEAST_SIDE)
            if (auto down = best_cut(next->columns_down, next->columns, total, part.x, false);
                down && (!cut || down->share > cut->share))
                cut = down;
        if (!cut || cut->share < LEAST_SHARE) {
            next->whole = true;
            continue;
        }
        TextPart first = part, second = part;
        if (cut->across) {
            first.height = cut->at - part.y;
            second.y = cut->at;
            second.height = part.height - first.height;
        } else {
            first.width = cut->at - part.x;
            second.x = cut->at;
            second.width = part.width - first.width;
        }
        *next = Profiled(first, edges, width);
        parts.emplace_back(second, edges, width);
    }
    // Back to the picture's pixels, in reading order: top to bottom, then left to right.
    std::vector<TextPart> out;
    for (const Profiled& p : parts) {
        const std::uint32_t x = p.part.x * SHRINK, y = p.part.y * SHRINK;
        const std::uint32_t right = std::min((p.part.x + p.part.width) * SHRINK, picture.width);
        const std::uint32_t bottom = std::min((p.part.y + p.part.height) * SHRINK, picture.height);
        out.push_back({x, y, right - x, bottom - y});
    }
    std::sort(out.begin(), out.end(), [](const TextPart& a, const TextPart& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return out;
}

} // namespace sim
