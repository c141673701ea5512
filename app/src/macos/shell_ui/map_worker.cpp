/*
 * Scans a window for the screen map on a background thread. refresh_map starts map_worker and
 * keeps the receiving end of a channel; while map_receiver is set, a scan counts as running and no
 * other starts. The worker gets its inputs as arguments, has no UiState to touch, and hands back
 * its text and window list only through the channel.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/shell_ui/ui_state.h"
#include "engine/i18n.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/snapshot.h"
#include "engine/macos/windows.h"
#include "platform/autorelease.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <chrono>
#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace app::macos::shell_ui {

namespace {

// How long after its start the page's automatic refresh scans again.
constexpr auto REFRESH_INTERVAL = std::chrono::seconds(2);
// Rows of the page's map.
constexpr std::uint64_t MAP_ROWS = 250;

} // namespace

void UiState::refresh_map(bool user) {
    if (map_receiver) {
        // One scan at a time: the user's request is served once the running one delivered.
        if (user) map_due = base::now();
        return;
    }
    auto [sender, receiver] = channel::make<MapResult>(std::nullopt);
    map_receiver.emplace(std::move(receiver));
    map_due = base::now() + REFRESH_INTERVAL;
    try {
        // Detached, so nothing waits for the thread; its arguments are copied or moved into it.
        std::thread(map_worker, map_window, pixels_only(), std::move(sender)).detach();
    } catch (const std::system_error&) {
        // No thread now: the receiver goes, so that a later refresh tries again.
        map_receiver.reset();
    }
}

void UiState::map_worker(std::optional<std::uint32_t> window, bool pixels_only,
                         channel::Sender<MapResult> sender) {
    namespace windows = engine::macos::windows;
    using engine::i18n::tr;
    // A thread started this way has no autorelease pool of its own.
    platform::AutoreleasePool pool;
    MapResult result;
    auto listed = windows::windows();
    if (!listed) {
        result.text = listed.error();
    } else {
        std::vector<windows::Window> shown;
        const platform::Pid self = platform::backend().system().process_id();
        // The app's own windows are left out. The others are moved, so `listed` must not be read
        // after this.
        for (auto& w : *listed)
            if (w.pid != self) shown.push_back(std::move(w));
        for (const auto& w : shown)
            result.windows.emplace_back(w.number, w.label());
        const windows::Window* target = nullptr;
        if (window)
            for (const auto& w : shown)
                if (w.number == *window) target = &w;
        // With no window chosen, or the chosen one gone, the first in the list is scanned.
        // `target` points into `shown`, which must not change from here on.
        if (!target && !shown.empty()) target = &shown.front();

        // Taken before the scan, so that the check after it can tell whether work was stopped
        // meanwhile.
        const engine::macos::emergency::Permit permit = activity::permit();
        if (activity::stopped(permit.expected)) {
            result.text = tr("Pavonix на паузе");
        } else if (!target) {
            result.text = tr("Нет видимых окон");
        } else {
            engine::macos::Desktop desktop;
            engine::macos::ScanOptions options;
            options.window = fmt::format("w{}", target->number);
            options.limit = MAP_ROWS;
            options.pixels_only = pixels_only;
            auto map = desktop.scan(options);
            result.text = map ? engine::macos::snapshot::full(map->rows) : map.error();
            // A stop during the scan replaces the rows just read with the error; the window list
            // is still delivered.
            if (auto live = permit.check(); !live) result.text = std::move(live).error();
        }
    }
    // A receiver that went away drops the result.
    sender.try_send(std::move(result));
}

} // namespace app::macos::shell_ui
