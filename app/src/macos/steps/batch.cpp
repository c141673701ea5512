/*
 * Turns a list of requested actions into checked steps, then runs them in order and reports one
 * line for each step reached, together with an observation of the screen. Parsing puts the
 * optional confirmation last, and running relies on that place. The observation is set up before
 * the first step and finished after the last. A failed step is counted and may end the batch,
 * while a lost permit ends it in any case.
 */
#include "app/macos/steps/batch.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/router.h"
#include "app/macos/tools/observation.h"
#include "app/macos/tools/window_part.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/target.h"
#include "engine/macos/timing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <utility>

namespace app::macos::steps {
namespace {

using engine::macos::emergency::Permit;

constexpr std::string_view BLANK_TEXT = "wait_for.text must be nonempty";
constexpr std::string_view BLANK_WINDOW = "wait_for.window must be nonempty";
constexpr std::string_view MIXED_WINDOWS =
    "Pass wait_for.window for actions targeting different windows";

// Such a drag counts as several windows even when it is the only step, which comparing one window
// per step would not show.
bool any_drag_spans(const std::vector<Step>& steps) {
    for (const Step& step : steps)
        if (auto* drag = std::get_if<Step::Of<pointer::DragArgs>>(&step.kind);
            drag && drag->args.spans_windows())
            return true;
    return false;
}

// Whether a click aims at a pixel icon: the observation then leaves icon detection off, so
// that the icon numbers the agent holds are not renumbered under it.
bool clicks_pixel_icon(const std::vector<Step>& steps) {
    for (const Step& step : steps)
        if (auto* click = std::get_if<Step::Of<ClickArgs>>(&step.kind))
            if (click->args.target && engine::macos::icon_id(*click->args.target)) return true;
    return false;
}

// What a step's tool gives as the step's result.
base::Result<std::string> step_result(base::Result<std::string> text) {
    return text;
}
// An open that macOS never confirmed did not do what the step asked: the batch reports it as
// a failure, with the open tool's own text.
base::Result<std::string> step_result(base::Result<Opened> opened) {
    if (!opened) return base::err(std::move(opened).error());
    if (opened->launch == Launch::unconfirmed) return base::err(std::move(opened->text));
    return std::move(opened->text);
}

// Runs one step with the batch's call.
struct Runner {
    const DesktopCall& call;

