// Marks that no letter is made of. Tesseract takes every mark it is given for a piece of text,
// and reads a window's three title-bar buttons as "ФоФ"; a person, and a recogniser made to find
// text, sees filled circles. A letter is drawn in strokes, thin beside its size, with its dots no
// wider than a stroke or two: a shape filled solid and wider than that is no letter.
#include "sim/vision.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace sim {

namespace {

// Of a mark's box, a solid shape fills at least this share (a disc fills π/4 of it, less where
// its smoothed edge falls short of the ink, a square all of it; a letter's strokes much less).
constexpr double SOLID_FILL = 0.6;
// A solid shape is round or square: no side longer than this many times the other (a bar, such
// as the stem of a large "I" or a dash, is not).
constexpr double MOST_ELONGATED = 1.5;
// Shapes wider or higher than this many times SOLID_MARK are not looked for: a large dark panel
// would cost its whole area to fill.
constexpr double WIDEST = 3;
// A shape is a mark only on a field of the other side's pixels wider or higher than this many
// times SOLID_MARK: wider than any letter a screen shows (a capital O of 72 points), whose
// counter is such a shape inside the letter's strokes.
constexpr double FIELD = 8;

struct Component {
    std::uint32_t left, top, right, bottom; // right and bottom exclusive
    std::uint64_t pixels = 0;
};

// The ink of a picture, and the shapes it makes.
class Ink {
  public:
    Ink(const GreyPicture& picture, const TextInk& ink, std::uint32_t widest)
        : p_(picture), widest_(widest) {
        for (int level = 0; level < 256; ++level)
            here_[level] = ink(static_cast<std::uint8_t>(level));
        const std::size_t pixels = std::size_t{p_.width} * p_.height;
        seen_.assign((pixels + 63) / 64, 0);
        large_.assign((pixels + 63) / 64, 0);
    }

    bool here(std::uint32_t x, std::uint32_t y) const {
        return here_[p_.pixels[std::size_t{y} * p_.stride + x]];
    }
    bool seen(std::uint32_t x, std::uint32_t y) const { return bit(seen_, x, y); }

    // How many pixels of ink the column x holds above and below (x, y), and (x, y), up to one
    // more than the widest shape.
    std::uint32_t height_at(std::uint32_t x, std::uint32_t y) const {
        std::uint32_t top = y, bottom = y + 1;
        while (top > 0 && here(x, top - 1) && bottom - top <= widest_)
            --top;
        while (bottom < p_.height && here(x, bottom) && bottom - top <= widest_)
            ++bottom;
        return bottom - top;
    }

    // The ink joined to (x, y) through its neighbours on all eight sides, filled a run at a
    // time; none once it reaches wider or higher than the widest shape, or joins such ink found
    // before (it is then marked as part of that).
    std::optional<Component> fill(std::uint32_t x, std::uint32_t y) {
        Component c{x, y, x + 1, y + 1};
        struct Run {
            std::uint32_t y, from, to;
        };
        std::vector<Run> runs;
        const auto too_large = [&] {
            for (const Run& r : runs)
                set_bits(large_, r.y, r.from, r.to);
            return std::nullopt;
        };
        std::vector<std::pair<std::uint32_t, std::uint32_t>> todo{{x, y}};
        while (!todo.empty()) {
            auto [sx, sy] = todo.back();
            todo.pop_back();
            if (seen(sx, sy) || !here(sx, sy)) continue;
            std::uint32_t from = sx, to = sx + 1;
            while (from > 0 && here(from - 1, sy) && !seen(from - 1, sy))
                --from;
            while (to < p_.width && here(to, sy) && !seen(to, sy))
                ++to;
            set_bits(seen_, sy, from, to);
            runs.push_back({sy, from, to});
            c.pixels += to - from;
            c.left = std::min(c.left, from);
            c.right = std::max(c.right, to);
            c.top = std::min(c.top, sy);
            c.bottom = std::max(c.bottom, sy + 1);
            if (c.right - c.left > widest_ || c.bottom - c.top > widest_) return too_large();
            const std::uint32_t lo = from > 0 ? from - 1 : 0, hi = std::min(to + 1, p_.width);
            for (const std::int64_t ny :
                 {std::int64_t{sy} - 1, std::int64_t{sy}, std::int64_t{sy} + 1}) {
                if (ny < 0 || ny >= std::int64_t{p_.height}) continue;
                const auto row = static_cast<std::uint32_t>(ny);
                for (std::uint32_t k = lo; k < hi; ++k) {
                    if (!here(k, row)) continue;
                    if (bit(large_, k, row)) return too_large();
                    if (!seen(k, row) && (k == lo || !here(k - 1, row))) todo.emplace_back(k, row);
                }
            }
        }
        return c;
    }

    // Whether (x, y) is ink of a component wider or higher than the widest shape looked for.
    bool large(std::uint32_t x, std::uint32_t y) {
        if (!here(x, y)) return false;
        if (!seen(x, y)) fill(x, y);
        return bit(large_, x, y);
    }

