// A parsed batch of steps and its run: the steps in order, then the confirmation built from
// `wait_for`; one observation around the whole batch, one result line per step.
#pragma once

#include "app/macos/core/call.h"
#include "app/macos/steps/do_args.h"
#include "app/macos/steps/step.h"
#include "base/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos::steps {

// The most steps one batch may hold.
inline constexpr std::size_t MAX_STEPS = 40;

inline constexpr std::string_view CONFIRM_PIXELS_ONLY_TEXT =
    "Enable element mapping in Pavonix before using wait_for";

struct Batch {
    // 1 to MAX_STEPS parsed steps, then a Step::Confirm when `wait_for` was given.
    std::vector<Step> steps;
    // The do call's window, unchanged: what the batch observes.
    std::optional<std::string> window;
    bool observe = true;
    bool stop_on_error = true;

    // What a run gives: the whole text, and whether a step failed or the run was refused.
    struct Outcome {
        std::string text;
        bool failed = false;
    };

    // The step count, every step in order, then the confirmation and its window.
    static base::Result<Batch> parse(DoArgs args);

    // At least one step produces input.
    bool input() const;

    // Runs the steps, each with the batch's call (the session's desktop locked by the caller).
    Outcome run(const DesktopCall& call) &&;
};

// The normalized window of the first step that addresses one.
std::optional<std::string> first_step_window(const std::vector<Step>& steps);
// A step addresses another window than `first` (both normalized).
bool names_other_window(const std::vector<Step>& steps, std::string_view first);

} // namespace app::macos::steps
