// Target resolution: element IDs through the session's locator tables, queries through a
// bounded walk of one window's tree, and the points that pointer operations aim at.
#include "base/decimal.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/input.h"
#include "engine/macos/ocr_needle.h"
#include "engine/macos/pointer.h"
#include "engine/macos/refusals.h"
#include "engine/macos/scan.h"
#include "engine/macos/target.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace engine::macos {

namespace {

using namespace std::chrono_literals;

// How long a query that found nothing waits before it looks again.
constexpr base::Duration QUERY_RETRY = 120ms;

constexpr std::string_view EXPIRED = "Element ID expired. Run screen again";
constexpr std::string_view CHANGED = "Element changed. Run screen again";
constexpr std::string_view AMBIGUOUS =
    "Multiple Accessibility elements match the query. Use an element ID";
constexpr std::string_view NOT_A_POINTER_TARGET =
    "Cannot use this element as a pointer target in the requested window";

// The window part is a view into the parsed text, which must outlive it.
struct ElementId {
    std::string_view window;
    std::uint64_t number = 0;
};

// "12.5", "w12.5", "Title.+5": a window selector, a dot, and an unsigned decimal number with
// an optional leading plus.
std::optional<ElementId> parse_id(std::string_view text) {
    // Split at the first dot. For "12.5" the window is "12" and the number 5; "12.v5" fails, as
    // "v5" is not a decimal number.
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto number = base::unsigned_decimal<decltype(ElementId::number)>(text.substr(dot + 1));
    if (!number) return std::nullopt;
    return ElementId{text.substr(0, dot), *number};
}

bool secure(const ax::Element& element) {
    return element.string("AXSubrole") == "AXSecureTextField";
}

// The best match of one walk so far.
struct Matches {
    std::optional<Node> best;
    ocr::Needle::Held held = ocr::Needle::Held::no;
    // Another node holds the needle as well as the best one.
    bool several = false;
};

} // namespace

// Looks the ID up under the window's number, follows the stored child path down from the live
// window and checks what it finds against the locator. An old ID thus gives an error, not a
// neighbour that slid into its place.
base::Result<Resolved> Desktop::resolve(std::string_view id_text) const {
    auto id = parse_id(id_text);
    if (!id) return base::err(NOT_AN_ID_TEXT);
    std::vector<windows::Window> list = TRY(windows::windows());
    windows::Window window = TRY(windows::select(list, id->window));

    auto table = locators_.find(window.number);
    if (table == locators_.end()) return base::err(EXPIRED);
    auto entry = table->second.find(id->number);
    if (entry == table->second.end()) return base::err(EXPIRED);
    const Locator& locator = entry->second;
    // A window number may come back under another process; the old IDs must not carry over to it.
    if (locator.pid != window.pid) return base::err(EXPIRED);

    ax::Element root = TRY(window.element());
    auto element = element_at(std::move(root), locator.path);
    if (!element) return base::err("Element moved. Run screen again");
    if (!locator.matches(*element)) return base::err(CHANGED);
    // Bounds are compared only when both the locator and the live element have them.
    if (locator.bounds)
        if (auto now = element->bounds(); now && !windows::same_bounds(*locator.bounds, *now))
            return base::err(CHANGED);
    return Resolved{std::move(window), std::move(*element)};
}

