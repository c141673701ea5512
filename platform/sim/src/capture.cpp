#include "capture.h"

#include "compositor.h"
#include "platform/window_server.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace sim::detail {

namespace {

namespace cap = platform::capture;
using Lock = std::lock_guard<std::mutex>;

Picture picture_of(World& world) {
    Lock lock(world.mutex);
    return take_picture(world);
}

// Pixels for `points` at `scale`: rounded, at least one, at most what the painter draws.
std::uint32_t pixels(double points, double scale) {
    double v = std::round(points * scale);
    if (!(v >= 1)) return 1;
    return v > 32767 ? 32767u : static_cast<std::uint32_t>(v);
}

const Sheet* sheet(const Picture& p, WindowNumber number) {
    for (const Sheet& s : p.sheets)
        if (s.number == number) return &s;
    return nullptr;
}

} // namespace

CaptureFault SimScreenCapture::begin(CaptureCall call) {
    Lock lock(mutex_);
    ++calls_;
    auto it = faults_.find(call);
    return it == faults_.end() ? CaptureFault::none : it->second;
}

void SimScreenCapture::answer(CaptureFault fault, std::function<void()> run) {
    CaptureAnswers answers;
    {
        Lock lock(mutex_);
        if (fault == CaptureFault::hang) {
            hung_.push_back(std::move(run));
            return;
        }
        answers = answers_;
    }
    if (answers == CaptureAnswers::at_once) {
        std::thread(std::move(run)).join();
        return;
    }
    auto task = [running = running_, run = std::move(run)] {
        run();
        Lock lock(running->mutex);
        --running->count;
        running->ended.notify_all();
    };
    {
        Lock lock(running_->mutex);
        ++running_->count;
    }
    try {
        std::thread(task).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the answer comes before the call returns instead.
        task();
    }
}

void SimScreenCapture::set_answers(CaptureAnswers answers) {
    Lock lock(mutex_);
    answers_ = answers;
}

void SimScreenCapture::wait_for_answers() {
    std::unique_lock lock(running_->mutex);
    running_->ended.wait(lock, [&] { return running_->count == 0; });
}

bool SimScreenCapture::available(cap::Api api) {
    Lock lock(mutex_);
    return !missing_.contains(api);
}

void SimScreenCapture::capture_rect(const base::Rect& rect, cap::ImageCompletion done) {
    CaptureFault fault = begin(CaptureCall::screen_rect);
    answer(fault, [this, rect, fault, done = std::move(done)] {
        if (fault == CaptureFault::fail || rect.empty()) return done(std::nullopt);
        Picture p = picture_of(*world_);
        // A rectangle across displays is captured at the finest of their densities.
        double scale = 0;
        for (const DisplaySpec& d : p.displays)
            if (base::intersection(d.bounds, rect)) scale = std::max(scale, d.scale);
        if (scale == 0) scale = scale_at(p, rect);
        done(render(p, rect, pixels(rect.width, scale), pixels(rect.height, scale), std::nullopt));
    });
}

void SimScreenCapture::shareable_content(bool exclude_desktop_windows, bool on_screen_windows_only,
                                         cap::ContentCompletion done) {
    CaptureFault fault = begin(CaptureCall::shareable_content);
    answer(fault,
           [this, fault, exclude_desktop_windows, on_screen_windows_only, done = std::move(done)] {
               if (fault == CaptureFault::fail) return done(std::nullopt);
               cap::ShareableContent content;
               {
                   Lock lock(world_->mutex);
                   world_->settle();
                   Lock own(mutex_);
                   for (const Window& w : world_->windows) {
                       if (on_screen_windows_only && !w.on_screen) continue;
                       if (exclude_desktop_windows && w.spec.desktop) continue;
                       cap::SharedWindow shared{w.number, w.pid, w.spec.bounds};
                       if (ownerless_.contains(w.number)) shared.owner_pid.reset();
                       content.windows.push_back(shared);
                   }
               }
               done(std::move(content));
           });
}

std::optional<cap::ContentFilter>
SimScreenCapture::desktop_independent_window(const cap::SharedWindow& window) {
    if (begin(CaptureCall::window_filter) != CaptureFault::none) return std::nullopt;
    Picture p = picture_of(*world_);
    const Sheet* s = sheet(p, window.window_id);
    double scale = s ? s->scale : scale_at(p, window.frame);
    return cap::ContentFilter{window.window_id, static_cast<float>(scale)};
}

