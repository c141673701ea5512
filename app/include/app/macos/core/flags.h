// Process-wide switches shared by the tools, the UI, the hotkey thread and the health report.
// Start-up and the UI write them, each switch through its one writer (below, or
// shell_ui::apply_flags for the window's preferences); everyone else only loads them, the tools
// through the readers below.
#pragma once

#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace app::upgrade {
enum class Ocr : std::uint8_t;
} // namespace app::upgrade

namespace app::macos {

// Read-only mode: every call that produces input is refused.
inline constinit std::atomic<bool> READ_ONLY{false};
// Pixels-only mode: no accessibility tree, element IDs refused.
inline constinit std::atomic<bool> PIXELS_ONLY{false};
// The answer to element IDs and queries while pixels-only mode is on.
inline constexpr std::string_view PIXELS_ONLY_TEXT =
    "Use screen coordinates or enable element mapping in Pavonix";
// The next four are set at start-up from settings.json, and by the Settings page.
// Pointer clicks may take over the user's pointer.
inline constinit std::atomic<bool> ALLOW_TAKEOVER{true};
// The answer of the pointer tools while ALLOW_TAKEOVER is off.
inline constexpr std::string_view TAKEOVER_REFUSED_TEXT =
    "Pavonix is configured to leave the user's pointer alone. Enable mouse/focus takeover to "
    "use this tool.";
// Ctrl+Esc stops the agent.
inline constinit std::atomic<bool> EMERGENCY_HOTKEY{true};
// Text recognition: the value of an upgrade::Ocr (0 auto, 1 on, 2 off).
inline constinit std::atomic<std::uint8_t> OCR_MODE{0};
// Overlays show in screen captures.
inline constinit std::atomic<bool> SHARE_OVERLAYS{false};
// The on-screen pill indicator is shown.
inline constinit std::atomic<bool> INDICATOR{true};
// The emergency-hotkey event tap is running.
inline constinit std::atomic<bool> HOTKEY_ACTIVE{false};

// The writers of the switches settings.json holds. Release stores: whoever reads a switch
// also sees what was written before it changed.
inline void set_allow_takeover(bool allowed) {
    ALLOW_TAKEOVER.store(allowed, std::memory_order_release);
}
inline void set_emergency_hotkey(bool on) {
    EMERGENCY_HOTKEY.store(on, std::memory_order_release);
}
inline void set_ocr_mode(upgrade::Ocr mode) {
    OCR_MODE.store(static_cast<std::uint8_t>(mode), std::memory_order_release);
}
inline void set_share_overlays(bool shared) {
    SHARE_OVERLAYS.store(shared, std::memory_order_release);
}

// Pixels-only mode is on now.
inline bool pixels_only() {
    return PIXELS_ONLY.load(std::memory_order_seq_cst);
}

// The pointer-takeover setting now. A tool reads it once, when its call starts, and hands the
// value down to what it runs (its body, or every step of a batch).
inline bool takeover_allowed() {
    return ALLOW_TAKEOVER.load(std::memory_order_seq_cst);
}

// The pointer tools' refusal with the takeover setting as the call found it.
inline base::Result<> require_takeover(bool takeover) {
    if (!takeover) return base::err(TAKEOVER_REFUSED_TEXT);
    return {};
}

} // namespace app::macos
