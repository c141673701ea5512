#include "engine/macos/capture.h"

#include "base/clock.h"
#include "engine/macos/refusals.h"
#include "engine/macos/timing.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "platform/window_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string_view>

namespace engine::macos::capture {

namespace {

namespace cap = platform::capture;
using platform::capture::Api;

// How long a caller waits for the system's answer, and how often it looks on a clock that
// cannot wake it when the answer comes (virtual time).
constexpr base::Duration CAPTURE_DEADLINE = std::chrono::seconds(6);
constexpr base::Duration WAIT_SLICE = std::chrono::milliseconds(5);

constexpr std::string_view OUTSIDE_WINDOW_TEXT = "OCR region is outside the requested window";
constexpr std::string_view BLOCKED_WINDOW_TEXT = "OCR is disabled for this application";
constexpr std::string_view UNAVAILABLE_TEXT = "ScreenCaptureKit is unavailable";
constexpr std::string_view NO_CONTENT_TEXT = "ScreenCaptureKit could not list windows";
constexpr std::string_view NOT_SHAREABLE_TEXT =
    "The requested window is unavailable for OCR capture";
constexpr std::string_view NO_OWNER_TEXT = "The requested window lost its owner before OCR capture";
constexpr std::string_view MOVED_TEXT = "Window moved or disappeared before OCR could capture it";
constexpr std::string_view NO_FILTER_TEXT = "ScreenCaptureKit could not select the window";
constexpr std::string_view NO_CONFIGURATION_TEXT =
    "ScreenCaptureKit could not configure the window capture";
constexpr std::string_view NO_WINDOW_IMAGE_TEXT = "ScreenCaptureKit returned no window image";
constexpr std::string_view WINDOW_TIMEOUT_TEXT =
    "ScreenCaptureKit did not complete the window capture";
constexpr std::string_view QUARTZ_WINDOW_TEXT = "Quartz could not capture the requested window";
constexpr std::string_view NO_DISPLAYS_TEXT = "Cannot list active displays";
constexpr std::string_view OFF_DISPLAYS_TEXT = "Screenshot region is outside the active displays";
constexpr std::string_view BLOCKED_AREA_TEXT = "Screenshot region intersects a blocked application";
constexpr std::string_view NO_IMAGE_TEXT = "ScreenCaptureKit returned no image";
constexpr std::string_view SCREEN_TIMEOUT_TEXT = "ScreenCaptureKit did not complete the screenshot";
constexpr std::string_view ONE_DISPLAY_TEXT =
    "On this macOS version the screenshot must fit within one display";
constexpr std::string_view QUARTZ_DISPLAY_TEXT = "Quartz could not capture the display region";

// The one-slot channel from the completion handlers to the waiting caller. It closes when the
// last sending end is gone; the caller stops listening when its deadline passes. The deadline
// runs from the moment the capture is asked for, on the platform clock: an outcome sent after
// it is too late, however the system ran its handlers meanwhile.
struct Slot {
    std::mutex mutex;
    // Notified when an outcome comes or the last sending end goes.
    std::condition_variable changed;
    std::optional<base::Result<>> outcome;
    int senders = 0;
    bool listening = true;
    const base::Instant deadline = base::now() + CAPTURE_DEADLINE;
    // Stopped when the caller stops listening: per-image work still running may end then, as
    // its outcome would be dropped.
    std::stop_source abandoned;
};

class Sender {
  public:
    explicit Sender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) { attach(); }
    Sender(const Sender& other) : slot_(other.slot_) { attach(); }
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        std::lock_guard lock(slot_->mutex);
        if (--slot_->senders == 0) slot_->changed.notify_all();
    }

    // Stopped once nobody listens any more.
    std::stop_token abandoned() const { return slot_->abandoned.get_token(); }

    // Never waits: once the slot holds an outcome, or nobody listens, the outcome is dropped.
    void send(base::Result<> outcome) const {
        std::lock_guard lock(slot_->mutex);
        if (slot_->listening && !slot_->outcome && base::now() < slot_->deadline) {
            slot_->outcome = std::move(outcome);
            slot_->changed.notify_all();
        }
    }

  private:
    void attach() {
        std::lock_guard lock(slot_->mutex);
        ++slot_->senders;
    }
    std::shared_ptr<Slot> slot_;
};

// The outcome, or `timeout_text` when the deadline passes or the channel closes empty.
base::Result<> receive(Slot& slot, std::string_view timeout_text) {
    const base::Instant deadline = slot.deadline;
    std::unique_lock lock(slot.mutex);
    for (;;) {
        if (slot.outcome) return std::move(*slot.outcome);
        if (slot.senders == 0) break;
        base::Instant now = base::now();
        if (now >= deadline) break;
        // Woken by the outcome as it comes, not at the end of a slice.
        base::clock().wait(slot.changed, lock,
                           std::min<base::Duration>(deadline - now, WAIT_SLICE));
    }
    slot.listening = false;
    // Outside the lock: what the stop runs at once must not wait on a sender.
    lock.unlock();
    slot.abandoned.request_stop();
    return base::err(timeout_text);
}

