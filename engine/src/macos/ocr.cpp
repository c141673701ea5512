// Text recognition: the system's recogniser on a captured image, its boxes turned into screen
// points and its lines put in reading order.
#include "engine/macos/ocr.h"

#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/capture.h"
#include "engine/macos/ocr_shown.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "platform/vision.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <span>
#include <unordered_set>

namespace engine::macos::ocr {

namespace {

namespace vision = platform::vision;

// The languages to ask for: ours, in our order, as far as the recogniser supports them;
// empty leaves its default.
std::vector<std::string> languages(vision::TextRecognition& recognizer) {
    std::vector<std::string> kept;
    auto supported = recognizer.supported_languages();
    if (!supported) return kept;
    for (std::string_view wanted : LANGUAGES)
        if (std::find(supported->begin(), supported->end(), wanted) != supported->end())
            kept.emplace_back(wanted);
    return kept;
}

std::string failure_text(const vision::Failure& failure) {
    switch (failure.kind) {
    case vision::Failure::Kind::request_not_created:
        return "Cannot create an Apple Vision request";
    case vision::Failure::Kind::handler_not_created:
        return "Cannot create an Apple Vision image handler";
    case vision::Failure::Kind::failed:
    case vision::Failure::Kind::cancelled:
    case vision::Failure::Kind::needs_whole:
        break;
    }
    return fmt::format("Apple Vision OCR failed: {}",
                       failure.description.value_or("unknown error"));
}

// Top to bottom, then left to right.
void in_reading_order(std::vector<Line>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.y != b.y) return a.y < b.y;
        return a.x < b.x;
    });
}

// A picture to read: the rectangle it shows in screen points, the part of that whose lines are
// wanted (none wanting all), and the bounds of the window whose own pixels it shows part of.
struct ToRead {
    platform::Image image;
    base::Rect rect;
    std::optional<base::Rect> within;
    std::optional<base::Rect> cut_from;
};

// Where a picture cut from a window's own pixels lies in them, in pixels.
std::optional<vision::Options::Cut> cut_of(const ToRead& p) {
    if (!p.cut_from) return std::nullopt;
    const double sx = p.image.width() / p.rect.width, sy = p.image.height() / p.rect.height;
    const auto pixels = [](double v) {
        return static_cast<std::uint32_t>(std::max(0.0, std::round(v)));
    };
    const base::Rect& w = *p.cut_from;
    return vision::Options::Cut{pixels((p.rect.x - w.x) * sx), pixels((p.rect.y - w.y) * sy),
                                pixels(w.width * sx), pixels(w.height * sy)};
}

// `part` of `rect` (screen points) normalised to `rect`, with the origin at the bottom-left, as
// the recogniser takes boxes.
base::Rect normalised(const base::Rect& part, const base::Rect& rect) {
    return {(part.x - rect.x) / rect.width, (rect.bottom() - part.bottom()) / rect.height,
            part.width / rect.width, part.height / rect.height};
}

// The lines of the observations of an image that shows `rect`, in reading order.
std::vector<Line> lines_of(const std::vector<vision::Observation>& observations,
                           const base::Rect& rect) {
    std::vector<Line> lines;
    const std::size_t count = std::min(observations.size(), MAX_OBSERVATIONS);
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const vision::Observation& o = observations[i];
        if (!o.top_candidate) continue;
        std::string_view text = base::trim(*o.top_candidate);
        if (text.empty()) continue;
        // The box's origin is at the bottom-left; screen points grow downwards.
        const base::Rect& b = o.box;
        lines.push_back({std::string(text), rect.x + b.x * rect.width,
                         rect.y + (1 - b.y - b.height) * rect.height, b.width * rect.width,
                         b.height * rect.height});
    }
    in_reading_order(lines);
    return lines;
}

// Each picture's lines, or why the recogniser gave none.
using Read = std::expected<std::vector<Line>, vision::Failure>;

// The lines of each picture, read side by side as far as the recogniser can.
base::Result<std::vector<Read>> recognize_all(std::span<const ToRead> pictures,
                                              const std::stop_token& stop) {
    vision::TextRecognition& recognizer = platform::backend().text_recognition();
    if (!recognizer.available()) return base::err("Apple Vision text recognition is unavailable");
    if (!recognizer.image_handling_available())
        return base::err("Apple Vision image handling is unavailable");

    const std::vector<std::string> wanted = languages(recognizer);
    std::vector<vision::Request> requests;
    for (const ToRead& p : pictures) {
        vision::Options options{wanted};
        if (p.rect.width > 0) options.pixels_per_point = p.image.width() / p.rect.width;
        options.stop = stop;
        if (p.within) options.lines_within = normalised(*p.within, p.rect);
        options.cut_from = cut_of(p);
        requests.push_back({p.image, std::move(options)});
    }
    std::vector<vision::Outcome> outcomes = recognizer.recognize_each(requests);
    std::vector<Read> out;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i]) {
            out.push_back(std::unexpected(std::move(outcomes[i].error())));
            continue;
        }
        out.push_back(lines_of(*outcomes[i], pictures[i].rect));
    }
    return out;
}

