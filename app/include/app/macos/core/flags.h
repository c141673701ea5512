// Process-wide switches shared by the tools, the UI, the hotkey thread and the health report.
// Start-up and the UI write them; everyone else only loads them, the tools through the readers
// below.
#pragma once

#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace app::macos {

// Read-only mode: every call that produces input is refused.
inline constinit std::atomic<bool> READ_ONLY{false};
// Pixels-only mode: no accessibility tree, element IDs refused.
inline constinit std::atomic<bool> PIXELS_ONLY{false};
// The answer to element IDs and queries while pixels-only mode is on.
inline constexpr std::string_view PIXELS_ONLY_TEXT =
    "Use screen coordinates or enable element mapping in Pavonix";
// Set at start-up from the settings (later by the settings page).
// Pointer clicks may take over the user's pointer.
inline constinit std::atomic<bool> ALLOW_TAKEOVER{true};
// The answer of the pointer tools while ALLOW_TAKEOVER is off.
inline constexpr std::string_view TAKEOVER_REFUSED_TEXT =
    "Pavonix is configured to leave the user's pointer alone. Enable mouse/focus takeover to "
    "use this tool.";
// Ctrl+Esc stops the agent.
inline constinit std::atomic<bool> EMERGENCY_HOTKEY{true};
// Text recognition: 0 auto, 1 on, 2 off.
inline constinit std::atomic<std::uint8_t> OCR_MODE{0};
// Overlays show in screen captures.
inline constinit std::atomic<bool> SHARE_OVERLAYS{false};
// The on-screen pill indicator is shown.
inline constinit std::atomic<bool> INDICATOR{true};
// The emergency-hotkey event tap is running.
inline constinit std::atomic<bool> HOTKEY_ACTIVE{false};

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