bool same_edges(const base::Rect& a, const base::Rect& b) {
    return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() &&
           a.bottom() == b.bottom();
}

bool inside(const base::Rect& inner, const base::Rect& outer) {
    return inner.left() >= outer.left() && inner.top() >= outer.top() &&
           inner.right() <= outer.right() && inner.bottom() <= outer.bottom();
}

// Whole pixels for a side: rounded, halves away from zero, at least one.
std::uint32_t output_side(double pixels) {
    double v = std::round(pixels);
    if (!(v >= 1)) return 1;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

base::Result<> window_path(const windows::Window& window, const base::Rect& area, Extent extent,
                           PerImage fn) {
    double left = std::max(area.left(), window.bounds.left());
    double top = std::max(area.top(), window.bounds.top());
    double right = std::min(area.right(), window.bounds.right());
    double bottom = std::min(area.bottom(), window.bounds.bottom());
    if (!(left < right && top < bottom)) return base::err(OUTSIDE_WINDOW_TEXT);
    base::Rect crop{left, top, right - left, bottom - top};
    if (extent == Extent::whole) crop = window.bounds;
    if (extent == Extent::around)
        crop = *base::intersection(
            {left - AROUND, top - AROUND, right - left + 2 * AROUND, bottom - top + 2 * AROUND},
            window.bounds);
    if (!window.allowed()) return base::err(BLOCKED_WINDOW_TEXT);

    cap::ScreenCapture& system = platform::backend().screen_capture();
    if (system.available(Api::screenshot_filter))
        return capture_window(window.number, window.pid, window.bounds, crop, std::move(fn));

    // Older systems: the window server's own capture, once the window is proven unchanged.
    const auto list = TRY(windows::snapshot());
    bool there = std::any_of(list.begin(), list.end(), [&](const windows::Window& w) {
        return w.number == window.number && w.pid == window.pid &&
               windows::same_bounds(w.bounds, window.bounds);
    });
    if (!there) return base::err(MOVED_TEXT);
    auto image = system.window_list_image(
        crop, platform::window_list::including_window, window.number,
        cap::window_image::bounds_ignore_framing | cap::window_image::best_resolution);
    if (!image) return base::err(QUARTZ_WINDOW_TEXT);
    // The caller waits for this one however long it takes.
    return fn(*image, crop, {});
}

// The part of the area (the main display when none) that the active displays show, where no
// blocked window lies.
base::Result<base::Rect> screen_rect(const std::optional<base::Rect>& given) {
    platform::WindowServer& server = platform::backend().window_server();
    const base::Rect area = given ? *given : server.display_bounds(server.main_display());
    const auto displays = server.active_displays();
    if (!displays) return base::err(NO_DISPLAYS_TEXT);
    std::optional<base::Rect> rect;
    for (platform::DisplayId id : *displays)
        if (auto part = base::intersection(area, server.display_bounds(id)))
            rect = rect ? base::bounding_box(*rect, *part) : *part;
    if (!rect) return base::err(OFF_DISPLAYS_TEXT);

    // Every blocked window counts, also one hidden behind others.
    const auto list = TRY(windows::snapshot());
    for (const windows::Window& w : list)
        if (base::intersection(w.bounds, *rect) && !w.allowed())
            return base::err(BLOCKED_AREA_TEXT);
    return *rect;
}

base::Result<> screen_path(const std::optional<base::Rect>& given, PerImage fn) {
    const base::Rect rect = TRY(screen_rect(given));
    cap::ScreenCapture& system = platform::backend().screen_capture();
    if (system.available(Api::screenshot_rect))
        return screen_capture_kit(system, rect, std::move(fn));

    platform::WindowServer& server = platform::backend().window_server();
    const auto displays = server.active_displays();
    if (!displays) return base::err(NO_DISPLAYS_TEXT);
    for (platform::DisplayId id : *displays) {
        const base::Rect bounds = server.display_bounds(id);
        if (!inside(rect, bounds)) continue;
        auto image = system.display_image(
            id, {rect.x - bounds.x, rect.y - bounds.y, rect.width, rect.height});
        if (!image) return base::err(QUARTZ_DISPLAY_TEXT);
        return fn(*image, rect, {});
    }
    return base::err(ONE_DISPLAY_TEXT);
}

} // namespace

base::Result<> with_pixels_erased(const std::optional<windows::Window>& window,
                                  const std::optional<base::Rect>& area, PerImage fn,
                                  Extent extent) {
    timing::Span span("capture");
    TRY(require_screen_capture());
    if (window) {
        // Callers always name an area with a window; without one the window is taken whole.
        return window_path(*window, area.value_or(window->bounds), extent, std::move(fn));
    }
    return screen_path(area, std::move(fn));
}

