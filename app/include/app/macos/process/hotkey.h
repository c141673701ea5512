// The one keyboard event tap: Ctrl+Esc stops the agent, and the push-to-talk key becomes
// press, release and cancel edges for the voice thread, swallowed so that no application
// sees it. It runs on its own thread, waits for Input Monitoring or Accessibility and
// re-enables itself when the system disables it.
#pragma once

#include "platform/event_tap.h"
#include "platform/events.h"

#include <cstdint>
#include <optional>
#include <stop_token>

namespace app::macos::hotkey {

// What the tap's callback keeps; only the tap thread touches it.
struct TapContext {
    // The tap; null until it exists.
    platform::events::EventTap* port = nullptr;
    // A Ctrl+Esc key-down was swallowed, so its other Escape events are swallowed too.
    bool escape_held = false;
};

// Control alone among the four modifiers.
inline constexpr std::uint64_t MODIFIER_MASK = 0x1E0000;
// Key down, key up and flags changed.
inline constexpr std::uint64_t TAP_MASK = 0x1C00;

// Spawns the detached thread "pavonix-emergency-hotkey" and returns at once.
void start();

// The thread body: polls the two permissions every second, runs a tap while either is
// granted. Returns only when `stop` is requested (tests); the program never asks.
void tap_thread(std::stop_token stop = {});

// The tap's callback: the event to let it through, none to swallow it.
std::optional<platform::events::Event>
intercept(std::uint32_t type, const std::optional<platform::events::Event>& event,
          TapContext& context);

} // namespace app::macos::hotkey
