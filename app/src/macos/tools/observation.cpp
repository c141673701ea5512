/*
 * Reports what an action did to the screen. A baseline map is scanned before the action and kept
 * in the desktop's history, with only its revision held here; once the action is done, finish_with
 * consumes the object and appends a new look at the screen to the action's text. For a confirmed
 * action that look is a single request for changes since the baseline, otherwise the screen is
 * rescanned until it differs or a deadline passes. The permit is checked between the steps, and
 * once it no longer holds the action's text goes back without an observation.
 */
#include "app/macos/tools/observation.h"

#include "app/macos/core/flags.h"
#include "platform/autorelease.h"

#include <algorithm>
#include <utility>

namespace app::macos {
namespace {

using engine::macos::Desktop;
using engine::macos::emergency::Permit;
using engine::macos::snapshot::Map;

// Compares for equality with the value the permit expects, so a change to whatever other state
// ends the observation.
bool moved(const Permit& permit) {
    return permit.state.load() != permit.expected;
}

// The remembered map with that revision, while the history still holds it.
std::optional<Map> remembered(const Desktop& desktop, std::optional<std::uint64_t> revision) {
    // The map is copied out of the history, so the comparison in finish_with does not depend on
    // what later scans do to the entries.
    if (!revision) return std::nullopt;
    for (const auto& [number, map] : desktop.history().entries)
        if (number == *revision) return map;
    return std::nullopt;
}

// Each scan drains its own pool; without it, temporary Cocoa objects from repeated rescans could
// pile up until finish_with returned.
base::Result<Map> scan_in_pool(Desktop& desktop, const engine::macos::ScanOptions& options) {
    platform::AutoreleasePool pool;
    return desktop.scan(options);
}

} // namespace

engine::macos::ScanOptions Observation::scan_options() const {
    engine::macos::ScanOptions o;
    o.window = window;
    o.limit = LIMIT;
    o.all = all_windows;
    o.pixels_only = pixels_only;
    // Only a refusal is passed on. When icons is true the option keeps its default, so the flag
    // permits icons rather than forcing them.
    if (!icons) o.icons = false;
    return o;
}

Observation Observation::with_icon_scan(Desktop& desktop, bool observe,
                                        std::optional<std::string_view> window, bool all_windows,
                                        bool icons) {
    Observation o;
    if (window) o.window = std::string(*window);
    o.observe = observe;
    o.all_windows = all_windows;
    o.icons = icons;
    o.pixels_only = macos::pixels_only();
    if (!observe) return o;
    // A failed baseline scan is not reported. It leaves before empty, and finish_with then skips
    // the settling wait and takes the first map it gets.
    if (auto map = desktop.scan(o.scan_options())) o.before = desktop.history().remember(*map);
    return o;
}

std::string Observation::finish_with(std::string text, Desktop& desktop, const Permit& permit,
                                     bool confirmed) && {
    if (!observe || moved(permit)) return text;
    const engine::macos::ScanOptions options = scan_options();

    // Either the agent's text for the latest map or the scan's sentence; none after a stop,
    // which the pipeline reports in place of the whole result.
    auto observed = [&]() -> std::optional<base::Result<std::string>> {
        if (confirmed) return desktop.screen_since(permit, options, before);

        const std::optional<Map> previous = remembered(desktop, before);
        const base::Instant deadline = base::now() + DEADLINE;
        if (previous) permit.hold(SETTLE);
        if (moved(permit)) return std::nullopt;
        for (;;) {
            const base::Instant started = base::now();
            base::Result<Map> map = scan_in_pool(desktop, options);
            if (!map) return base::Result<std::string>(base::err(std::move(map).error()));
            if (moved(permit)) return std::nullopt;
            // The deadline is compared with the scan's start, not its end, so a slow scan begun in
            // time may still be followed by one last try. A map of another view is shown at once,
            // as comparing it with the baseline would mean nothing.
            if (started >= deadline || !previous || map->view != previous->view ||
                !map->changes(*previous).empty())
                return desktop.history().render(std::move(*map), before);
            // The pause runs from the start of the last scan, so scanning time counts towards
            // RESCAN, and it is cut so that the last scan starts at about the deadline.
            permit.hold(std::min(deadline, started + RESCAN) - base::now());
            if (moved(permit)) return std::nullopt;
        }
    }();

    // Checked again because the permit may have changed while the answer was being rendered.
    if (!observed || moved(permit)) return text;
    text += '\n';
    if (*observed)
        text += **observed;
    else
        text += std::string(OBSERVATION_UNAVAILABLE_PREFIX) + observed->error();
    return text;
}

} // namespace app::macos