base::Result<base::Rect> screen_area(const base::Rect& area) {
    TRY(require_screen_capture());
    return screen_rect(area);
}

base::Result<std::vector<base::Rect>> display_parts(const base::Rect& area) {
    const base::Rect rect = TRY(screen_area(area));
    platform::WindowServer& server = platform::backend().window_server();
    const auto displays = server.active_displays();
    if (!displays) return base::err(NO_DISPLAYS_TEXT);
    std::vector<base::Rect> parts;
    for (platform::DisplayId id : *displays)
        if (auto part = base::intersection(rect, server.display_bounds(id))) parts.push_back(*part);
    return parts;
}

base::Result<> screen_capture_kit(cap::ScreenCapture& manager, const base::Rect& area,
                                  PerImage fn) {
    auto slot = std::make_shared<Slot>();
    manager.capture_rect(area, [sender = Sender(slot), fn = std::move(fn),
                                area](std::optional<platform::Image> image) {
        if (!image) return sender.send(base::err(NO_IMAGE_TEXT));
        sender.send(fn(*image, area, sender.abandoned()));
    });
    return receive(*slot, SCREEN_TIMEOUT_TEXT);
}

base::Result<> capture_window(platform::WindowNumber number, platform::Pid pid,
                              const base::Rect& bounds, const base::Rect& crop, PerImage fn) {
    cap::ScreenCapture& system = platform::backend().screen_capture();
    if (!system.available(Api::shareable_content)) return base::err(UNAVAILABLE_TEXT);
    auto slot = std::make_shared<Slot>();
    // Both handlers reach the function; it lives until the last of them is gone.
    auto shared = std::make_shared<const PerImage>(std::move(fn));
    auto on_image = [sender = Sender(slot), shared, crop](std::optional<platform::Image> image) {
        if (!image) return sender.send(base::err(NO_WINDOW_IMAGE_TEXT));
        sender.send((*shared)(*image, crop, sender.abandoned()));
    };
    system.shareable_content(
        true, true,
        [&system, sender = Sender(slot), on_image = std::move(on_image), number, pid, bounds,
         crop](std::optional<cap::ShareableContent> content) {
            auto made = window_filter(content, number, pid, bounds);
            if (!made) return sender.send(base::err(made.error()));
            // Only the part asked for, at the window's density: no more pixels are drawn.
            if (!same_edges(crop, bounds)) {
                cap::StreamConfiguration& c = made->configuration;
                const double sx = c.width / bounds.width, sy = c.height / bounds.height;
                c.source_rect =
                    base::Rect{crop.x - bounds.x, crop.y - bounds.y, crop.width, crop.height};
                c.width = output_side(crop.width * sx);
                c.height = output_side(crop.height * sy);
            }
            system.capture_filter(made->filter, made->configuration, on_image);
        });
    return receive(*slot, WINDOW_TIMEOUT_TEXT);
}

base::Result<WindowCapture> window_filter(const std::optional<cap::ShareableContent>& content,
                                          platform::WindowNumber number, platform::Pid pid,
                                          const base::Rect& bounds) {
    cap::ScreenCapture& system = platform::backend().screen_capture();
    if (!system.available(Api::content_filter) || !system.available(Api::stream_configuration))
        return base::err(UNAVAILABLE_TEXT);
    if (!content) return base::err(NO_CONTENT_TEXT);
    auto shared = std::find_if(content->windows.begin(), content->windows.end(),
                               [&](const cap::SharedWindow& w) { return w.window_id == number; });
    if (shared == content->windows.end()) return base::err(NOT_SHAREABLE_TEXT);
    if (!shared->owner_pid) return base::err(NO_OWNER_TEXT);
    if (*shared->owner_pid != pid || !windows::same_bounds(shared->frame, bounds))
        return base::err(MOVED_TEXT);
    auto filter = system.desktop_independent_window(*shared);
    if (!filter) return base::err(NO_FILTER_TEXT);
    auto configuration = system.stream_configuration();
    if (!configuration) return base::err(NO_CONFIGURATION_TEXT);

    // The display's density when the window fits in MAX_WINDOW_PIXELS at it, else less.
    float scale = filter->point_pixel_scale;
    if (!(scale >= 1.0f)) scale = 1.0f;
    double limit = MAX_WINDOW_PIXELS / std::max(bounds.width, bounds.height);
    double k = std::min(static_cast<double>(scale), limit);
    configuration->width = output_side(bounds.width * k);
    configuration->height = output_side(bounds.height * k);
    configuration->ignore_shadows_single_window = true;
    configuration->shows_cursor = false;
    return WindowCapture{*filter, *configuration};
}

} // namespace engine::macos::capture