    template <class Args> base::Result<std::string> operator()(Step::Of<Args>& step) const {
        // The arguments are given up to the call, so a step can be run only once.
        return step_result(std::move(step.args).execute(call));
    }
    base::Result<std::string> operator()(Step::ClearHighlight&) const {
        TRY(call.feedback.send(feedback::Clear{}));
        return std::string(feedback::HIGHLIGHT_CLEARED_TEXT);
    }
};

// The two are separate alternatives, so both have to be tested.
bool waits(const Step& step) {
    return std::holds_alternative<Step::Of<WaitArgs>>(step.kind) ||
           std::holds_alternative<Step::Confirm>(step.kind);
}

} // namespace

std::optional<std::string> first_step_window(const std::vector<Step>& steps) {
    for (const Step& step : steps)
        if (auto window = step.window()) return normalize_window(*window);
    return std::nullopt;
}

// The name in first has to be normalized already. A step without a window does not count as
// another one.
bool names_other_window(const std::vector<Step>& steps, std::string_view first) {
    for (const Step& step : steps)
        if (auto window = step.window(); window && normalize_window(*window) != first) return true;
    return false;
}

base::Result<Batch> Batch::parse(DoArgs args) {
    if (args.steps.empty() || args.steps.size() > MAX_STEPS)
        return base::errf("Pass 1 to {} steps", MAX_STEPS);
    Batch batch;
    // One place more, for the confirmation.
    batch.steps.reserve(args.steps.size() + 1);
    for (std::size_t i = 0; i < args.steps.size(); ++i)
        batch.steps.push_back(TRY(parse_step(i, std::move(args.steps[i]))));
    batch.window = args.window;
    batch.observe = args.observe;
    batch.stop_on_error = args.stop_on_error;
    if (!args.wait_for) return batch;

    Confirmation& confirm = *args.wait_for;
    if (base::trim(confirm.text).empty()) return base::err(BLANK_TEXT);
    // Only checked here, so that a bad timeout is refused before any action; the value is passed
    // on as given.
    TRY(duration(confirm.timeout, WaitArgs::DEFAULT_TIMEOUT, WaitArgs::MAX_TIMEOUT));
    std::optional<std::string> first = first_step_window(batch.steps);
    // The confirmation's own window wins over the batch's.
    std::optional<std::string> window = confirm.window ? confirm.window : args.window;
    if (window) {
        if (base::trim(*window).empty()) return base::err(BLANK_WINDOW);
    } else {
        // With no window given, the one the steps share is used: steps on A, none and A give A,
        // while A and B are refused. If no step names a window, the confirmation is left without
        // one.
        if ((first && names_other_window(batch.steps, *first)) || any_drag_spans(batch.steps))
            return base::err(MIXED_WINDOWS);
        window = std::move(first);
    }

    WaitArgs wait;
    wait.window = std::move(window);
    wait.text = std::move(confirm.text);
    wait.gone = confirm.gone;
    wait.timeout = confirm.timeout;
    wait.ocr = confirm.ocr;
    wait.region = std::move(confirm.region);
    // Called for its error alone, once the fields it reads are filled in.
    TRY(wait.ocr_region());
    batch.steps.push_back(Step{Step::Confirm{{std::move(wait)}}});
    return batch;
}

// One step that produces input is enough to make the whole batch an input batch.
bool Batch::input() const {
    for (const Step& step : steps)
        if (step.input()) return true;
    return false;
}

Batch::Outcome Batch::run(const DesktopCall& given) && {
    engine::macos::Desktop& desktop = given.desktop;
    const Permit& permit = given.permit;
    if (auto live = permit.check(); !live) return {std::move(live).error(), true};
    // Only the last step can be the confirmation. One without OCR is refused in pixels-only mode
    // here, before any action has been carried out.
    if (!steps.empty())
        if (auto* confirm = std::get_if<Step::Confirm>(&steps.back().kind);
            confirm && !confirm->args.ocr && pixels_only())
            return {std::string(CONFIRM_PIXELS_ONLY_TEXT), true};
    const bool input_batch = input();

    // One window when the batch names it or its steps agree on one; all windows when they
    // address several.
    std::optional<std::string> observed = window;
    bool all_windows = false;
    if (!observed) {
        std::optional<std::string> first = first_step_window(steps);
        if ((first && names_other_window(steps, *first)) || any_drag_spans(steps))
            all_windows = true;
        else
            observed = std::move(first);
    }
    Observation observation = Observation::with_icon_scan(desktop, observe, observed, all_windows,
                                                          !clicks_pixel_icon(steps));

    // A step of a batch that produces input runs inside the batch's input guard.
    DesktopCall call = given;
    call.input_held = input_batch;
    const Runner runner{call};
    const std::size_t total = steps.size();
    std::vector<std::string> lines;
    lines.reserve(total + 1);
    std::size_t failed = 0;
    std::size_t ran = 0;
    bool confirmed = false;
    std::optional<std::size_t> stopped_at;

    for (std::size_t n = 1; n <= total; ++n) {
        Step& step = steps[n - 1];
        const bool confirmation = std::holds_alternative<Step::Confirm>(step.kind);
        if (confirmation && failed > 0) {
            lines.push_back(fmt::format("{}. wait: skipped because an action failed", n));
            break;
        }
        ran = n;
        engine::macos::timing::Span span(step.name());
        // The lambda gives TRY something to return from: a refused permit becomes this step's
        // result instead of leaving run.
        base::Result<std::string> result = [&]() -> base::Result<std::string> {
            TRY(input_batch ? permit.check_input() : permit.check());
            return std::visit(runner, step.kind);
        }();
        // A wait that ran out of time comes back as a successful text, so it is turned into an
        // error here to be counted as a failure.
        if (result && waits(step) && result->starts_with("TIMEOUT:"))
            result = base::err(std::move(*result));
        // The permit may have been lost while the step ran. The step then counts as failed
        // whatever its own result, and the batch stops even without stop_on_error.
        if (auto live = permit.check(); !live) {
            ++failed;
            lines.push_back(fmt::format("{}. {}: FAILED: {}", n, step.name(), live.error()));
            stopped_at = n;
            break;
        }
        if (result) {
            lines.push_back(fmt::format("{}. {}: {}", n, step.name(), *result));
            // Only a confirmation that succeeded sets this; an ordinary wait step does not.
            confirmed = confirmed || confirmation;
            continue;
        }
        ++failed;
        lines.push_back(fmt::format("{}. {}: FAILED: {}", n, step.name(), result.error()));
        if (stop_on_error) {
            stopped_at = n;
            break;
        }
    }

    std::string header;
    if (stopped_at) {
        // Stopping at step 2 of 5 adds "steps 3-5 not run"; a stop at the last step leaves nothing
        // to add.
        if (*stopped_at < total)
            lines.push_back(fmt::format("steps {}-{} not run", *stopped_at + 1, total));
        header = fmt::format("stopped at step {} of {}", *stopped_at, total);
    } else if (failed == 0) {
        // Without failures the loop went through to the end, so total is also the number run.
        header = fmt::format("ran {} step(s)", total);
    } else {
        header = fmt::format("ran {} step(s), {} failed", ran, failed);
    }
    std::string text = fmt::format("{}\n{}", header, fmt::join(lines, "\n"));
    // Also reached after a failure or a stop, so the report of a broken-off batch goes through the
    // observation too.
    text = std::move(observation).finish_with(std::move(text), desktop, permit, confirmed);
    return {std::move(text), failed > 0};
}

} // namespace app::macos::steps
