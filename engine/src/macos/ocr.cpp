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

base::Result<OwnReading> own_reading(const platform::Image& image, const base::Rect& bounds,
                                     std::stop_token stop) {
    return OwnReading{image, bounds, TRY(recognize(image, bounds, std::move(stop)))};
}

// The lines of the picture of `rect`: those it shows of the readings as they read them, and
// what else it shows as it reads itself.
base::Result<std::vector<Line>> read_over(const platform::Image& picture, const base::Rect& rect,
                                          const std::vector<OwnReading>& readings,
                                          std::stop_token stop) {
    Shown found = shown(picture, rect, readings);
    for (const LeftToRead& left : found.rest) {
        std::vector<Line> more = TRY(recognize(left.picture, left.rect, stop));
        found.lines.insert(found.lines.end(), std::make_move_iterator(more.begin()),
                           std::make_move_iterator(more.end()));
    }
    in_reading_order(found.lines);
    return std::move(found.lines);
}

// The window's own pixels inside the area, read with the window's words on the area's rows
// around them: every line that crosses the area read whole, from side to side of the window.
base::Result<std::vector<Line>> read_window(const windows::Window& window, const base::Rect& area) {
    return capture::with_pixels<std::vector<Line>>(
        window, area,
        [area](const platform::Image& image, const base::Rect& rows,
               std::stop_token stop) -> base::Result<std::vector<Line>> {
            OwnReading own = TRY(own_reading(image, rows, stop));
            const auto part = base::intersection(area, rows);
            if (!part || *part == rows) return std::move(own.lines);
            // The part's pixels, whole ones, and what they show in points.
            const double sx = image.width() / rows.width, sy = image.height() / rows.height;
            const double left = std::floor((part->left() - rows.x) * sx);
            const double top = std::floor((part->top() - rows.y) * sy);
            const double right = std::ceil((part->right() - rows.x) * sx);
            const double bottom = std::ceil((part->bottom() - rows.y) * sy);
            const auto cut = image.crop(left, top, right - left, bottom - top);
            if (!cut) return base::err(capture::NO_CROP_TEXT);
            const base::Rect shown_rect{rows.x + left / sx, rows.y + top / sy, cut->width() / sx,
                                        cut->height() / sy};
            return read_over(*cut, shown_rect, {std::move(own)}, std::move(stop));
        },
        capture::Extent::rows);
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

// A window's own pixels on the rows of the screen's area, as they were captured.
struct WindowShot {
    platform::Image image;
    base::Rect bounds;
};

// Whatever the screen shows inside the area: each window that shows there read on the area's
// rows from side to side (whole when the area holds it, as its own read reads it), and what else
// the screen's picture shows by itself. The windows are
// captured first, one right after another and right before the screen, so that they show what
// the screen shows; all is read once the screen is captured, within its deadline.
base::Result<std::vector<Line>> read_screen(const base::Rect& area) {
    const base::Rect rect = TRY(capture::screen_area(area));
    const auto list = TRY(windows::stack());
    std::unordered_set<platform::WindowNumber> covers;
    for (const windows::Window& w : TRY(windows::snapshot()))
        covers.insert(w.number);
    std::vector<WindowShot> shots;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!uncovered(list, i, rect, covers)) continue;
        // A window that cannot be captured alone (it moved, it refuses capture) is left to the
        // screen's picture, which shows it as it is; one that draws nothing there has nothing
        // to read.
        auto shot = capture::with_pixels<WindowShot>(
            list[i], rect,
            [](const platform::Image& image, const base::Rect& bounds) {
                return base::Result<WindowShot>(WindowShot{image, bounds});
            },
            capture::Extent::rows);
        if (shot && !clear(shot->image)) shots.push_back(std::move(*shot));
    }
    return capture::with_pixels<std::vector<Line>>(
        std::nullopt, area,
        [shots = std::move(shots)](const platform::Image& image, const base::Rect& shown_rect,
                                   std::stop_token stop) -> base::Result<std::vector<Line>> {
            std::vector<OwnReading> readings;
            for (const WindowShot& shot : shots)
                readings.push_back(TRY(own_reading(shot.image, shot.bounds, stop)));
            return read_over(image, shown_rect, readings, std::move(stop));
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
    vision::TextRecognition& recognizer = platform::backend().text_recognition();
    if (!recognizer.available()) return base::err("Apple Vision text recognition is unavailable");
    if (!recognizer.image_handling_available())
        return base::err("Apple Vision image handling is unavailable");

    vision::Options options{languages(recognizer)};
    if (rect.width > 0) options.pixels_per_point = image.width() / rect.width;
    options.stop = std::move(stop);
    auto observations = recognizer.recognize(image, options);
    if (!observations) return base::err(failure_text(observations.error()));

    std::vector<Line> lines;
    const std::size_t count = std::min(observations->size(), MAX_OBSERVATIONS);
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const vision::Observation& o = (*observations)[i];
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

std::string Line::display() const {
    return fmt::format("  OCR {} {}", base::debug(text),
                       windows::format_bounds({x, y, width, height}));
}

} // namespace engine::macos::ocr
