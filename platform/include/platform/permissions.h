// The privacy permissions the program checks and asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// The microphone's authorisation status, with the system's values; only `authorised` allows
// capture.
enum class MicrophoneStatus : std::uint8_t {
    not_determined = 0,
    restricted = 1,
    denied = 2,
    authorised = 3,
};

class Permissions {
  public:
    virtual ~Permissions() = default;
    // Accessibility trust; with `prompt` the system may show its request to the user.
    virtual bool accessibility_trusted(bool prompt) = 0;
    // Preflights: answer without asking the user.
    virtual bool post_event_access() = 0;
    virtual bool listen_event_access() = 0;
    virtual bool screen_capture_access() = 0;
    // Requests: may show the system's prompt; the answer is the state afterwards.
    virtual bool request_post_event_access() = 0;
    virtual bool request_listen_event_access() = 0;
    virtual bool request_screen_capture_access() = 0;
    // The microphone's authorisation status; none when the capture-device API is unavailable.
    virtual std::optional<MicrophoneStatus> microphone_status() = 0;
    // Asks the user for microphone access (the system prompt); `completion` gets the answer,
    // on any thread. Without the capture-device API nothing is asked and nothing is called.
    virtual void request_microphone(std::function<void(bool granted)> completion) = 0;
};

} // namespace platform
