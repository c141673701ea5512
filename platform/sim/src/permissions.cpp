#include "permissions.h"

namespace sim::detail {

bool SimPermissions::accessibility_trusted(bool prompt) {
    if (prompt && !s_.accessibility) ++s_.accessibility_prompts;
    return s_.accessibility;
}

bool SimPermissions::request_post_event_access() {
    ++s_.post_event_requests;
    return s_.post_event;
}

bool SimPermissions::request_listen_event_access() {
    ++s_.listen_event_requests;
    return s_.listen_event;
}

bool SimPermissions::request_screen_capture_access() {
    ++s_.screen_capture_requests;
    return s_.screen_capture;
}

void SimPermissions::request_microphone(std::function<void(bool)> completion) {
    if (!s_.microphone) return;
    // The system asks only while the user has not answered yet.
    if (*s_.microphone == platform::MicrophoneStatus::not_determined) {
        ++s_.microphone_requests;
        s_.microphone = s_.microphone_answer;
    }
    if (completion) completion(*s_.microphone == platform::MicrophoneStatus::authorised);
}

} // namespace sim::detail
