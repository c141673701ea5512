// Linking the simulated Mac makes it the program's default backend.
#include "platform/backend.h"
#include "sim/mac.h"

#include <cstdio>

namespace sim {

namespace {

// The demo desktop, or the scene PAVONIX_SCENE names. A scene that does not load leaves an
// empty desktop and says why on standard error.
std::unique_ptr<platform::Backend> make_default() {
    auto mac = Mac::from_file(default_scene_path());
    if (mac) return std::move(*mac);
    std::fprintf(stderr, "Pavonix: %s\n", mac.error().c_str());
    return std::make_unique<Mac>();
}

[[maybe_unused]] const bool registered = platform::register_default_backend(&make_default);

} // namespace

} // namespace sim
