// The simulated Mac as the backend: its facilities, made over one world.
#include "mac_impl.h"
#include "pulse_audio.h"

#include <thread>
#include <utility>

namespace sim {

namespace {
using Lock = std::lock_guard<std::mutex>;
} // namespace

Mac::Mac() : Mac(Scene{}) {}

Mac::Mac(Scene scene) : impl_(std::make_unique<Impl>(std::move(scene))) {}

base::Result<std::unique_ptr<Mac>> Mac::from_file(const std::filesystem::path& path) {
    auto scene = TRY(load_scene(path));
    return std::make_unique<Mac>(std::move(scene));
}

Mac::~Mac() {
    // Completions still running finish first; held ones are dropped unrun.
    impl_->screen_capture.wait_for_answers();
    std::vector<std::thread> threads;
    {
        Lock lock(impl_->world->mutex);
        threads.swap(impl_->world->threads);
        impl_->world->held_completions.clear();
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

platform::Permissions& Mac::permissions() {
    return impl_->permissions;
}

platform::System& Mac::system() {
    return impl_->system;
}

platform::ax::Accessibility& Mac::accessibility() {
    return impl_->accessibility;
}

platform::WindowServer& Mac::window_server() {
    return impl_->window_server;
}

platform::Workspace& Mac::workspace() {
    return impl_->workspace;
}

platform::events::Events& Mac::events() {
    return impl_->events;
}

platform::Pasteboard& Mac::pasteboard() {
    return impl_->pasteboard;
}

platform::AppKit& Mac::appkit() {
    return impl_->appkit;
}

platform::Drawing& Mac::drawing() {
    return impl_->drawing;
}

platform::capture::ScreenCapture& Mac::screen_capture() {
    return impl_->screen_capture;
}

platform::ObjcRuntime& Mac::objc_runtime() {
    return impl_->objc_runtime;
}

platform::vision::TextRecognition& Mac::text_recognition() {
    return impl_->recognition;
}

platform::events::EventTaps& Mac::event_taps() {
    return impl_->taps;
}

platform::audio::Audio& Mac::audio() {
    std::lock_guard lock(impl_->audio_mutex);
    if (!impl_->audio) impl_->audio = detail::make_pulse_audio();
    return *impl_->audio;
}

} // namespace sim