    // Whether the component of (x, y) holds paper inside it: a pixel of its box that is not its
    // ink and that no path of such pixels joins to the box's edge (a dark button with its title
    // in white, the counter of a bold "O").
    bool holds_a_hole(const Component& c, std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t w = c.right - c.left, h = c.bottom - c.top;
        // The component's own pixels: they lie in its box, and so does every path between.
        enum : std::uint8_t { paper, mine, outside };
        std::vector<std::uint8_t> box(std::size_t{w} * h, paper);
        const auto at = [&](std::uint32_t bx, std::uint32_t by) -> std::uint8_t& {
            return box[std::size_t{by} * w + bx];
        };
        std::vector<std::pair<std::uint32_t, std::uint32_t>> todo{{x - c.left, y - c.top}};
        at(x - c.left, y - c.top) = mine;
        while (!todo.empty()) {
            auto [bx, by] = todo.back();
            todo.pop_back();
            for (std::uint32_t ny = by > 0 ? by - 1 : 0; ny <= std::min(by + 1, h - 1); ++ny)
                for (std::uint32_t nx = bx > 0 ? bx - 1 : 0; nx <= std::min(bx + 1, w - 1); ++nx)
                    if (at(nx, ny) == paper && here(c.left + nx, c.top + ny)) {
                        at(nx, ny) = mine;
                        todo.emplace_back(nx, ny);
                    }
        }
        // The paper that reaches the box's edge, through its neighbours on four sides.
        const auto reach = [&](std::uint32_t bx, std::uint32_t by) {
            if (at(bx, by) != paper) return;
            at(bx, by) = outside;
            todo.emplace_back(bx, by);
        };
        for (std::uint32_t bx = 0; bx < w; ++bx) {
            reach(bx, 0);
            reach(bx, h - 1);
        }
        for (std::uint32_t by = 0; by < h; ++by) {
            reach(0, by);
            reach(w - 1, by);
        }
        while (!todo.empty()) {
            auto [bx, by] = todo.back();
            todo.pop_back();
            if (bx > 0) reach(bx - 1, by);
            if (bx + 1 < w) reach(bx + 1, by);
            if (by > 0) reach(bx, by - 1);
            if (by + 1 < h) reach(bx, by + 1);
        }
        return std::find(box.begin(), box.end(), paper) != box.end();
    }

  private:
    // A bit for each pixel, row by row: whether it has been filled (`seen_`), and whether as part
    // of ink too large for a shape (`large_`). A quarter of a byte a pixel keeps a large picture's
    // first reading from paying for pages of memory it has not touched before.
    using Bits = std::vector<std::uint64_t>;
    bool bit(const Bits& bits, std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = std::size_t{y} * p_.width + x;
        return (bits[i / 64] >> (i % 64)) & 1;
    }
    void set_bits(Bits& bits, std::uint32_t y, std::uint32_t from, std::uint32_t to) const {
        for (std::size_t i = std::size_t{y} * p_.width + from, end = i + (to - from); i < end; ++i)
            bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }

    const GreyPicture& p_;
    std::uint32_t widest_;
    std::array<bool, 256> here_{};
    Bits seen_, large_;
};

} // namespace

namespace {

// The solid shapes of `side`'s pixels (the picture's ink, or its paper) that lie on a field of
// the other side: pixels of it wider or higher than FIELD on both sides of the shape.
void find_marks(const GreyPicture& picture, const TextInk& side, double pixels_per_point,
                std::vector<TextPart>& out) {
    const auto least = static_cast<std::uint32_t>(std::ceil(SOLID_MARK * pixels_per_point));
    const auto widest = static_cast<std::uint32_t>(WIDEST * SOLID_MARK * pixels_per_point);
    // A solid shape that wide has a run at least this long across its middle rows: only rows
    // half that many apart are looked along for one.
    const auto run = static_cast<std::uint32_t>(std::ceil(least * SOLID_FILL));
    const std::uint32_t step = std::max<std::uint32_t>(1, run / 2);
    Ink ink_of(picture, side, widest);
    Ink fields(picture, TextInk{side.threshold, !side.dark},
               static_cast<std::uint32_t>(FIELD * SOLID_MARK * pixels_per_point));
    const auto on_a_field = [&](const Component& c) {
        const std::uint32_t y = (c.top + c.bottom) / 2;
        return c.left > 0 && c.right < picture.width && fields.large(c.left - 1, y) &&
               fields.large(c.right, y);
    };
    for (std::uint32_t y = 0; y < picture.height; y += step) {
        for (std::uint32_t x = 0; x < picture.width;) {
            if (!ink_of.here(x, y)) {
                ++x;
                continue;
            }
            std::uint32_t end = x;
            while (end < picture.width && ink_of.here(end, y))
                ++end;
            const std::uint32_t across = end - x, middle = x + across / 2;
            // Its column through the middle as high as a round or square shape that wide.
            const std::uint32_t high = across >= run && across <= widest && !ink_of.seen(x, y)
                                           ? ink_of.height_at(middle, y)
                                           : 0;
            if (high >= least && high <= widest &&
                std::max(high, across) <= MOST_ELONGATED * std::min(high, across) / SOLID_FILL)
                if (const std::optional<Component> c = ink_of.fill(x, y)) {
                    const std::uint32_t w = c->right - c->left, h = c->bottom - c->top;
                    if (std::min(w, h) >= least &&
                        std::max(w, h) <= MOST_ELONGATED * std::min(w, h) &&
                        static_cast<double>(c->pixels) >= SOLID_FILL * w * h &&
                        !ink_of.holds_a_hole(*c, x, y) && on_a_field(*c))
                        out.push_back({c->left, c->top, w, h});
                }
            x = end;
        }
    }
}

} // namespace

