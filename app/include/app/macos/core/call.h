// What an acting tool's run is given: one context, the same whether the tool is called on its
// own (the pipeline builds it, Pavonix::run_tool) or as a step of a batch (the batch passes its
// own on, steps/batch.cpp).
#pragma once

#include "engine/macos/emergency.h"

namespace engine::macos {
struct Desktop;
}

namespace app::macos {

namespace feedback {
class Feedback;
}

// The context of a call that runs without the session's desktop lock (its row's lock is not
// `Lock::desktop`): it has no desktop to touch.
struct ToolCall {
    // The call's stop permit.
    const engine::macos::emergency::Permit& permit;
    // The pointer-takeover setting as the call found it when it started.
    bool takeover;
    // The session's feedback channel to the main thread.
    const feedback::Feedback& feedback;
    // The caller already passed the input guard: a step of a batch that produces input.
    bool input_held = false;
};

// The context of a call under the session's desktop lock.
struct DesktopCall : ToolCall {
    // The session's desktop, locked by the caller.
    engine::macos::Desktop& desktop;
};

// The argument records of a family's tools that a do step may run, declared beside the
// family's `add_routes` as `using StepArgs = StepList<...>;` and gathered in steps/step.h.
// Each record names its tool (`TOOL`) and has `execute(const ToolCall&)` or
// `execute(const DesktopCall&)`.
template <class... Args> struct StepList {};

} // namespace app::macos
