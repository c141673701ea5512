// The pill: a small floating panel at the bottom centre of the screen that tells the user
// what the agent does, with an animated eye, a title, a detail line and one button that stops
// the agent, or resumes it once stopped. It also shows push-to-talk dictation and, for a few
// seconds after a press, that the speech model is missing. Main thread only.
#pragma once

#include "app/macos/core/activity.h"
#include "app/macos/shell_ui/panel_art.h"
#include "base/clock.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::panel {

// The pill's button actions, sent to the Controller.
inline constexpr std::string_view PAUSE = "pausePavonix:";
inline constexpr std::string_view RESUME = "resumePavonix:";

// The pill's own modes, shown as Active modes with these names.
inline constexpr std::string_view VOICE_LISTENING = "voice-listening";
inline constexpr std::string_view VOICE_TRANSCRIBING = "voice-transcribing";
inline constexpr std::string_view VOICE_MODEL_NEEDED = "voice-model-needed";

// "Ctrl+Esc — стоп" while the emergency hotkey's tap runs, else "Остановить" (translated).
std::string stop_label(bool hotkey_active);

struct Pill {
    // Builds the panel at the bottom centre of the main screen with its views; the button
    // sends its action to `controller`. Nothing is shown until an update has something to show.
    static Pill build(platform::appkit::Target* controller);

    // Brings the panel up to date with the agent's mode, the voice state and the settings;
    // sends nothing to AppKit when nothing visible changed.
    void update();

    base::Instant epoch{};
    std::unique_ptr<platform::appkit::Window> panel;
    std::shared_ptr<platform::appkit::Label> title;
    std::shared_ptr<platform::appkit::Label> detail;
    std::shared_ptr<platform::appkit::ImageView> background;
    std::shared_ptr<platform::appkit::ImageView> eye;
    std::shared_ptr<platform::appkit::Button> button;
    // What the pill last showed; Idle means hidden.
    activity::Mode shown_mode;
    bool shown_hotkey = false;
    // The look last shown; 255 before the first show.
    std::uint8_t shown_kind = 255;
    unsigned shown_frame = 0;
    // End of the speech-model hint.
    std::optional<base::Instant> hint_until;
    // Built on first use, then kept.
    std::array<std::optional<panel_art::Art>, 5> arts;
    // The sharing type last applied: 0, 1, or 2 before the first update.
    std::uint8_t sharing = 2;
};

} // namespace app::macos::panel
