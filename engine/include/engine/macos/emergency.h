// The user's stop switch as a running tool call sees it: input is refused once the stop
// generation moved since the call started, while a blocked app is in front, and while the
// pointer rests in the top-left corner of the main display.
#pragma once

#include "base/clock.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace engine::macos::emergency {

// The generation is odd: the user stopped the agent.
inline constexpr std::string_view STOPPED_TEXT =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";
// The generation moved to another even value: a resume or a settings change voided the call.
inline constexpr std::string_view CHANGED_TEXT =
    "Pavonix state changed while this operation was running. Start a new call.";
inline constexpr std::string_view BLOCKED_FRONT_TEXT =
    "Input refused while a blocked application is in front";
inline constexpr std::string_view CORNER_TEXT =
    "Input stopped at the upper-left screen corner. Move the pointer away to continue.";
// The call's requester is gone: it cancelled the call, or its MCP session closed, while the
// call ran.
inline constexpr std::string_view REQUESTER_GONE_TEXT =
    "Nobody waits for this call any more: it was cancelled or its session closed.";

// Built by the app for one tool call and passed by reference to every operation of the call
// that produces input or waits; never stored.
struct Permit {
    // The process-wide stop generation, only ever loaded here.
    const std::atomic<std::uint64_t>& state;
    // Its value when the call started.
    std::uint64_t expected;
    // Set once nobody waits for the call's outcome any more (it was cancelled, or its session
    // closed); none for a call that has no requester of its own.
    const std::atomic<bool>* requester_gone = nullptr;

    // Success while the generation still holds `expected` and the requester is there.
    base::Result<> check() const;
    // `check`, then the blocked front app, then the corner fail-safe; the first refusal wins.
    base::Result<> check_input() const;
    // Waits for `duration`, ending within one 8 ms slice once the generation moves or the
    // requester goes. Says nothing about why it returned: call `check` next where that matters.
    void hold(base::Duration duration) const;
};

} // namespace engine::macos::emergency
