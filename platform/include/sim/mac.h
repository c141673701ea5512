// The simulated Mac: the backend of this Linux build, and what tests drive.
#pragma once

#include <memory>
#include <optional>

#include "platform/backend.h"

namespace sim {

struct PermissionState {
    bool accessibility = true;
    bool post_event = true;
    bool listen_event = true;
    bool screen_capture = true;
    // None: the capture-device API is missing.
    std::optional<int> microphone = 3;
    // What the program asked for, so tests can see the prompts.
    int accessibility_prompts = 0;
    int post_event_requests = 0;
    int listen_event_requests = 0;
    int screen_capture_requests = 0;
};

class Mac : public platform::Backend {
public:
    Mac();
    ~Mac() override;
    platform::Permissions& permissions() override;
    platform::System& system() override;

    // Switchable by tests.
    PermissionState& permission_state();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
