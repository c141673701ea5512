// The simulated Mac's parts: one world and the facilities over it, shared by the backend's
// accessors (backend.cpp) and the scene driver (mac.cpp).
#pragma once

#include "accessibility.h"
#include "appkit.h"
#include "capture.h"
#include "drawing_library.h"
#include "event_taps.h"
#include "events.h"
#include "objc_runtime.h"
#include "pasteboard.h"
#include "permissions.h"
#include "sim/mac.h"
#include "system.h"
#include "text_recognition.h"
#include "window_server.h"
#include "workspace.h"
#include "world.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

struct Mac::Impl {
    explicit Impl(Scene scene)
        : script(std::move(scene.script)), world(std::make_shared<detail::World>(std::move(scene))),
          accessibility(world), window_server(world), workspace(world), events(world),
          appkit(world), screen_capture(world), taps(world) {}

    // The scene's script and how many of its steps have been played.
    std::mutex script_mutex;
    std::vector<std::vector<SceneChange>> script;
    std::size_t played = 0;

    std::shared_ptr<detail::World> world;
    detail::SimPermissions permissions{world->permissions};
    detail::SimSystem system;
    detail::SimAccessibility accessibility;
    detail::SimWindowServer window_server;
    detail::SimWorkspace workspace;
    detail::SimEvents events;
    detail::SimAppKit appkit;
    detail::LoadedDrawing drawing;
    detail::SimScreenCapture screen_capture;
    detail::SimObjcRuntime objc_runtime;
    detail::SwitchableRecognition recognition;
    detail::SimEventTaps taps;
    std::mutex audio_mutex;
    std::shared_ptr<platform::audio::Audio> audio;
    detail::SimPasteboard pasteboard;
};

} // namespace sim
