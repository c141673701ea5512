#include "engine/macos/ocr_shown.h"

#include "base/spare_memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <span>

namespace engine::macos::ocr {

namespace {

constexpr std::size_t BYTES_PER_PIXEL = 4;
// How far, in pixels, a reading's pixels may lie from the picture's own and still be them.
constexpr double ON_GRID = 0.01;
// The alpha of a pixel drawn solid, and of one not drawn at all.
constexpr std::uint8_t OPAQUE = 255;
constexpr std::uint8_t CLEAR = 0;
// The deepest shadow a window casts on what lies under it: it darkens it by at most a quarter.
// Where the shadows of several windows fall on one place, each darkens what the others left.
constexpr double SHADOW_LIGHTNESS = 0.75;
// How far beyond its frame, in points, a window's shadow falls.
constexpr double SHADOW_REACH = 32;
// How far into its frame, in points, a window's rounded corners may leave what lies under it
// showing, in its shadow.
constexpr double CORNER = 12;
// How far a blended or shaded colour may stray from the colour it stands for, per channel, for
// rounding.
constexpr int SHADE_SLACK = 2;
// How much paper, in points, a line of text wants around it: what is left to read is read within
// the marks it shows and this much around them.
constexpr double PAPER_AROUND = 16;

// Pixels by their edges, the right and bottom ones outside.
struct Span {
    long left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
};

Span meet(const Span& a, const Span& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Where a window's shadow falls: around its frame, out to SHADOW_REACH, and not under it but for
// its rounded corners (`under`: what it covers whatever its corners).
struct Shade {
    Span under, reach;

    bool on_row(long y) const { return y >= reach.top && y < reach.bottom; }
    // At a pixel of a row it reaches.
    bool falls(long x, long y) const {
        return x >= reach.left && x < reach.right &&
               !(x >= under.left && x < under.right && y >= under.top && y < under.bottom);
    }
};

// The shades that reach the row `y`, in `on_row`.
void shades_on_row(std::span<const Shade> shaded, long y, std::vector<Shade>& on_row) {
    on_row.clear();
    for (const Shade& s : shaded)
        if (s.on_row(y)) on_row.push_back(s);
}

// How many of the shades, all reaching the row `y`, fall at (x, y); one anywhere, at least, as a
// window may cast it from beyond what was read.
int shadows_at(const std::vector<Shade>& on_row, long x, long y) {
    const auto n =
        std::count_if(on_row.begin(), on_row.end(), [&](const Shade& s) { return s.falls(x, y); });
    return std::max(int(n), 1);
}

bool within(const Span& inner, const Span& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

using Pixel = std::array<std::uint8_t, BYTES_PER_PIXEL>;

// Counts colours (blue, green, red, alpha) by their lightness, the sum of their channels, each
// lightness standing for the first colour seen with it.
class Colours {
  public:
    void add(const std::uint8_t* p) {
        const int light = p[0] + p[1] + p[2];
        if (count_[light]++ == 0) std::memcpy(colour_[light].data(), p, BYTES_PER_PIXEL);
    }
    bool empty() const {
        return std::all_of(count_.begin(), count_.end(), [](std::size_t n) { return n == 0; });
    }
    // The colour of most of the pixels counted.
    Pixel most() const {
        return colour_[std::max_element(count_.begin(), count_.end()) - count_.begin()];
    }

  private:
    static constexpr std::size_t LIGHTNESSES = 3 * 255 + 1;
    std::array<std::size_t, LIGHTNESSES> count_{};
    std::array<Pixel, LIGHTNESSES> colour_{};
};

// The colour of most of the image's solid pixels.
Pixel paper_of(const platform::Image& image) {
    Colours colours;
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const auto row = image.row(y);
        for (std::size_t at = 0; at < row.size(); at += BYTES_PER_PIXEL)
            if (row[at + 3] == OPAQUE) colours.add(row.data() + at);
    }
    return colours.most();
}

// A reading laid on the picture: its image's pixel (x, y) is the picture's (x + dx, y + dy).
struct Placed {
    const OwnReading* reading = nullptr;
    long dx = 0, dy = 0;
    // Its pixels per point.
    double scale_x = 1, scale_y = 1;
    // Where it lies on the picture, in the picture's pixels.
    Span overlap;

    // A line's box in the picture's pixels.
    Span box(const Line& line) const {
        const base::Rect& b = reading->bounds;
        return {std::lround((line.x - b.x) * scale_x) + dx,
                std::lround((line.y - b.y) * scale_y) + dy,
                std::lround((line.x + line.width - b.x) * scale_x) + dx,
                std::lround((line.y + line.height - b.y) * scale_y) + dy};
    }
};

// Whole pixels within ON_GRID of `v`.
std::optional<long> on_grid(double v) {
    const double whole = std::round(v);
    if (!(std::abs(v - whole) <= ON_GRID)) return std::nullopt;
    return static_cast<long>(whole);
}

// Whether the picture's pixel shows the reading's: the same colour (but for the rounding of a
// blend), or the same in the shadows of `shadows` windows at most, which darken every channel
// alike; or a pixel the window draws only in part (the edge of a rounded corner), which holds no
// text of its own. Where the window draws nothing, what lies behind it shows.
bool shows(const std::uint8_t* seen, const std::uint8_t* own, int shadows) {
    if (own[3] == CLEAR) return false;
    if (own[3] != OPAQUE || std::memcmp(seen, own, BYTES_PER_PIXEL) == 0) return true;
    if (seen[3] != OPAQUE) return false;
    if (std::abs(seen[0] - own[0]) <= SHADE_SLACK && std::abs(seen[1] - own[1]) <= SHADE_SLACK &&
        std::abs(seen[2] - own[2]) <= SHADE_SLACK)
        return true;
    const int lit = seen[0] + seen[1] + seen[2], full = own[0] + own[1] + own[2];
    if (full == 0 || lit > full || lit < full * std::pow(SHADOW_LIGHTNESS, shadows)) return false;
    for (int c = 0; c < 3; ++c)
        if (std::abs(seen[c] * full - own[c] * lit) > SHADE_SLACK * full) return false;
    return true;
}

// Which reading each pixel of the picture shows: none (0), or the one at that place in the
// list, counted from 1; readings beyond the most it can count are not placed, and what they show
// is read with the rest.
using Owner = std::uint8_t;
using Owners = std::vector<Owner>;

// Lays the reading on the picture and claims for it, as `owner`, the pixels that show it and
// that no reading in front has claimed: those are theirs, whatever this one has there (the
// same paper, often). `shaded` holds where the shadows of the windows in front of it fall, in
// the picture's pixels; one more window's may fall anywhere.
std::optional<Placed> place(const platform::Image& picture, const base::Rect& rect,
                            const OwnReading& reading, Owners& owners, Owner owner,
                            std::span<const Shade> shaded) {
    const platform::Image& image = reading.image;
    if (!(reading.bounds.width > 0 && reading.bounds.height > 0)) return std::nullopt;
    const double sx = picture.width() / rect.width, sy = picture.height() / rect.height;
    // The reading's pixels, counted at the picture's density, are its own.
    const auto wide = on_grid(reading.bounds.width * sx),
               high = on_grid(reading.bounds.height * sy);
    const auto dx = on_grid((reading.bounds.x - rect.x) * sx);
    const auto dy = on_grid((reading.bounds.y - rect.y) * sy);
    if (!wide || !high || !dx || !dy || *wide != long{image.width()} ||
        *high != long{image.height()})
        return std::nullopt;

    Placed p;
    p.reading = &reading;
    p.dx = *dx;
    p.dy = *dy;
    p.scale_x = sx;
    p.scale_y = sy;
    p.overlap = meet({0, 0, long{picture.width()}, long{picture.height()}},
                     {*dx, *dy, *dx + long{image.width()}, *dy + long{image.height()}});
    if (p.overlap.empty()) return std::nullopt;
    const auto wide_overlap = std::size_t(p.overlap.right - p.overlap.left);
    std::vector<Shade> on_row;
    for (long y = p.overlap.top; y < p.overlap.bottom; ++y) {
        const std::uint8_t* seen =
            picture.row(std::uint32_t(y)).data() + std::size_t(p.overlap.left) * BYTES_PER_PIXEL;
        const std::uint8_t* own = image.row(std::uint32_t(y - p.dy)).data() +
                                  std::size_t(p.overlap.left - p.dx) * BYTES_PER_PIXEL;
        Owner* whose =
            owners.data() + std::size_t(y) * picture.width() + std::size_t(p.overlap.left);
        // Mostly the picture shows the row as it is: then every pixel the window draws is its.
        if (std::memcmp(seen, own, wide_overlap * BYTES_PER_PIXEL) == 0) {
            for (std::size_t x = 0; x < wide_overlap; ++x)
                if (!whose[x] && own[x * BYTES_PER_PIXEL + 3] != CLEAR) whose[x] = owner;
            continue;
        }
        shades_on_row(shaded, y, on_row);
        for (std::size_t x = 0; x < wide_overlap; ++x)
            if (!whose[x] && shows(seen + x * BYTES_PER_PIXEL, own + x * BYTES_PER_PIXEL,
                                   shadows_at(on_row, p.overlap.left + long(x), y)))
                whose[x] = owner;
    }
    return p;
}

// A part of the picture, its pixels painted over in place.
class Canvas {
  public:
    Canvas(const platform::Image& picture, const Span& part)
        : part_(part), width_(std::uint32_t(part.right - part.left)),
          height_(std::uint32_t(part.bottom - part.top)),
          bytes_(std::size_t{width_} * height_ * BYTES_PER_PIXEL) {
        for (std::uint32_t y = 0; y < height_; ++y) {
            const std::uint8_t* row = picture.row(std::uint32_t(part.top) + y).data() +
                                      std::size_t(part.left) * BYTES_PER_PIXEL;
            std::copy(row, row + std::size_t{width_} * BYTES_PER_PIXEL,
                      bytes_.begin() + std::size_t{y} * width_ * BYTES_PER_PIXEL);
        }
    }

    // At the picture's pixel (x, y).
    void paint(long x, long y, const Pixel& colour) {
        const std::size_t at = std::size_t(y - part_.top) * width_ + std::size_t(x - part_.left);
        std::memcpy(bytes_.data() + at * BYTES_PER_PIXEL, colour.data(), BYTES_PER_PIXEL);
    }

    // Along the picture's row `y`, each pixel of the part that `where` (one byte per pixel of
    // the row, from the part's left) marks.
    void paint_row(long y, const std::uint8_t* where, const Pixel& colour) {
        std::uint8_t* row = bytes_.data() + std::size_t(y - part_.top) * width_ * BYTES_PER_PIXEL;
        // Runs of marked pixels at a time: a window covers long ones.
        for (std::uint32_t x = 0, width = width_; x < width;) {
            if (!where[x]) {
                ++x;
                continue;
            }
            std::uint32_t end = x;
            while (end < width && where[end])
                ++end;
            for (std::uint32_t k = x; k < end; ++k)
                std::memcpy(row + std::size_t{k} * BYTES_PER_PIXEL, colour.data(), BYTES_PER_PIXEL);
            x = end;
        }
    }

    // The part as painted, with what it shows of the picture's `rect` at `scale` pixels to the
    // point each way.
    std::optional<LeftToRead> done(const base::Rect& rect, double scale_x, double scale_y) && {
        auto image = platform::Image::from_bgra(width_, height_, width_ * BYTES_PER_PIXEL,
                                                std::move(bytes_));
        if (!image) return std::nullopt;
        return LeftToRead{std::move(*image),
                          {rect.x + part_.left / scale_x, rect.y + part_.top / scale_y,
                           width_ / scale_x, height_ / scale_y}};
    }

  private:
    Span part_;
    std::uint32_t width_, height_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace

bool clear(const platform::Image& image) {
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const auto row = image.row(y);
        for (std::size_t at = 0; at < row.size(); at += BYTES_PER_PIXEL)
            if (row[at + 3] != CLEAR) return false;
    }
    return true;
}

namespace {

// What an answer was made of: the very images, by their identities, and the readings' lines.
struct MadeOf {
    struct Reading {
        platform::Image::Identity image;
        base::Rect bounds;
        std::vector<Line> lines;
        bool operator==(const Reading&) const = default;
    };
    platform::Image::Identity picture;
    base::Rect rect;
    std::vector<Reading> readings;
    bool operator==(const MadeOf&) const = default;
};

// The last few answers, with what they were made of: a screen read again unchanged shows the
// same, and what is left of it to read, the very images again, reads as it read. One for each
// display a read of the screen captures, and no more pixels left to read than a Retina display's
// and some.
constexpr std::size_t KEPT_ANSWERS = 4;
constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;

std::size_t bytes_of(const Shown& answer) {
    std::size_t n = 0;
    for (const LeftToRead& left : answer.rest)
        n += std::size_t{left.picture.width()} * left.picture.height() * BYTES_PER_PIXEL;
    return n;
}
std::mutex kept_mutex;
std::deque<std::pair<MadeOf, Shown>> kept_answers;

[[maybe_unused]] const bool answers_are_spare = [] {
    base::spare_memory::keep([] {
        std::deque<std::pair<MadeOf, Shown>> gone;
        std::lock_guard lock(kept_mutex);
        gone.swap(kept_answers);
    });
    return true;
}();

Shown shown_anew(const platform::Image& picture, const base::Rect& rect,
                 const std::vector<OwnReading>& readings);

} // namespace

Shown shown(const platform::Image& picture, const base::Rect& rect,
            const std::vector<OwnReading>& readings) {
    MadeOf made{picture.identity(), rect, {}};
    for (const OwnReading& r : readings)
        made.readings.push_back({r.image.identity(), r.bounds, r.lines});
    std::deque<std::pair<MadeOf, Shown>> gone;
    {
        std::lock_guard lock(kept_mutex);
        for (const auto& [of, answer] : kept_answers)
            if (of == made) return answer;
        // A picture of the same place that shows otherwise is gone before its successor is
        // made, with the memory it holds.
        for (auto it = kept_answers.begin(); it != kept_answers.end();) {
            if (it->first.rect == rect) {
                gone.push_back(std::move(*it));
                it = kept_answers.erase(it);
            } else {
                ++it;
            }
        }
    }
    gone.clear();
    Shown out = shown_anew(picture, rect, readings);
    std::lock_guard lock(kept_mutex);
    kept_answers.emplace_back(std::move(made), out);
    std::size_t bytes = 0;
    for (const auto& kept : kept_answers)
        bytes += bytes_of(kept.second);
    while (kept_answers.size() > KEPT_ANSWERS || (kept_answers.size() > 1 && bytes > KEPT_BYTES)) {
        bytes -= bytes_of(kept_answers.front().second);
        kept_answers.pop_front();
    }
    return out;
}

namespace {

Shown shown_anew(const platform::Image& picture, const base::Rect& rect,
                 const std::vector<OwnReading>& readings) {
    Shown out;
    const long width = picture.width(), height = picture.height();
    const Span whole{0, 0, width, height};
    const auto at = [width](long x, long y) {
        return std::size_t(y) * std::size_t(width) + std::size_t(x);
    };
    std::vector<Placed> placed;
    Owners owners(std::size_t(width) * std::size_t(height));
    const double scale_x = width / rect.width, scale_y = height / rect.height;
    // Where each reading's window lies on the picture, whether or not its pixels are the
    // picture's own, and how many readings lie in front of each one placed.
    std::vector<Span> lies;
    std::vector<Shade> shaded;
    std::vector<std::size_t> behind;
    const long reach_x = std::lround(SHADOW_REACH * scale_x),
               reach_y = std::lround(SHADOW_REACH * scale_y);
    const long corner_x = std::lround(CORNER * scale_x), corner_y = std::lround(CORNER * scale_y);
    for (const OwnReading& reading : readings) {
        const base::Rect& b = reading.bounds;
        const Span frame{long(std::floor((b.x - rect.x) * scale_x)),
                         long(std::floor((b.y - rect.y) * scale_y)),
                         long(std::ceil((b.right() - rect.x) * scale_x)),
                         long(std::ceil((b.bottom() - rect.y) * scale_y))};
        lies.push_back(meet(whole, frame));
        if (placed.size() < std::numeric_limits<Owner>::max())
            if (auto p = place(picture, rect, reading, owners,
                               static_cast<Owner>(placed.size() + 1), shaded)) {
                placed.push_back(std::move(*p));
                behind.push_back(lies.size() - 1);
            }
        shaded.push_back({{frame.left + corner_x, frame.top + corner_y, frame.right - corner_x,
                           frame.bottom - corner_y},
                          {frame.left - reach_x, frame.top - reach_y, frame.right + reach_x,
                           frame.bottom + reach_y}});
    }
    // Whether a window in front of the `i`th placed reading lies at the pixel.
    const auto in_front = [&](std::size_t i, long x, long y) {
        for (std::size_t j = 0; j < behind[i]; ++j) {
            const Span& o = lies[j];
            if (x >= o.left && x < o.right && y >= o.top && y < o.bottom) return true;
        }
        return false;
    };

    // A window that the picture shows otherwise than its own pixels where it draws them, beyond
    // what its shadows and the windows in front of it explain (a menu that no list names, over
    // it; a caret that blinked between the captures), is read with the rest of the picture, as
    // the picture shows it.
    std::vector<std::uint8_t> dropped(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        const auto owner = static_cast<Owner>(i + 1);
        bool drop = false;
        for (long y = p.overlap.top; y < p.overlap.bottom && !drop; ++y) {
            const std::uint8_t* own = p.reading->image.row(std::uint32_t(y - p.dy)).data() +
                                      std::size_t(p.overlap.left - p.dx) * BYTES_PER_PIXEL;
            const Owner* whose = owners.data() + at(p.overlap.left, y);
            for (long x = 0; x < p.overlap.right - p.overlap.left; ++x)
                if (!whose[x] && own[std::size_t(x) * BYTES_PER_PIXEL + 3] != CLEAR &&
                    !in_front(i, p.overlap.left + x, y)) {
                    drop = true;
                    break;
                }
        }
        dropped[i] = drop;
        if (!drop) continue;
        for (long y = p.overlap.top; y < p.overlap.bottom; ++y)
            for (long x = p.overlap.left; x < p.overlap.right; ++x)
                if (owners[at(x, y)] == owner) owners[at(x, y)] = 0;
    }

    // The readings' lines that the picture shows whole are theirs. Those it shows in part (a
    // window in front covers them, the picture ends) are read from it where they lie, with as
    // much room around them as the recogniser wants around a line, on their window's paper,
    // which also covers the lines taken whole there.
    std::vector<std::vector<Span>> taken(placed.size()), parts(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (dropped[i]) continue;
        const Placed& p = placed[i];
        const auto owner = static_cast<Owner>(i + 1);
        for (const Line& line : p.reading->lines) {
            const Span box = p.box(line);
            if (meet(box, whole).empty()) continue;
            bool all = within(box, p.overlap);
            for (long y = box.top; all && y < box.bottom; ++y)
                for (long x = box.left; all && x < box.right; ++x)
                    all = owners[at(x, y)] == owner;
            if (all) {
                out.lines.push_back(line);
                taken[i].push_back(box);
                continue;
            }
            const long room = (box.bottom - box.top) / 2;
            const Span roomy = meet(
                {box.left - room, box.top - room, box.right + room, box.bottom + room}, p.overlap);
            if (!roomy.empty()) parts[i].push_back(roomy);
        }
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (parts[i].empty()) continue;
        const Placed& p = placed[i];
        const auto owner = static_cast<Owner>(i + 1);
        Span all = parts[i].front();
        for (const Span& s : parts[i])
            all = {std::min(all.left, s.left), std::min(all.top, s.top),
                   std::max(all.right, s.right), std::max(all.bottom, s.bottom)};
        std::vector<std::uint8_t> mine(std::size_t(all.right - all.left) *
                                       std::size_t(all.bottom - all.top));
        const auto in_all = [&](long x, long y) {
            return std::size_t(y - all.top) * std::size_t(all.right - all.left) +
                   std::size_t(x - all.left);
        };
        const auto mark = [&](const Span& s, std::uint8_t value) {
            for (long y = s.top; y < s.bottom; ++y)
                for (long x = s.left; x < s.right; ++x)
                    mine[in_all(x, y)] = value;
        };
        for (const Span& s : parts[i])
            mark(s, 1);
        for (const Span& t : taken[i])
            mark(meet(t, all), 0);
        Canvas canvas(picture, all);
        const Pixel paper = paper_of(p.reading->image);
        for (long y = all.top; y < all.bottom; ++y)
            for (long x = all.left; x < all.right; ++x)
                if (!mine[in_all(x, y)] || owners[at(x, y)] != owner) canvas.paint(x, y, paper);
        if (auto part = std::move(canvas).done(rect, scale_x, scale_y))
            out.rest.push_back(std::move(*part));
    }

    // The rest of the picture, with what the readings show of their windows (what was read apart
    // among it) painted over with the ground each row of it lies on, the colour of most of what is
    // left of the row, so that it leaves no shapes of its own; read within the marks it shows: the
    // pixels left that differ from their row's ground by more than the shadows of windows.
    const auto read = owners.size() -
                      static_cast<std::size_t>(std::count(owners.begin(), owners.end(), Owner{0}));
    if (read == owners.size()) return out;
    if (read == 0) {
        out.rest.push_back({picture, rect});
        return out;
    }
    // A row with nothing left takes the ground of the row before it, or of the first with some.
    std::vector<Pixel> grounds(static_cast<std::size_t>(height));
    std::optional<std::size_t> first;
    std::vector<Shade> on_row;
    Span marks{width, height, 0, 0};
    for (long y = 0; y < height; ++y) {
        const std::uint8_t* row = picture.row(std::uint32_t(y)).data();
        const Owner* gone = owners.data() + at(0, y);
        Colours colours;
        for (long x = 0; x < width; ++x)
            if (!gone[x]) colours.add(row + std::size_t(x) * BYTES_PER_PIXEL);
        if (colours.empty()) {
            if (y > 0) grounds[std::size_t(y)] = grounds[std::size_t(y) - 1];
            continue;
        }
        if (!first) first = std::size_t(y);
        const Pixel ground = grounds[std::size_t(y)] = colours.most();
        shades_on_row(shaded, y, on_row);
        for (long x = 0; x < width; ++x) {
            const std::uint8_t* pixel = row + std::size_t(x) * BYTES_PER_PIXEL;
            if (gone[x] || std::memcmp(pixel, ground.data(), BYTES_PER_PIXEL) == 0) continue;
            // Either may lie in more shadow than the other.
            const int most = shadows_at(on_row, x, y);
            if (shows(pixel, ground.data(), most) || shows(ground.data(), pixel, most)) continue;
            marks = {std::min(marks.left, x), std::min(marks.top, y), std::max(marks.right, x + 1),
                     std::max(marks.bottom, y + 1)};
        }
    }
    if (marks.empty()) return out;
    std::fill(grounds.begin(), grounds.begin() + long(*first), grounds[*first]);
    const long around_x = std::lround(PAPER_AROUND * scale_x),
               around_y = std::lround(PAPER_AROUND * scale_y);
    const Span part = meet(whole, {marks.left - around_x, marks.top - around_y,
                                   marks.right + around_x, marks.bottom + around_y});
    Canvas canvas(picture, part);
    for (long y = part.top; y < part.bottom; ++y)
        canvas.paint_row(y, owners.data() + at(part.left, y), grounds[std::size_t(y)]);
    if (auto left = std::move(canvas).done(rect, scale_x, scale_y))
        out.rest.push_back(std::move(*left));
    return out;
}

} // namespace

} // namespace engine::macos::ocr
