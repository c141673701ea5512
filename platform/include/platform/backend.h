// The process-wide backend behind every macOS facility the program uses. The default
// backend is the simulated Mac; tests install their own.
#pragma once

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

// The installed backend; on first use without one, the simulated Mac with the default scene
// (platform/scenes/demo.json, or the scene file PAVONIX_SCENE names).
Backend& backend();
// Installs a backend for the whole process; nullptr goes back to the default one. The caller
// keeps the backend alive while it is installed.
void set_backend(Backend* b);

class ScopedBackend {
  public:
    explicit ScopedBackend(Backend& b) { set_backend(&b); }
    ~ScopedBackend() { set_backend(nullptr); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

} // namespace platform
