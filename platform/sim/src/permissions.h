// Privacy permissions as the tests set them, counting what the program asked for.
#pragma once

#include "platform/permissions.h"
#include "sim/mac.h"

#include <functional>
#include <optional>

namespace sim::detail {

class SimPermissions final : public platform::Permissions {
  public:
    explicit SimPermissions(PermissionState& s) : s_(s) {}
    bool accessibility_trusted(bool prompt) override;
    bool post_event_access() override { return s_.post_event; }
    bool listen_event_access() override { return s_.listen_event; }
    bool screen_capture_access() override { return s_.screen_capture; }
    bool request_post_event_access() override;
    bool request_listen_event_access() override;
    bool request_screen_capture_access() override;
    std::optional<platform::MicrophoneStatus> microphone_status() override { return s_.microphone; }
    void request_microphone(std::function<void(bool)> completion) override;

  private:
    PermissionState& s_;
};

} // namespace sim::detail