// The lines of each picture, or the first failure.
base::Result<std::vector<std::vector<Line>>> recognize_each(std::span<const ToRead> pictures,
                                                            const std::stop_token& stop) {
    std::vector<std::vector<Line>> out;
    for (Read& read : TRY(recognize_all(pictures, stop))) {
        if (!read) return base::err(failure_text(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

// A window's own pixels to read, and the window.
struct Shot {
    ToRead picture;
    windows::Window window;
};

// The pixels of a window inside `area`, whole where the area holds it, else with room around
// them to find where the lines they cut end.
base::Result<ToRead> shoot(const windows::Window& window, const base::Rect& area) {
    const std::optional<base::Rect> within = base::intersection(area, window.bounds);
    const bool whole = within == window.bounds;
    return capture::with_pixels<ToRead>(
        window, area,
        [within = whole ? std::nullopt : within,
         bounds = window.bounds](const platform::Image& image, const base::Rect& rect) {
            return base::Result<ToRead>(
                ToRead{image, rect, within, rect == bounds ? std::nullopt : std::optional(bounds)});
        },
        whole ? capture::Extent::area : capture::Extent::around);
}

// The windows' own readings, each of what its shot asks. Where the lines wanted of a part of a
// window need more of it than the part shows, the window is captured whole again and read whole,
// alongside the others that do.
base::Result<std::vector<base::Result<OwnReading>>> read_windows(const std::vector<Shot>& shots,
                                                                 const std::stop_token& stop) {
    std::vector<ToRead> pictures;
    for (const Shot& shot : shots)
        pictures.push_back(shot.picture);
    std::vector<Read> read = TRY(recognize_all(pictures, stop));
    std::vector<base::Result<OwnReading>> out(shots.size(), base::err(""));
    std::vector<std::size_t> again;
    std::vector<ToRead> wholes;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const ToRead& p = shots[i].picture;
        if (read[i]) {
            out[i] = OwnReading{p.image, p.rect, std::move(*read[i])};
        } else if (read[i].error().kind != vision::Failure::Kind::needs_whole) {
            return base::err(failure_text(read[i].error()));
        } else if (
            auto whole = capture::with_pixels<ToRead>(
                shots[i].window, *p.within,
                [](const platform::Image& image, const base::Rect& bounds) {
                    return base::Result<ToRead>(ToRead{image, bounds, std::nullopt, std::nullopt});
                },
                capture::Extent::whole)) {
            again.push_back(i);
            wholes.push_back(std::move(*whole));
        } else {
            out[i] = std::unexpected(std::move(whole).error());
        }
    }
    std::vector<std::vector<Line>> lines = TRY(recognize_each(wholes, stop));
    for (std::size_t k = 0; k < again.size(); ++k)
        out[again[k]] = OwnReading{wholes[k].image, wholes[k].rect, std::move(lines[k])};
    return out;
}

// The lines of each picture of `rect` (one for each display the area reaches): those it shows of
// the readings as they read them, and what else it shows as it reads itself.
base::Result<std::vector<Line>> read_over(std::span<const LeftToRead> pictures,
                                          const std::vector<OwnReading>& readings,
                                          const std::stop_token& stop) {
    std::vector<Line> lines;
    std::vector<ToRead> rest;
    for (const LeftToRead& picture : pictures) {
        Shown found = shown(picture.picture, picture.rect, readings);
        lines.insert(lines.end(), std::make_move_iterator(found.lines.begin()),
                     std::make_move_iterator(found.lines.end()));
        for (LeftToRead& left : found.rest)
            rest.push_back({std::move(left.picture), left.rect, std::nullopt, std::nullopt});
    }
    for (std::vector<Line>& more : TRY(recognize_each(rest, stop)))
        lines.insert(lines.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    in_reading_order(lines);
    return lines;
}

// The window's own pixels inside the area, read with the window's other words where their
// scripts rest on them: the lines of the window that reach into the area are read whole, taken
// where the area shows them whole and read where it cuts them.
base::Result<std::vector<Line>> read_window(const windows::Window& window, const base::Rect& area) {
    const std::optional<base::Rect> part = base::intersection(area, window.bounds);
    const bool whole = !part || *part == window.bounds;
    return capture::with_pixels<std::vector<Line>>(
        window, area,
        [window, part, whole](const platform::Image& image, const base::Rect& rect,
                              std::stop_token stop) -> base::Result<std::vector<Line>> {
            const Shot shot{{image, rect, whole ? std::nullopt : part,
                             rect == window.bounds ? std::nullopt : std::optional(window.bounds)},
                            window};
            std::vector<base::Result<OwnReading>> read = TRY(read_windows({shot}, stop));
            OwnReading own = TRY(std::move(read.front()));
            if (whole) return std::move(own.lines);
            // The part's pixels, whole ones, and what they show in points.
            const platform::Image& shows = own.image;
            const base::Rect& bounds = own.bounds;
            const double sx = shows.width() / bounds.width, sy = shows.height() / bounds.height;
            const double left = std::floor((part->left() - bounds.x) * sx);
            const double top = std::floor((part->top() - bounds.y) * sy);
            const double right = std::ceil((part->right() - bounds.x) * sx);
            const double bottom = std::ceil((part->bottom() - bounds.y) * sy);
            const auto cut = shows.crop(left, top, right - left, bottom - top);
            if (!cut) return base::err(capture::NO_CROP_TEXT);
            const LeftToRead shown_part[] = {{*cut,
                                              {bounds.x + left / sx, bounds.y + top / sy,
                                               cut->width() / sx, cut->height() / sy}}};
            return read_over(shown_part, {std::move(own)}, stop);
        },
        whole ? capture::Extent::area : capture::Extent::around);
}

// Whether a part of the window `list[i]`, inside the area, lies in front of every application
// window listed before it (`covers` holds their numbers): what shows above the applications'
// windows may let them show through.
bool uncovered(const std::vector<windows::Window>& list, std::size_t i, const base::Rect& area,
               const std::unordered_set<platform::WindowNumber>& covers) {
    std::vector<base::Rect> parts;
    if (auto part = base::intersection(list[i].bounds, area)) parts.push_back(*part);
    for (std::size_t front = 0; front < i && !parts.empty(); ++front) {
        if (!covers.contains(list[front].number)) continue;
        const base::Rect& c = list[front].bounds;
        std::vector<base::Rect> still;
        for (const base::Rect& r : parts) {
            if (!base::intersection(r, c)) {
                still.push_back(r);
                continue;
            }
            // What lies above, below, left and right of the cover.
            const double top = std::max(r.top(), c.top()),
                         bottom = std::min(r.bottom(), c.bottom());
            const base::Rect around[] = {
                {r.x, r.y, r.width, c.top() - r.top()},
                {r.x, c.bottom(), r.width, r.bottom() - c.bottom()},
                {r.x, top, c.left() - r.left(), bottom - top},
                {c.right(), top, r.right() - c.right(), bottom - top},
            };
            for (const base::Rect& a : around)
                if (!a.empty()) still.push_back(a);
        }
        parts = std::move(still);
    }
    return !parts.empty();
}

// Whatever the screen shows inside the area: each window that shows there read from its own
// pixels (all of it, or its lines that reach into the area), and what else each display's picture
// shows by itself. The windows are captured first, one right after another and right before the
// displays, so that they show what the displays show; all is read, the windows side by side, once
// the last display is captured, within its deadline. Each display is captured at its own density,
// so that the windows on it show there pixel for pixel as they read.
base::Result<std::vector<Line>> read_screen(const base::Rect& area) {
    const std::vector<base::Rect> parts = TRY(capture::display_parts(area));
    if (parts.empty()) return std::vector<Line>{};
    base::Rect rect = parts.front();
    for (const base::Rect& part : parts)
        rect = base::bounding_box(rect, part);
    const auto list = TRY(windows::stack());
    std::unordered_set<platform::WindowNumber> covers;
    for (const windows::Window& w : TRY(windows::snapshot()))
        covers.insert(w.number);
    std::vector<Shot> shots;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!uncovered(list, i, rect, covers)) continue;
        // A window that cannot be captured alone (it moved, it refuses capture) is left to the
        // screen's picture, which shows it as it is; one that draws nothing there has nothing
        // to read.
        auto shot = shoot(list[i], rect);
        if (shot && !clear(shot->image)) shots.push_back({std::move(*shot), list[i]});
    }
    std::vector<LeftToRead> pictures;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        pictures.push_back(TRY(capture::with_pixels<LeftToRead>(
            std::nullopt, parts[i], [](const platform::Image& image, const base::Rect& shows) {
                return base::Result<LeftToRead>(LeftToRead{image, shows});
            })));
    return capture::with_pixels<std::vector<Line>>(
        std::nullopt, parts.back(),
        [shots = std::move(shots),
         pictures = std::move(pictures)](const platform::Image& image, const base::Rect& shows,
                                         std::stop_token stop) -> base::Result<std::vector<Line>> {
            std::vector<OwnReading> readings;
            for (base::Result<OwnReading>& reading : TRY(read_windows(shots, stop)))
                if (reading) readings.push_back(std::move(*reading));
            std::vector<LeftToRead> all = pictures;
            all.push_back({image, shows});
            return read_over(all, readings, stop);
        });
}

} // namespace

base::Result<std::vector<Line>> read(const std::optional<windows::Window>& window,
                                     const base::Rect& area) {
    if (window) return read_window(*window, area);
    return read_screen(area);
}

base::Result<std::vector<Line>> recognize(const platform::Image& image, const base::Rect& rect,
                                          std::stop_token stop) {
    const ToRead one[] = {{image, rect, std::nullopt, std::nullopt}};
    std::vector<std::vector<Line>> read = TRY(recognize_each(one, stop));
    return std::move(read.front());
}

std::string Line::display() const {
    return fmt::format("  OCR {} {}", base::debug(text),
                       windows::format_bounds({x, y, width, height}));
}

} // namespace engine::macos::ocr
