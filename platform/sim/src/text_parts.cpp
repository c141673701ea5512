// Where a picture of text can be cut into parts that are read apart: its columns, and where parts
// read side by side pay, through bands that no text crosses anywhere in the part being cut,
// across it between its lines or down it between its columns, so that every line lies whole in
// one part. Text is told from the rest by its edges: a pixel that differs from its neighbour.
// Straight lines (borders, rules, separators) have edges too, but along one axis only and far
// longer than a glyph's; such runs are left out, so that a border between two panes does not hold
// the lines beside it together. The picture is looked at in half its size each way, each pixel the
// mean of four: a quarter of the work, and bands and lines as clear.
#include "sim/vision.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <tuple>

namespace sim {

namespace {

constexpr int EDGE = MARK_EDGE;
// How much smaller the picture is looked at, each way.
constexpr std::uint32_t SHRINK = 2;
// Edges in a straight run at least this long are a line, not text (pixels of the picture).
constexpr std::uint32_t LINE = STRAIGHT_LINE / SHRINK;
// The narrowest band without text that a cut across a part passes through (pixels of the
// picture).
constexpr std::uint32_t GAP = 16 / SHRINK;
// The narrowest band without text that a cut down a part passes through (pixels of the
// picture): between columns, COLUMN_GAP.
constexpr std::uint32_t COLUMN_BAND = COLUMN_GAP / SHRINK;
// A column runs down at least this many lines: words far apart on one line (a toolbar's), or a
// few controls beside a pane, are read with the rest.
constexpr std::size_t LEAST_COLUMN_LINES = 3;
// No part cut for speed is lower or narrower than this (pixels of the picture): a picture less than
// twice as tall and twice as wide costs too little to read whole for a part to pay for the engine
// it takes.
constexpr std::uint32_t LEAST_SIDE = 256 / SHRINK;
// Each side of a cut holds at least this share of the picture's text, and at least LEAST_TEXT
// edges of it (a quarter of a second's reading or so): a part with little text saves little
// time for the engine of its own it takes.
constexpr double LEAST_SHARE = 1.0 / 8;
constexpr std::uint64_t LEAST_TEXT = 10'000;
// Two readers' shares of the text are even while the fuller one holds at most this many times
// the other's. Text tells a part's work only roughly: a line that mixes Russian and English takes
// longer to read than one in one language (a third longer per edge in the mail window's message
// list than in its message), so only a share clearly larger is worth a cut that may change a
// line's reading.
constexpr double EVEN = 1.25;

// Per pixel: an edge with the left neighbour that is not on a vertical line, and one with the
// neighbour above that is not on a horizontal line, which are text; and a pixel of a horizontal
// line that does not run from side to side of the picture (to within COLUMN_BAND of each), such
// as the top or bottom of a field or a button, which a cut down the picture splits into marks
// that read as letters.
enum : std::uint8_t { ACROSS = 1, DOWN = 2, TEXT = ACROSS | DOWN, BORDER = 4 };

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
            if (end - x >= LINE) {
                const bool side_to_side = x < COLUMN_BAND && end + COLUMN_BAND > w;
                for (std::uint32_t k = x; k < end; ++k)
                    out[k] =
                        static_cast<std::uint8_t>((out[k] & ~DOWN) | (side_to_side ? 0 : BORDER));
            }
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

// A rectangle of the small picture, by its edges, with the text edges it holds.
struct Piece {
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint64_t text = 0;
};

// The text edges of each row and of each column of a piece: how much text lies where, and
// which rows and columns no text crosses.
struct Profile {
    std::vector<std::uint64_t> rows, columns;
};

Profile profile(const std::vector<std::uint8_t>& edges, std::uint32_t width, const Piece& piece) {
    Profile out{std::vector<std::uint64_t>(piece.bottom - piece.top, 0),
                std::vector<std::uint64_t>(piece.right - piece.left, 0)};
    // Counted in 32 bits, which the compiler turns into vector instructions; a piece is never
    // 2^32 pixels high or wide.
    std::vector<std::uint32_t> columns(piece.right - piece.left, 0);
    for (std::uint32_t y = piece.top; y < piece.bottom; ++y) {
        const std::uint8_t* e = edges.data() + std::size_t{y} * width + piece.left;
        std::uint32_t in_row = 0;
        for (std::uint32_t x = 0; x < piece.right - piece.left; ++x) {
            const std::uint32_t text = (e[x] & TEXT) != 0;
            in_row += text;
            columns[x] += text;
        }
        out.rows[y - piece.top] = in_row;
    }
    out.columns.assign(columns.begin(), columns.end());
    return out;
}

// A band of rows or columns without text, by its first and the one after its last.
struct Band {
    std::uint32_t first = 0, end = 0;
};

// The bands of at least `least` rows or columns without text that have text on both sides.
std::vector<Band> blank_bands(const std::vector<std::uint64_t>& counts, std::uint32_t least) {
    std::vector<Band> bands;
    const auto size = static_cast<std::uint32_t>(counts.size());
    std::uint32_t i = 0;
    while (i < size && counts[i] == 0)
        ++i;
    while (i < size) {
        while (i < size && counts[i] != 0)
            ++i;
        const std::uint32_t first = i;
        while (i < size && counts[i] == 0)
            ++i;
        if (i < size && i - first >= least) bands.push_back({first, i});
    }
    return bands;
}

// A cut of a piece into two: across it at row `at` (pieces above and below), else down it at
// column `at` (left and right), through the middle of a blank band `band` rows or columns wide;
// `before` is the text above or left of it, `after` the rest.
struct Cut {
    bool across = true;
    std::uint32_t at = 0, band = 0;
    std::uint64_t before = 0, after = 0;
};

// The cuts of `piece` through the middle of its blank bands that leave each side at least
// LEAST_SIDE long and holding at least `least` text; down it only where no cut across it can be
// made. A line's reading can depend on the line read
// before it (src/recognition/tesseract.cpp says why): a cut across changes that for the first
// line of a part only, a cut between columns for many of them.
std::vector<Cut> cuts(const Piece& piece, const Profile& profile, double least) {
    std::vector<Cut> out;
    for (const bool across : {true, false}) {
        if (!out.empty()) break;
        const std::vector<std::uint64_t>& counts = across ? profile.rows : profile.columns;
        // The text before each row or column.
        std::vector<std::uint64_t> before(counts.size() + 1, 0);
        for (std::size_t i = 0; i < counts.size(); ++i)
            before[i + 1] = before[i] + counts[i];
        const auto length = static_cast<std::uint32_t>(counts.size());
        for (const Band& band : blank_bands(counts, across ? GAP : COLUMN_BAND)) {
            const std::uint32_t at = (band.first + band.end) / 2;
            if (at < LEAST_SIDE || at + LEAST_SIDE > length) continue;
            const std::uint64_t first = before[at], second = before[length] - before[at];
            if (double(std::min(first, second)) < least) continue;
            out.push_back({across, (across ? piece.top : piece.left) + at, band.end - band.first,
                           first, second});
        }
    }
    return out;
}

// The cut of `piece` that leaves its two sides most even, each holding LEAST_TEXT and a fair
// share of all the text (`total`).
std::optional<Cut> most_even_cut(const Piece& piece, const Profile& profile, std::uint64_t total) {
    std::optional<Cut> best;
    for (const Cut& cut :
         cuts(piece, profile, std::max(double(LEAST_TEXT), LEAST_SHARE * double(total))))
        if (!best || std::max(cut.before, cut.after) < std::max(best->before, best->after))
            best = cut;
    return best;
}

// The text two readers take, the fuller one's and the other's, when each takes the part with the
// most text left whenever it is done with its own.
struct Shares {
    std::uint64_t fuller = 0, other = 0;
    bool even() const { return double(fuller) <= EVEN * double(other); }
};
Shares two_readers(std::vector<std::uint64_t> texts) {
    std::sort(texts.begin(), texts.end(), std::greater<>());
    Shares s;
    for (const std::uint64_t text : texts) {
        s.other += text;
        if (s.other > s.fuller) std::swap(s.other, s.fuller);
    }
    return s;
}

// The lines of text in `piece`, each a run of rows with text.
std::size_t lines_in(const std::vector<std::uint8_t>& edges, std::uint32_t width,
                     const Piece& piece) {
    const std::vector<std::uint64_t> rows = profile(edges, width, piece).rows;
    std::size_t lines = 0;
    for (std::size_t y = 0; y < rows.size(); ++y)
        lines += rows[y] != 0 && (y == 0 || rows[y - 1] == 0);
    return lines;
}

// The picture's columns, which are read apart: the recogniser finds the lines of a picture
// across all of it, and the words of two columns at one height can make lines of their own that
// read neither (the "A" of "To: Anna" lost to the column beside it). The picture is cut across
// through every band of GAP between its lines into strips; strips one after another whose
// blanks leave bands of COLUMN_BAND down all of them, with text on both sides, are cut down
// through such bands, each where it leaves LEAST_COLUMN_LINES lines on both sides and splits no
// border. The strips between stay together: a picture without columns stays whole.
std::vector<Piece> columns(const std::vector<std::uint8_t>& edges, std::uint32_t width,
                           const Piece& whole, const std::vector<std::uint64_t>& rows) {
    std::vector<Piece> strips;
    std::uint32_t top = whole.top;
    for (const Band& band : blank_bands(rows, GAP)) {
        const std::uint32_t at = whole.top + (band.first + band.end) / 2;
        strips.push_back({whole.left, top, whole.right, at, 0});
        top = at;
    }
    strips.push_back({whole.left, top, whole.right, whole.bottom, 0});

    std::vector<Piece> out;
    // Adds the strips [first, end), cut down through those of `bands` that leave columns, each
    // at the column of the band nearest its middle that crosses no border.
    const auto add = [&](std::size_t first, std::size_t end, const std::vector<Band>& bands) {
        Piece rest{whole.left, strips[first].top, whole.right, strips[end - 1].bottom, 0};
        std::vector<bool> border(whole.right - whole.left, false);
        for (std::uint32_t y = rest.top; y < rest.bottom; ++y)
            for (std::uint32_t x = whole.left; x < whole.right; ++x)
                if (edges[std::size_t{y} * width + x] & BORDER) border[x - whole.left] = true;
        const std::size_t before = out.size();
        for (const Band& band : bands) {
            std::optional<std::uint32_t> at;
            const std::uint32_t middle = (band.first + band.end) / 2;
            for (std::uint32_t d = 0; !at && d <= middle - band.first; ++d) {
                if (!border[middle - d])
                    at = middle - d;
                else if (middle + d < band.end && !border[middle + d])
                    at = middle + d;
            }
            if (!at) continue;
            Piece left = rest, right = rest;
            left.right = right.left = whole.left + *at;
            if (lines_in(edges, width, left) >= LEAST_COLUMN_LINES &&
                lines_in(edges, width, right) >= LEAST_COLUMN_LINES) {
                out.push_back(left);
                rest = right;
            }
        }
        // Strips without columns join those without columns above them.
        if (out.size() == before && !out.empty() && out.back().left == whole.left &&
            out.back().right == whole.right && out.back().bottom == rest.top)
            out.back().bottom = rest.bottom;
        else
            out.push_back(rest);
    };
    // The strips [first, i) so far, and the text in each of their columns.
    std::size_t first = 0;
    std::vector<std::uint64_t> text = profile(edges, width, strips[0]).columns;
    for (std::size_t i = 1; i <= strips.size(); ++i) {
        const std::vector<Band> bands = blank_bands(text, COLUMN_BAND);
        if (i < strips.size()) {
            std::vector<std::uint64_t> more = profile(edges, width, strips[i]).columns;
            for (std::size_t x = 0; x < more.size(); ++x)
                more[x] += text[x];
            if (!bands.empty() && !blank_bands(more, COLUMN_BAND).empty()) {
                text = std::move(more);
                continue;
            }
        }
        add(first, i, bands);
        if (i < strips.size()) {
            first = i;
            text = profile(edges, width, strips[i]).columns;
        }
    }
    return out;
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

std::vector<TextPart> text_parts(const GreyPicture& picture, std::size_t most,
                                 std::vector<std::uint64_t>* text) {
    const TextPart whole{0, 0, picture.width, picture.height};
    if (text) *text = {0};
    if (picture.width == 0 || picture.height == 0) return {whole};
    most = std::min(most, MOST_TEXT_PARTS);
    const std::uint32_t width = (picture.width + SHRINK - 1) / SHRINK;
    const std::uint32_t height = (picture.height + SHRINK - 1) / SHRINK;
    const std::vector<std::uint8_t> small = halved(picture, width, height);
    const std::vector<std::uint8_t> edges = text_edges({small.data(), width, height, width});
    const Piece all{0, 0, width, height, 0};
    const Profile whole_profile = profile(edges, width, all);
    std::uint64_t total = 0;
    for (const std::uint64_t row : whole_profile.rows)
        total += row;
    if (total == 0) return {whole};
    std::vector<Piece> pieces = columns(edges, width, all, whole_profile.rows);
    std::vector<Profile> profiles;
    for (Piece& piece : pieces) {
        profiles.push_back(profile(edges, width, piece));
        for (const std::uint64_t row : profiles.back().rows)
            piece.text += row;
    }

    // Cuts `pieces[p]` as `cut` says.
    const auto apply = [&](std::size_t p, const Cut& cut) {
        Piece one = pieces[p], other = pieces[p];
        if (cut.across)
            one.bottom = other.top = cut.at;
        else
            one.right = other.left = cut.at;
        one.text = cut.before;
        other.text = cut.after;
        pieces[p] = one;
        profiles[p] = profile(edges, width, one);
        pieces.push_back(other);
        profiles.push_back(profile(edges, width, other));
    };
    // Each cut divides the piece with the most text, whose reading the others wait for; when
    // that piece cannot be cut, no other cut would end the reading sooner.
    while (pieces.size() < most) {
        std::size_t most_text = 0;
        for (std::size_t p = 1; p < pieces.size(); ++p)
            if (pieces[p].text > pieces[most_text].text) most_text = p;
        const std::optional<Cut> cut = most_even_cut(pieces[most_text], profiles[most_text], total);
        if (!cut) break;
        apply(most_text, *cut);
    }
    // Readers take the parts the fullest first, each the next when it is done with its own. Two,
    // the fewest that read side by side, should finish together, whatever the cores: the parts,
    // and so the reading, are the same on every machine. When they would not, one more cut that
    // makes them even, if there is one: a cut across rather than down, through the widest band,
    // which parts blocks of text (a pane's sections) rather than the lines of one; then the one
    // that makes them most even.
    std::vector<std::uint64_t> texts;
    for (const Piece& piece : pieces)
        texts.push_back(piece.text);
    if (most > 1 && !two_readers(texts).even()) {
        std::optional<std::pair<std::size_t, Cut>> best;
        std::uint64_t best_fuller = 0;
        for (std::size_t p = 0; p < pieces.size(); ++p)
            for (const Cut& cut : cuts(pieces[p], profiles[p], LEAST_TEXT)) {
                std::vector<std::uint64_t> after = texts;
                after[p] = cut.before;
                after.push_back(cut.after);
                const Shares shares = two_readers(after);
                if (!shares.even()) continue;
                if (!best ||
                    std::tuple(cut.across, cut.band, best_fuller) >
                        std::tuple(best->second.across, best->second.band, shares.fuller)) {
                    best = {p, cut};
                    best_fuller = shares.fuller;
                }
            }
        if (best) apply(best->first, best->second);
    }

    // Back to the picture's pixels, the part with the most text first (then top to bottom and
    // left to right); the pieces on the small picture's last row or column reach the picture's.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return std::tie(b.text, a.top, a.left) < std::tie(a.text, b.top, b.left);
    });
    std::vector<TextPart> out;
    if (text) text->clear();
    for (const Piece& p : pieces) {
        if (text) text->push_back(p.text);
        const std::uint32_t right = p.right == width ? picture.width : p.right * SHRINK;
        const std::uint32_t bottom = p.bottom == height ? picture.height : p.bottom * SHRINK;
        out.push_back(
            {p.left * SHRINK, p.top * SHRINK, right - p.left * SHRINK, bottom - p.top * SHRINK});
    }
    return out;
}

} // namespace sim
