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

// A picture to read: the rectangle it shows in screen points, and the part of that whose lines
// are wanted, none wanting all.
struct ToRead {
    platform::Image image;
    base::Rect rect;
    std::optional<base::Rect> within;
};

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

// The lines of each picture, read side by side as far as the recogniser can.
base::Result<std::vector<std::vector<Line>>> recognize_each(std::span<const ToRead> pictures,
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
        requests.push_back({p.image, std::move(options)});
    }
    std::vector<vision::Outcome> outcomes = recognizer.recognize_each(requests);
    std::vector<std::vector<Line>> out;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i]) return base::err(failure_text(outcomes[i].error()));
        out.push_back(lines_of(*outcomes[i], pictures[i].rect));
    }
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
            rest.push_back({std::move(left.picture), left.rect, std::nullopt});
    }
    for (std::vector<Line>& more : TRY(recognize_each(rest, stop)))
        lines.insert(lines.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    in_reading_order(lines);
    return lines;
}

// The window's own pixels inside the area, read with the window's other words where their
// scripts rest on them: the window is captured whole, and its lines that reach into the area
// read whole, each line of the area then taken where the area shows it whole and read where it
// cuts it.
base::Result<std::vector<Line>> read_window(const windows::Window& window, const base::Rect& area) {
    return capture::with_pixels<std::vector<Line>>(
        window, area,
        [area](const platform::Image& image, const base::Rect& bounds,
               std::stop_token stop) -> base::Result<std::vector<Line>> {
            const auto part = base::intersection(area, bounds);
            const bool whole = !part || *part == bounds;
            const ToRead one[] = {{image, bounds, whole ? std::nullopt : part}};
            OwnReading own{image, bounds, std::move(TRY(recognize_each(one, stop)).front())};
            if (whole) return std::move(own.lines);
            // The part's pixels, whole ones, and what they show in points.
            const double sx = image.width() / bounds.width, sy = image.height() / bounds.height;
            const double left = std::floor((part->left() - bounds.x) * sx);
            const double top = std::floor((part->top() - bounds.y) * sy);
            const double right = std::ceil((part->right() - bounds.x) * sx);
            const double bottom = std::ceil((part->bottom() - bounds.y) * sy);
            const auto cut = image.crop(left, top, right - left, bottom - top);
            if (!cut) return base::err(capture::NO_CROP_TEXT);
            const LeftToRead shown_part[] = {{*cut,
                                              {bounds.x + left / sx, bounds.y + top / sy,
                                               cut->width() / sx, cut->height() / sy}}};
            return read_over(shown_part, {std::move(own)}, stop);
        },
        capture::Extent::whole);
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
    std::vector<ToRead> shots;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!uncovered(list, i, rect, covers)) continue;
        // A window that cannot be captured alone (it moved, it refuses capture) is left to the
        // screen's picture, which shows it as it is; one that draws nothing there has nothing
        // to read.
        auto shot = capture::with_pixels<ToRead>(
            list[i], rect,
            [rect](const platform::Image& image, const base::Rect& bounds) {
                std::optional<base::Rect> within = base::intersection(rect, bounds);
                if (within == bounds) within.reset();
                return base::Result<ToRead>(ToRead{image, bounds, within});
            },
            capture::Extent::whole);
        if (shot && !clear(shot->image)) shots.push_back(std::move(*shot));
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
            std::vector<std::vector<Line>> read = TRY(recognize_each(shots, stop));
            for (std::size_t i = 0; i < shots.size(); ++i)
                readings.push_back({shots[i].image, shots[i].rect, std::move(read[i])});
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
    const ToRead one[] = {{image, rect, std::nullopt}};
    return std::move(TRY(recognize_each(one, stop)).front());
}

std::string Line::display() const {
    return fmt::format("  OCR {} {}", base::debug(text),
                       windows::format_bounds({x, y, width, height}));
}

} // namespace engine::macos::ocr
