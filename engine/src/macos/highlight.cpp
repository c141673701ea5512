// Highlight areas: the visible elements of one window that match a query, and elements named
// by ID found again live.
#include "engine/macos/highlight.h"

#include "base/decimal.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/locators.h"
#include "engine/macos/ocr_needle.h"
#include "engine/macos/refusals.h"
#include "engine/macos/scan.h"
#include "platform/ax.h"

#include <algorithm>
#include <array>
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

// The ways an element can hold the needle.
constexpr std::size_t HELD_KINDS = static_cast<std::size_t>(ocr::Needle::Held::whole);

// Where a way of holding the needle stands when the best come first.
std::size_t best_first(ocr::Needle::Held held) {
    return static_cast<std::size_t>(ocr::Needle::Held::whole) - static_cast<std::size_t>(held);
}

// Adds the area unless the list holds one within 2 points on every edge.
void add_distinct(std::vector<base::Rect>& list, const base::Rect& area) {
    for (const base::Rect& known : list)
        if (windows::same_bounds(known, area)) return;
    list.push_back(area);
}

// An element ID as the highlight reads it: "12.5" or "w12.5".
struct ElementId {
    platform::WindowNumber window = 0;
    std::uint64_t element = 0;
};

std::optional<ElementId> parse_element_id(std::string_view text) {
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view window = text.substr(0, dot);
    if (window.starts_with('w')) window.remove_prefix(1);
    auto number = base::unsigned_decimal<platform::WindowNumber>(window);
    auto element = base::unsigned_decimal<std::uint64_t>(text.substr(dot + 1));
    if (!number || !element) return std::nullopt;
    return ElementId{*number, *element};
}

// How many elements the hit test looks at, from the hit element up through its parents.
constexpr std::size_t MAX_PARENT_WALK = 32;

// The live element now: where its recorded path leads, then what lies under its old centre,
// then the one element of its window that still looks like it. Gives its visible area.
base::Result<base::Rect> find_again(const emergency::Permit& permit, const windows::Window& window,
                                    const Locator& locator) {
    const base::Rect& stored = *locator.bounds;
    auto same = [&](const ax::Element& element) -> std::optional<base::Rect> {
        auto now = element.bounds();
        if (now && windows::same_bounds(*now, stored) && locator.matches(element)) return now;
        return std::nullopt;
    };

    ax::Element root = TRY(window.element());
    if (auto element = element_at(root, locator.path))
        if (auto now = same(*element)) return highlight::visible_bounds(window, *now);

    platform::ax::Element system = platform::ax::Element::system_wide();
    system.set_messaging_timeout(ax::MESSAGING_TIMEOUT);
    base::Point centre{static_cast<float>(stored.x + stored.width * 0.5),
                       static_cast<float>(stored.y + stored.height * 0.5)};
    if (auto hit = system.element_at(centre)) {
        std::optional<ax::Element> current = ax::Element(std::move(*hit));
        for (std::size_t seen = 0; current && seen < MAX_PARENT_WALK; ++seen) {
            std::optional<ax::Element> parent = current->element("AXParent");
            TRY(permit.check());
            if (auto now = same(*current)) return highlight::visible_bounds(window, *now);
            current = std::move(parent);
        }
    }

    const Identity& identity = locator.identity;
    const bool has_text = !identity.identifier.empty() || !identity.title.empty() ||
                          !identity.description.empty() ||
                          (locator.value && !locator.value->empty());
    std::vector<base::Rect> moved;
    Scan scan = Scan::begin(std::move(root));
    while (auto node = scan.next()) {
        TRY(permit.check());
        if (node->identity != identity || !node->bounds) continue;
        if (keeps_value(node->identity.role) ? !locator.value || node->value != *locator.value
                                             : locator.value.has_value())
            continue;
        if (windows::same_bounds(*node->bounds, stored))
            return highlight::visible_bounds(window, *node->bounds);
        if (has_text) add_distinct(moved, *node->bounds);
    }
    if (scan.cut() || moved.size() != 1)
        return base::err("The Accessibility element moved, changed, or is no longer unique. Run "
                         "screen again");
    return highlight::visible_bounds(window, moved.front());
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
    const std::string typed = base::lower(base::trim(query.query));
    if (typed.empty()) return base::err(EMPTY_QUERY_TEXT);
    const ocr::Needle needle = TRY(ocr::Needle::of(typed));

    const windows::Window first = TRY(windows::select(TRY(windows::windows()), query.window));
    const platform::Pid pid = first.pid;
    const std::string selector = fmt::format("w{}", first.number);
    const base::Instant deadline = base::now() + query.timeout;

    for (;;) {
        TRY(permit.check());
        const windows::Window target = TRY(windows::select(TRY(windows::windows()), selector));
        if (target.pid != pid) return base::err(WINDOW_CHANGED_TEXT);

        Scan scan = Scan::begin(TRY(target.element()));
        // The areas by how their elements hold the needle, the best first.
        std::array<std::vector<base::Rect>, HELD_KINDS> held;
        while (auto node = scan.next()) {
            TRY(permit.check());
            const Identity& identity = node->identity;
            if (node->path.empty() || identity.secure) continue;
            ocr::Needle::Held best = std::max(
                needle.held(!identity.title.empty() ? identity.title : identity.description),
                needle.held(identity.identifier));
            if (value_counts(identity.role)) best = std::max(best, needle.held(node->value));
            if (best == ocr::Needle::Held::no || !node->bounds) continue;

            auto visible = base::intersection(*node->bounds, target.bounds);
            if (!visible) continue;
            if (TRY(windows::window_uncovered_at(target, visible->center())))
                add_distinct(held[best_first(best)], *visible);
        }

        std::vector<base::Rect> found;
        if (!all) {
            for (std::vector<base::Rect>& areas : held)
                if (!areas.empty()) {
                    found = std::move(areas);
                    break;
                }
            if (found.size() >= 2)
                return base::err(
                    "Multiple visible areas match the query. Use all=true or pass element IDs");
        } else {
            found = std::move(held.front());
            for (std::size_t kind = 1; kind < held.size(); ++kind)
                for (const base::Rect& area : held[kind])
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
                              base::debug(typed), selector);
        permit.hold(std::min<base::Duration>(deadline - now, RETRY));
    }
}

