/*
 * Prompts for four macOS privacy permissions and opens the matching System Settings pane where a
 * prompt will not do. Requests keeps one bit per permission in asked, and a set bit stops a second
 * prompt for the same one. Activation tries the prompt first and then, except after a new
 * microphone prompt, opens the pane. The current status is read from the platform backend at each
 * call rather than stored.
 */
#include "app/macos/core/permissions.h"

#include "platform/backend.h"
#include "platform/permissions.h"
#include "platform/workspace.h"

#include <array>
#include <string_view>

namespace app::macos::permissions {

namespace {

// Indexed by the numeric value of Kind, so the entries must stay in the enum's order or the wrong
// pane opens.
constexpr std::array<std::string_view, 4> PANES = {
    "Privacy_Accessibility",
    "Privacy_ScreenCapture",
    "Privacy_ListenEvent",
    "Privacy_Microphone",
};

} // namespace

std::string pane_address(Kind kind) {
    return "x-apple.systempreferences:com.apple.preference.security?" +
           std::string(PANES[static_cast<std::size_t>(kind)]);
}

bool Requests::request(Kind kind) {
    auto& system = platform::backend().permissions();
    // The kind with value 2 gets 1 << 2 = 4. The cast to eight bits leaves room for eight kinds.
    auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
    switch (kind) {
    case Kind::accessibility:
        if (system.accessibility_trusted(false) || (asked & bit)) return false;
        asked |= bit;
        system.accessibility_trusted(true);
        return true;
    case Kind::screen_recording:
        if (system.screen_capture_access() || (asked & bit)) return false;
        asked |= bit;
        system.request_screen_capture_access();
        return true;
    case Kind::input_monitoring:
        // The system shows nothing when the access exists already.
        if (asked & bit) return false;
        asked |= bit;
        system.request_listen_event_access();
        return true;
    case Kind::microphone: {
        auto status = system.microphone_status();
        if (!status || *status == platform::MicrophoneStatus::authorised || (asked & bit))
            return false;
        // macOS prompts for the microphone only while the user has not decided. After a refusal
        // this returns false with the bit still clear, and activate goes on to the pane.
        if (*status != platform::MicrophoneStatus::not_determined) return false;
        asked |= bit;
        request_microphone(microphone_answered);
        return true;
    }
    }
    return false;
}

void Requests::activate(Kind kind) {
    // For the other kinds the pane opens even when a prompt was just requested.
    if (request(kind) && kind == Kind::microphone) return;
    platform::backend().workspace().open_url(pane_address(kind));
}

bool microphone_authorised() {
    // A missing status compares unequal and so counts as not authorised.
    return platform::backend().permissions().microphone_status() ==
           platform::MicrophoneStatus::authorised;
}

void request_microphone(std::function<void(bool granted)> answered) {
    auto& system = platform::backend().permissions();
    // When the question is already settled the callback is dropped without being called.
    if (system.microphone_status() != platform::MicrophoneStatus::not_determined) return;
    system.request_microphone(std::move(answered));
}

} // namespace app::macos::permissions
