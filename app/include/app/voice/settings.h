// The voice dictation settings record: the defaults that settings.json may carry and that
// voice-macos.json is read over.
#pragma once

#include <string>

namespace app::voice {

struct Settings {
    // Dictation is enabled.
    bool voice = false;
    // Name of the push-to-talk key.
    std::string voice_key = "ralt";
    // Recognition language; empty means automatic.
    std::string voice_lang;
    // Microphone device name; empty means the system default.
    std::string voice_mic;
    // Preferred chat target; empty means automatic.
    std::string voice_target;
    // Press send after the dictated text is typed.
    bool voice_send = true;
    // Kept together with voice_send.
    bool voice_send_explicit = false;
};

} // namespace app::voice
