#include "platform/backend.h"

#include "sim/mac.h"

#include <cstdio>

namespace platform {

namespace {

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

} // namespace platform

template <> platform::Backend& base::Installed<platform::Backend>::fallback() {
    return platform::default_backend();
}