// IDs go straight to resolve. A query searches the tree again and again until one node stands out
// or the time is up; ambiguity, a truncated walk or a changed target ends it at once.
base::Result<Resolved> Desktop::resolve_ui_target(const emergency::Permit& permit,
                                                  const UiTarget& target) const {
    if (auto* id = std::get_if<UiTarget::Id>(&target.value)) return resolve(id->text);
    const auto& query = std::get<UiTarget::Query>(target.value);

    const std::string typed = base::lower(base::trim(query.query));
    if (typed.empty()) return base::err(EMPTY_QUERY_TEXT);
    const ocr::Needle needle = TRY(ocr::Needle::of(typed));
    windows::Window first = TRY(windows::select(TRY(windows::windows()), query.window));
    // Number and process are pinned here. Later rounds select by number, so a title that changes
    // while waiting cannot lead to another window.
    const platform::WindowNumber number = first.number;
    const platform::Pid pid = first.pid;

    // The deadline is tested only after a search that found nothing, so a timeout of zero still
    // gets one full look.
    base::Instant deadline = base::now() + query.timeout;
    TRY(permit.check());
    for (;;) {
        windows::Window window =
            TRY(windows::select(TRY(windows::windows()), std::to_string(number)));
        if (window.pid != pid) return base::err(WINDOW_CHANGED_TEXT);

        Scan scan = Scan::begin(TRY(window.element()));
        Matches found;
        while (auto node = scan.next()) {
            TRY(permit.check());
            // The empty path is the window itself, whose own title could otherwise match.
            if (node->path.empty()) continue;
            const Identity& identity = node->identity;
            // The stronger of two matches counts: the visible name or the identifier. This relies
            // on Held being ordered from no up to whole.
            const ocr::Needle::Held held = std::max(
                needle.held(!identity.title.empty() ? identity.title : identity.description),
                needle.held(identity.identifier));
            if (held == ocr::Needle::Held::no || held < found.held) continue;
            if (held == found.held) {
                // Two whole texts as typed: nothing found later can settle it.
                if (held == ocr::Needle::Held::whole) return base::err(AMBIGUOUS);
                found.several = true;
                continue;
            }
            // A stronger match wipes out the ties below it: two partial matches set several, but
            // one whole match after them clears it and is chosen.
            found = Matches{std::move(*node), held, false};
        }
        // Checked before the matches, because an unseen node could have tied with the best one or
        // beaten it.
        if (scan.cut())
            return base::err("Accessibility search was truncated. Use screen with a query and pass "
                             "an element ID");

        if (found.several) return base::err(AMBIGUOUS);
        std::optional<Node> chosen = std::move(found.best);

        if (chosen) {
            // The node is a record from the walk, so the element is fetched again by path and
            // compared with it; child indexes may have shifted meanwhile.
            auto element = element_at(TRY(window.element()), chosen->path);
            if (!element) return base::err("The target moved while searching. Run screen again");
            auto bounds = element->bounds();
            if (Identity::read(*element) != chosen->identity ||
                (chosen->bounds && bounds && !windows::same_bounds(*chosen->bounds, *bounds)))
                return base::err("The target changed while searching. Run screen again");
            return Resolved{std::move(window), std::move(*element)};
        }

        base::Instant now = base::now();
        base::Duration left = now < deadline ? deadline - now : base::Duration::zero();
        if (left == base::Duration::zero())
            return base::errf("No Accessibility element matching {} in w{}", base::debug(typed),
                              number);
        // With 50 ms left the wait is 50 ms, not 120, and one last search follows at the deadline.
        permit.hold(std::min(left, QUERY_RETRY));
        TRY(permit.check());
    }
}

base::Result<pointer::PointerPoint>
Desktop::pointer_point(const emergency::Permit& permit, const pointer::PointerTarget& target,
                       const std::optional<windows::Window>& required) const {
    TRY(permit.check());
    if (auto* p = std::get_if<pointer::PointerTarget::Point>(&target.value)) {
        base::Point point{p->x, p->y};
        auto [window, element] = TRY(input::window_at(required, point));
        return pointer::PointerPoint{std::move(window), point, std::nullopt};
    }

    const auto& ui = std::get<pointer::PointerTarget::Ui>(target.value);
    auto [window, element] = TRY(resolve_ui_target(permit, ui.target));
    // An ID or a query may lead to another window than the one the caller requires.
    if (required && (required->number != window.number || required->pid != window.pid))
        return base::err(NOT_A_POINTER_TARGET);
    if (secure(element)) return base::err(NOT_A_POINTER_TARGET);
    auto bounds = element.bounds();
    // Aiming at the middle of the visible part keeps the point inside the window: for a button
    // from x 90 to 130 in a window ending at 100, x is 95.
    auto visible = bounds ? base::intersection(*bounds, window.bounds) : std::nullopt;
    if (!visible) return base::err("Element has no visible bounds inside its window");
    return pointer::PointerPoint{std::move(window), visible->center(), std::move(element)};
}

} // namespace engine::macos
