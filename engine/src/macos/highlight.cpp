// Highlight areas: the visible elements of one window that match a query.
#include "engine/macos/highlight.h"

#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/refusals.h"
#include "engine/macos/scan.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace engine::macos {

namespace {

using namespace std::chrono_literals;

// How long a query that found nothing waits before it looks again.
constexpr base::Duration RETRY = 120ms;

// Only a node's value when the node is a text or a row; other values are what the user typed.
bool value_counts(std::string_view role) {
    return role == "AXStaticText" || role == "AXRow";
}

// Adds the area unless the list holds one within 2 points on every edge.
void add_distinct(std::vector<base::Rect>& list, const base::Rect& area) {
    for (const base::Rect& known : list)
        if (windows::same_bounds(known, area)) return;
    list.push_back(area);
}

} // namespace

namespace highlight {

base::Result<base::Rect> visible_bounds(const windows::Window& window, const base::Rect& bounds) {
    auto visible = base::intersection(bounds, window.bounds);
    if (!visible) return base::err("The highlighted element is outside its window");
    if (!TRY(windows::window_uncovered_at(window, visible->center())))
        return base::err("The highlighted element is covered. Bring its window to the front");
    return *visible;
}

} // namespace highlight

base::Result<highlight::Areas> Desktop::highlight_query(const emergency::Permit& permit,
                                                        const UiTarget::Query& query,
                                                        bool all) const {
    TRY(require_accessibility());
    const std::string needle = base::lower(base::trim(query.query));
    if (needle.empty()) return base::err("The Accessibility query cannot be empty");

    const windows::Window first = TRY(windows::select(TRY(windows::windows()), query.window));
    const platform::Pid pid = first.pid;
    const std::string selector = fmt::format("w{}", first.number);
    const base::Instant deadline = base::now() + query.timeout;

    for (;;) {
        TRY(permit.check());
        const windows::Window target = TRY(windows::select(TRY(windows::windows()), selector));
        if (target.pid != pid) return base::err("The target window changed while searching");

        Scan scan = Scan::begin(TRY(target.element()));
        std::vector<base::Rect> exact, partial;
        while (auto node = scan.next()) {
            TRY(permit.check());
            const Identity& identity = node->identity;
            if (node->path.empty() || identity.secure) continue;
            const std::string label =
                base::lower(!identity.title.empty() ? identity.title : identity.description);
            const std::string identifier = base::lower(identity.identifier);
            const std::string value =
                value_counts(identity.role) ? base::lower(node->value) : std::string();

            std::vector<base::Rect>* list = nullptr;
            if (label == needle || identifier == needle || value == needle)
                list = &exact;
            else if (label.find(needle) != std::string::npos ||
                     identifier.find(needle) != std::string::npos ||
                     value.find(needle) != std::string::npos)
                list = &partial;
            if (!list || !node->bounds) continue;

            auto visible = base::intersection(*node->bounds, target.bounds);
            if (!visible) continue;
            if (TRY(windows::window_uncovered_at(target, visible->center())))
                add_distinct(*list, *visible);
        }

        std::vector<base::Rect> found;
        if (!all) {
            found = !exact.empty() ? std::move(exact) : std::move(partial);
            if (found.size() >= 2)
                return base::err(
                    "Multiple visible areas match the query. Use all=true or pass element IDs");
        } else {
            found = std::move(exact);
            for (const base::Rect& area : partial)
                add_distinct(found, area);
            if (found.size() > highlight::MAX_AREAS)
                return base::errf(
                    "More than {} visible areas match the query. Narrow it or pass element IDs",
                    highlight::MAX_AREAS);
        }
        if (!found.empty()) return highlight::Areas{std::move(found), scan.cut()};
        if (scan.cut())
            return base::err("Accessibility search was truncated. Narrow the window or pass "
                             "regions to highlight");

        const base::Instant now = base::now();
        if (now >= deadline)
            return base::errf("No visible Accessibility element matching {} in {}",
                              base::debug(needle), selector);
        permit.hold(std::min<base::Duration>(deadline - now, RETRY));
    }
}

std::string Desktop::element_error(std::string_view id, std::string error) {
    return fmt::format("Element {}: {}", id, error);
}

} // namespace engine::macos
