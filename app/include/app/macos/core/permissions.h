// Asking macOS for the four privacy permissions, each at most once per run, and opening the
// matching pane of System Settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace app::macos::permissions {

// The same numbering as the permission rows of the window.
enum class Kind : std::uint8_t {
    accessibility = 0,
    screen_recording = 1,
    input_monitoring = 2,
    microphone = 3
};

// The microphone allows capture now.
bool microphone_authorised();

// Asks for microphone access while the user has not been asked (the system asks each user
// once); `answered` gets the answer, on any thread.
void request_microphone(std::function<void(bool granted)> answered);

// "x-apple.systempreferences:com.apple.preference.security?Privacy_…" for the kind.
std::string pane_address(Kind kind);

// Bit n set once kind n was asked through the system; never cleared during the run.
struct Requests {
    std::uint8_t asked = 0;
    // What the answer to the microphone prompt runs, on any thread.
    std::function<void(bool granted)> microphone_answered = [](bool) {};

    // True when it has just shown a system prompt or issued a system request.
    bool request(Kind kind);
    // Asks, then opens the kind's pane unless the microphone prompt is on screen.
    void activate(Kind kind);
};

} // namespace app::macos::permissions
