// Screen reads as agents get them: a scan rendered against the session's map history, unless
// a Chromium-family page is still building its tree, which is worth waiting for.
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"

#include <algorithm>
#include <chrono>

namespace engine::macos {

namespace {

using namespace std::chrono_literals;

// The first wait ends this long before the page is due, so that a page that comes early is
// not waited for in full.
constexpr base::Duration LEAD = 450ms;
// The shortest wait between two scans.
constexpr base::Duration FLOOR = 100ms;

// How long to wait with `left` to go until the earliest page is due.
base::Duration wait_for(base::Duration left) {
    base::Duration wait = left >= LEAD ? std::max(left - LEAD, FLOOR) : FLOOR;
    return std::min(left, wait);
}

} // namespace

base::Result<std::string> Desktop::screen_since(const emergency::Permit& permit,
                                                const ScanOptions& options,
                                                std::optional<std::uint64_t> since) {
    TRY(permit.check());
    std::optional<base::Instant> earliest;
    for (;;) {
        // Maps scanned while waiting are dropped here and never enter the history.
        snapshot::Map map = TRY(scan(options));
        if (!map.chromium_ready_at) return history_.render(std::move(map), since);
        if (!earliest || *map.chromium_ready_at < *earliest) earliest = map.chromium_ready_at;
        const base::Instant now = base::now();
        if (*earliest <= now) return history_.render(std::move(map), since);
        permit.hold(wait_for(*earliest - now));
        TRY(permit.check());
    }
}

} // namespace engine::macos
