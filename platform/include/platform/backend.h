// The process-wide backend behind every macOS facility the program uses. The default
// backend is the simulated Mac; tests install their own (base::Scoped<platform::Backend>).
#pragma once

#include "base/installed.h"

namespace platform {

namespace ax {
class Accessibility;
}
namespace events {
class Events;
}
class AppKit;
class Permissions;
class System;
class WindowServer;
class Workspace;

// One interface per facility.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual Permissions& permissions() = 0;
    virtual System& system() = 0;
    virtual ax::Accessibility& accessibility() = 0;
    virtual WindowServer& window_server() = 0;
    virtual Workspace& workspace() = 0;
    virtual events::Events& events() = 0;
    virtual AppKit& appkit() = 0;
};

} // namespace platform

// Without an installed backend, the simulated Mac with the default scene
// (platform/scenes/demo.json, or the scene file PAVONIX_SCENE names), made on first use.
template <> platform::Backend& base::Installed<platform::Backend>::fallback();

namespace platform {

// The installed backend.
inline Backend& backend() {
    return base::Installed<Backend>::get();
}

} // namespace platform