std::vector<TextPart> solid_marks(const GreyPicture& picture, const TextInk& ink,
                                  double pixels_per_point) {
    std::vector<TextPart> out;
    if (picture.width == 0 || picture.height == 0 || ink.threshold < 0) return out;
    // Shapes of ink on the paper; and shapes of paper on a field of ink, such as a light title
    // bar's buttons in a picture whose dark desktop makes the light side its ink, which the
    // recogniser reads as the holes of white letters.
    find_marks(picture, ink, pixels_per_point, out);
    find_marks(picture, TextInk{ink.threshold, !ink.dark}, pixels_per_point, out);
    return out;
}

std::vector<TextPart> clear_solid_marks(std::vector<std::uint8_t>& grey, const GreyPicture& picture,
                                        const TextInk& ink, double pixels_per_point,
                                        std::vector<PaintedOver>* painted) {
    std::vector<TextPart> left_alone;
    for (const TextPart& m : solid_marks(picture, ink, pixels_per_point)) {
        if (!ink(picture.pixels[std::size_t{m.y + m.height / 2} * picture.stride + m.x +
                                m.width / 2])) {
            left_alone.push_back(m);
            continue;
        }
        // The box and the pixel around it that the shape's smoothed edge reaches.
        const std::uint32_t left = m.x > 0 ? m.x - 1 : 0, top = m.y > 0 ? m.y - 1 : 0;
        const std::uint32_t right = std::min(m.x + m.width + 1, picture.width);
        const std::uint32_t bottom = std::min(m.y + m.height + 1, picture.height);
        // The paper around it: the middle grey of the pixels just outside, those not ink.
        std::vector<std::uint8_t> around;
        const auto look = [&](std::int64_t x, std::int64_t y) {
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
            const std::uint8_t g = picture.pixels[std::size_t(y) * picture.stride + std::size_t(x)];
            if (!ink(g)) around.push_back(g);
        };
        for (std::int64_t x = std::int64_t{left} - 1; x <= std::int64_t{right}; ++x) {
            look(x, std::int64_t{top} - 1);
            look(x, bottom);
        }
        for (std::int64_t y = top; y < std::int64_t{bottom}; ++y) {
            look(std::int64_t{left} - 1, y);
            look(right, y);
        }
        if (around.empty()) continue;
        std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2),
                         around.end());
        const std::uint8_t paper = around[around.size() / 2];
        const PaintedOver over{{left, top, right - left, bottom - top}, paper};
        over.paint(grey.data(), picture.stride, {0, 0, picture.width, picture.height});
        if (painted) painted->push_back(over);
    }
    return left_alone;
}

void PaintedOver::paint(std::uint8_t* grey, std::uint32_t stride, const TextPart& shown) const {
    const std::uint32_t left = std::max(box.x, shown.x), top = std::max(box.y, shown.y);
    const std::uint32_t right = std::min(box.right(), shown.right());
    const std::uint32_t bottom = std::min(box.bottom(), shown.bottom());
    if (left >= right) return;
    for (std::uint32_t y = top; y < bottom; ++y)
        std::fill_n(grey + std::size_t{y - shown.y} * stride + (left - shown.x), right - left,
                    level);
}

bool on_marks(const TextPart& box, const std::vector<TextPart>& marks, double pixels_per_point) {
    const auto reach = static_cast<std::uint32_t>(std::ceil(SOLID_MARK * pixels_per_point));
    std::optional<std::pair<std::uint32_t, std::uint32_t>> span; // left and right of those
    for (const TextPart& m : marks) {
        if (m.x >= box.x + box.width || box.x >= m.x + m.width || m.y >= box.y + box.height ||
            box.y >= m.y + m.height)
            continue;
        span = span ? std::pair{std::min(span->first, m.x), std::max(span->second, m.x + m.width)}
                    : std::pair{m.x, m.x + m.width};
    }
    return span && box.x + reach >= span->first && box.x + box.width <= span->second + reach;
}

} // namespace sim