std::optional<cap::StreamConfiguration> SimScreenCapture::stream_configuration() {
    if (begin(CaptureCall::stream_configuration) != CaptureFault::none) return std::nullopt;
    // The system's defaults: a small output with shadows and the cursor.
    return cap::StreamConfiguration{1920, 1080, false, true};
}

void SimScreenCapture::capture_filter(const cap::ContentFilter& filter,
                                      const cap::StreamConfiguration& config,
                                      cap::ImageCompletion done) {
    CaptureFault fault = begin(CaptureCall::filter_image);
    answer(fault, [this, fault, filter, config, done = std::move(done)] {
        if (fault == CaptureFault::fail) return done(std::nullopt);
        Picture p = picture_of(*world_);
        const Sheet* s = sheet(p, filter.window_id);
        if (!s || config.width == 0 || config.height == 0) return done(std::nullopt);
        base::Rect area = s->bounds;
        if (const auto& part = config.source_rect) {
            const auto inside = base::intersection(
                {area.x + part->x, area.y + part->y, part->width, part->height}, area);
            if (!inside) return done(std::nullopt);
            area = *inside;
        }
        done(render(p, area, config.width, config.height, filter.window_id));
    });
}

std::optional<platform::Image> SimScreenCapture::window_list_image(const base::Rect& rect,
                                                                   std::uint32_t list_option,
                                                                   WindowNumber window,
                                                                   std::uint32_t image_options) {
    if (begin(CaptureCall::window_list_image) != CaptureFault::none || rect.empty())
        return std::nullopt;
    Picture p = picture_of(*world_);
    bool alone = list_option == platform::window_list::including_window;
    if (alone && !sheet(p, window)) return std::nullopt;
    double scale = (image_options & cap::window_image::nominal_resolution) ||
                           !(image_options & cap::window_image::best_resolution)
                       ? 1.0
                       : scale_at(p, alone ? sheet(p, window)->bounds : rect);
    std::optional<WindowNumber> only;
    if (alone) only = window;
    return render(p, rect, pixels(rect.width, scale), pixels(rect.height, scale), only);
}

std::optional<platform::Image> SimScreenCapture::display_image(platform::DisplayId display,
                                                               const base::Rect& rect) {
    if (begin(CaptureCall::display_image) != CaptureFault::none || rect.empty())
        return std::nullopt;
    Picture p = picture_of(*world_);
    for (const DisplaySpec& d : p.displays) {
        if (d.id != display) continue;
        base::Rect global{d.bounds.x + rect.x, d.bounds.y + rect.y, rect.width, rect.height};
        return render(p, global, pixels(rect.width, d.scale), pixels(rect.height, d.scale),
                      std::nullopt);
    }
    return std::nullopt;
}

void SimScreenCapture::set_api(cap::Api api, bool present) {
    Lock lock(mutex_);
    if (present)
        missing_.erase(api);
    else
        missing_.insert(api);
}

void SimScreenCapture::set_fault(CaptureCall call, CaptureFault fault) {
    Lock lock(mutex_);
    faults_[call] = fault;
}

void SimScreenCapture::set_ownerless(WindowNumber number, bool ownerless) {
    Lock lock(mutex_);
    if (ownerless)
        ownerless_.insert(number);
    else
        ownerless_.erase(number);
}

void SimScreenCapture::release_hung() {
    std::vector<std::function<void()>> runs;
    {
        Lock lock(mutex_);
        runs.swap(hung_);
        // What they start now answers at once.
        for (auto& [call, fault] : faults_)
            if (fault == CaptureFault::hang) fault = CaptureFault::none;
    }
    for (auto& run : runs)
        std::thread(std::move(run)).join();
}

int SimScreenCapture::calls() const {
    Lock lock(mutex_);
    return calls_;
}

std::vector<TextRun> SimScreenCapture::painted_text(std::optional<WindowNumber> window) const {
    Picture p = picture_of(*world_);
    return text_runs(p, window);
}

} // namespace sim::detail
