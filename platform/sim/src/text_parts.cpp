// Where a picture of text can be cut into parts that are read side by side: across its whole
// width, through bands between its lines that no text crosses anywhere, so that every line lies
// whole in one part. Text is told from the rest by its edges: a pixel that differs from its
// neighbour. Straight lines (borders, rules, separators) have edges too, but along one axis
// only and far longer than a glyph's; such runs are left out, so that a border between two
// panes does not hold the lines beside it together. The picture is looked at in half its size
// each way, each pixel the mean of four: a quarter of the work, and bands and lines as clear.
#include "sim/vision.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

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
// No part is lower than this (pixels of the picture): a picture less than twice as tall costs
// too little to read whole for a part to pay for the engine it takes.
constexpr std::uint32_t LEAST_SIDE = 256 / SHRINK;
// Each side of a cut holds at least this share of the picture's text, and at least LEAST_TEXT
// edges of it (a quarter of a second's reading or so): a part with little text saves little
// time for the engine of its own it takes.
constexpr double LEAST_SHARE = 1.0 / 8;
constexpr std::uint64_t LEAST_TEXT = 10'000;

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

// The text edges of each row: how much text lies where, and which rows no text crosses.
std::vector<std::uint64_t> text_per_row(const std::vector<std::uint8_t>& edges, std::uint32_t width,
                                        std::uint32_t height) {
    std::vector<std::uint64_t> rows(height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* e = edges.data() + std::size_t{y} * width;
        // Counted in 32 bits, which the compiler turns into vector instructions; a row is
        // never 2^32 pixels wide.
        std::uint32_t in_row = 0;
        for (std::uint32_t x = 0; x < width; ++x)
            in_row += e[x] != 0;
        rows[y] = in_row;
    }
    return rows;
}

// A band of rows without text, by its first row and the row after its last.
struct Band {
    std::uint32_t top = 0, bottom = 0;
};

// The bands of at least GAP rows without text that have text above and below.
std::vector<Band> blank_bands(const std::vector<std::uint64_t>& rows) {
    std::vector<Band> bands;
    const auto height = static_cast<std::uint32_t>(rows.size());
    std::uint32_t y = 0;
    while (y < height && rows[y] == 0)
        ++y;
    while (y < height) {
        while (y < height && rows[y] != 0)
            ++y;
        const std::uint32_t top = y;
        while (y < height && rows[y] == 0)
            ++y;
        if (y < height && y - top >= GAP) bands.push_back({top, y});
    }
    return bands;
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

std::vector<TextPart> text_parts(const GreyPicture& picture, std::size_t most) {
    const TextPart whole{0, 0, picture.width, picture.height};
    most = std::min(most, MOST_TEXT_PARTS);
    if (picture.width == 0 || picture.height < 2 * LEAST_SIDE * SHRINK || most < 2) return {whole};
    const std::uint32_t width = (picture.width + SHRINK - 1) / SHRINK;
    const std::uint32_t height = (picture.height + SHRINK - 1) / SHRINK;
    const std::vector<std::uint8_t> small = halved(picture, width, height);
    const std::vector<std::uint64_t> rows =
        text_per_row(text_edges({small.data(), width, height, width}), width, height);
    const std::vector<Band> bands = blank_bands(rows);
    // The text above each row.
    std::vector<std::uint64_t> above(height + 1, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        above[y + 1] = above[y] + rows[y];
    const std::uint64_t total = above[height];
    if (total == 0) return {whole};

    // Parts by the rows where they start. Each cut divides the part with the most text, whose
    // reading the others wait for, through the middle of the band that leaves its two sides
    // most even; when that part cannot be cut, no other cut would end the reading sooner.
    std::vector<std::uint32_t> starts{0};
    const auto bottom_of = [&](std::size_t p) {
        return p + 1 < starts.size() ? starts[p + 1] : height;
    };
    while (starts.size() < most) {
        std::size_t most_text = 0;
        for (std::size_t p = 1; p < starts.size(); ++p)
            if (above[bottom_of(p)] - above[starts[p]] >
                above[bottom_of(most_text)] - above[starts[most_text]])
                most_text = p;
        const std::uint32_t top = starts[most_text], bottom = bottom_of(most_text);
        std::optional<std::uint32_t> best;
        std::uint64_t best_bigger = 0;
        for (const Band& band : bands) {
            const std::uint32_t at = (band.top + band.bottom) / 2;
            if (at < top + LEAST_SIDE || at + LEAST_SIDE > bottom) continue;
            const std::uint64_t first = above[at] - above[top], second = above[bottom] - above[at];
            const std::uint64_t less = std::min(first, second);
            if (less < LEAST_TEXT || double(less) < LEAST_SHARE * double(total)) continue;
            if (const std::uint64_t bigger = std::max(first, second);
                !best || bigger < best_bigger) {
                best = at;
                best_bigger = bigger;
            }
        }
        if (!best) break;
        starts.insert(starts.begin() + static_cast<std::ptrdiff_t>(most_text) + 1, *best);
    }

    // Back to the picture's pixels, top to bottom.
    std::vector<TextPart> out;
    for (std::size_t p = 0; p < starts.size(); ++p) {
        const std::uint32_t top = starts[p] * SHRINK;
        const std::uint32_t bottom =
            p + 1 < starts.size() ? starts[p + 1] * SHRINK : picture.height;
        out.push_back({0, top, picture.width, bottom - top});
    }
    return out;
}

} // namespace sim
