// Process-wide switches shared by the tools, the UI, the hotkey thread and the health report.
// Start-up and the UI write them; everyone else only loads them.
#pragma once

#include <atomic>

namespace macos {

// Read-only mode: every call that produces input is refused.
inline constinit std::atomic<bool> READ_ONLY{false};
// Pixels-only mode: no accessibility tree, element IDs refused.
inline constinit std::atomic<bool> PIXELS_ONLY{false};
// The emergency-hotkey event tap is running.
inline constinit std::atomic<bool> HOTKEY_ACTIVE{false};

} // namespace macos
