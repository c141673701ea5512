// Voice dictation's settings and controls: voice-macos.json, the start of the voice
// machinery, switching dictation and the send mode and the voice popups' option lists. The
// shared flags and the status message are in app/macos/voice/state.h.
#pragma once

#include "app/macos/voice/state.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace app::macos::voice {

// The push-to-talk keys; the index is the value of PUSH_TO_TALK_KEY and each row's kind.
struct Key {
    std::uint8_t kind;
    std::string_view name;
};
inline constexpr std::array<Key, 5> KEYS = {{
    {0, "ralt"},
    {1, "rctrl"},
    {2, "rshift"},
    {3, "rcmd"},
    {4, "f13"},
}};

// A dictation that reached the recording limit is cut there, and the user is told so.
inline constexpr std::string_view RECORDING_LIMIT_TEXT =
    "запись дольше 30 секунд, отпустите клавишу раньше";

// voice-macos.json as read: a whole settings record, or a bare boolean for `voice` alone.
using FileSettings = std::variant<Settings, bool>;

// The file's text: an object (missing keys take the defaults, unknown keys are ignored), an
// array of the seven values in key order (missing trailing values take the defaults), or a
// bare boolean. A repeated key, a value of the wrong type or trailing text is an error.
base::Result<FileSettings> parse_settings(std::string_view text);
// Pretty JSON of all seven keys in their order, without a trailing line break.
std::string serialize(const Settings& settings);

// The data root joined with "voice-macos.json".
std::filesystem::path preferences_path();

// At start-up, once: reads voice-macos.json over `defaults` (the voice keys of settings.json),
// applies the result, notes whether the model is there and starts the voice thread.
void start(Settings defaults);
// Switches dictation on or off, written to the file first; then asks for the microphone when
// dictation is on.
void toggle();
// Switches between inserting a draft and sending; nothing while a dictation runs.
void toggle_send();
// The current settings, or the defaults before start.
Settings current_settings();

// The push-to-talk key and the enabled flag from the settings.
void apply(const Settings& settings);
// Publishes the changed copy to the file, then makes it current and voids a dictation under
// way; a failed write only shows its error. The caller holds the settings lock.
void commit(std::optional<Settings>& current, const Settings& changed);

struct Choices {
    std::string selected;
    // (value, label) in order.
    std::vector<std::pair<std::string, std::string>> options;
};
// One voice popup: 0 key, 1 microphone, 2 language, 3 target, anything else the send mode.
Choices choices(int kind);

// The voice part of the menu-bar app's tick: VOICE_READY and VOICE_HINT_ARMED from the
// enabled flag, the model and microphone access.
void refresh_flags();

// The answer to the microphone prompt: clears the status message so the window shows the new
// state.
void microphone_answered(bool granted);

// The voice thread's body: takes edges until the channel closes.
void voice_thread(channel::Receiver<Edge> edges);

// Tests only: settings, sender and message as before start.
void reset_for_tests();

} // namespace app::macos::voice