base::Result<std::vector<base::Rect>>
Desktop::highlight_elements(const emergency::Permit& permit, std::optional<std::string_view> window,
                            const std::vector<std::string>& ids) const {
    TRY(require_accessibility());
    const std::vector<windows::Window> list = TRY(windows::windows());
    std::optional<windows::Window> selected;
    if (window) selected = TRY(windows::select(list, window));

    std::vector<base::Rect> areas;
    for (const std::string& id : ids) {
        TRY(permit.check());
        auto parsed = parse_element_id(id);
        if (!parsed) return base::err(NOT_AN_ID_TEXT);
        if (selected && selected->number != parsed->window)
            return base::errf("Element ID {} belongs to w{}, outside the requested window", id,
                              parsed->window);
        auto owner = std::find_if(list.begin(), list.end(), [&](const windows::Window& w) {
            return w.number == parsed->window;
        });
        if (owner == list.end())
            return base::errf("Window w{} is no longer visible. Run screen again", parsed->window);

        std::optional<Locator> locator;
        {
            std::lock_guard lock(recent_->mutex);
            auto entry = recent_->entries.find({parsed->window, parsed->element});
            if (entry != recent_->entries.end() && entry->second.second.pid == owner->pid &&
                base::now() - entry->second.first <= RecentLocators::MAX_AGE)
                locator = entry->second.second;
        }
        if (!locator)
            return base::errf("Element ID {} is unknown or expired. Run screen again in w{}", id,
                              parsed->window);
        if (locator->identity.secure)
            return base::err(element_error(id, "Cannot highlight a secure text field"));
        if (!locator->bounds)
            return base::err(element_error(id, "The highlighted element had no visible bounds"));

        auto area = find_again(permit, *owner, *locator);
        if (!area) return base::err(element_error(id, std::move(area).error()));
        add_distinct(areas, *area);
    }
    return areas;
}

std::string Desktop::element_error(std::string_view id, std::string error) {
    return fmt::format("Element {}: {}", id, error);
}

} // namespace engine::macos
