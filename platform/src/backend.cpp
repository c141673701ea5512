#include "platform/backend.h"

#include "sim/mac.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

std::atomic<Backend*> installed{nullptr};

// The demo desktop, or the scene PAVONIX_SCENE names. A scene that does not load leaves an
// empty desktop and says why on standard error.
std::unique_ptr<sim::Mac> load_default() {
    auto mac = sim::Mac::from_file(sim::default_scene_path());
    if (mac) return std::move(*mac);
    std::fprintf(stderr, "Pavonix: %s\n", mac.error().c_str());
    return std::make_unique<sim::Mac>();
}

Backend& default_backend() {
    static std::unique_ptr<sim::Mac> mac = load_default();
    return *mac;
}

} // namespace

Backend& backend() {
    if (Backend* b = installed.load(std::memory_order_acquire)) return *b;
    return default_backend();
}

void set_backend(Backend* b) {
    installed.store(b, std::memory_order_release);
}

} // namespace platform
