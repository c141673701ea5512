#include "app/macos/tools/pointer.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/tools/observation.h"
#include "app/macos/tools/window_part.h"
#include "base/text.h"
#include "engine/macos/desktop.h"
#include "engine/macos/refusals.h"
#include "engine/macos/target.h"

#include <chrono>
#include <fmt/format.h>
#include <utility>

namespace app::macos {
namespace {

namespace em = engine::macos;
using em::Desktop;

// What clients show the model about each tool.
constexpr std::string_view CLICK =
    "Click an Accessibility ID, a pixel icon ID (such as 13.v4) from screen, a unique query or "
    "global x,y screen points. When mouse/focus takeover is enabled, a scoped pointer click can "
    "temporarily bring its window to the front, recheck the target, and restore the previous "
    "window. Pass window (such as w123) with x,y on surfaces without Accessibility elements. "
    "Queries are suitable for saved recipes.";
constexpr std::string_view SCROLL =
    "Scroll at the cursor, at an element ID, unique query, global x,y screen points, or at the "
    "center of a window. Negative amount scrolls down or right.";
constexpr std::string_view DRAG =
    "Drag from an element ID or x1,y1 to an element ID or x2,y2. Endpoints must be visible and "
    "accessible. Optional window constrains both endpoints. button is left (default), right or "
    "middle. observe=false skips the screen diff.";
constexpr std::string_view MOVE_MOUSE =
    "Move the pointer without clicking. Pass an element ID, a unique query with an optional "
    "window, or global x,y points in a visible accessible window. observe=false skips the "
    "screen diff.";

constexpr std::string_view EITHER_QUERY_TEXT = "Pass either query, target or coordinates";
constexpr std::string_view BOTH_COORDINATES_TEXT = "Pass both x and y";
constexpr std::string_view ID_NAMES_WINDOW_TEXT = "An element ID already names its window";
constexpr std::string_view ELEMENT_NAMES_PLACE_TEXT =
    "An element target already names its window and position";
constexpr std::string_view ENDPOINT_TEXT =
    "Provide either an element ID or both coordinates for each endpoint";

constexpr std::int32_t SCROLL_DEFAULT = -5;

// The point x,y when either is given: both, and finite. None when neither is.
base::Result<std::optional<base::Point>> point_of(std::optional<double> x,
                                                  std::optional<double> y) {
    if (!x && !y) return std::nullopt;
    if (!x || !y) return base::err(BOTH_COORDINATES_TEXT);
    return TRY(em::point(*x, *y));
}

// The window an acting call observes: the one it names, else the one its target ID names.
std::optional<std::string_view> observed_window(const std::optional<std::string>& window,
                                                const std::optional<std::string>& target) {
    if (window) return std::string_view(*window);
    if (target) return target_window(*target);
    return std::nullopt;
}

// Clicks `target` with the button and count the agent gave. Ones that do not read are refused
// after the target's own refusals, so the answer names what the click would have met first.
base::Result<std::string> click_on(Desktop& desktop, const Permit& permit, const em::Target& target,
                                   const ClickArgs& args, bool takeover) {
    auto clicks = em::pointer::Clicks::parse(args.button.value_or("left"), args.count.value_or(1));
    if (!clicks) {
        TRY(desktop.check_click(permit, target, takeover));
        return base::err(std::move(clicks).error());
    }
    return TRY(desktop.click(permit, target, *clicks, takeover)).report();
}

// Runs `act` between the scans of an observation of `window` and gives its text with what
// changed on the screen appended; a refusal is given alone.
template <class Act>
BodyResult observed(const DesktopCall& call, bool observe, std::optional<std::string_view> window,
                    bool all_windows, bool icons, Act&& act) {
    auto observation =
        Observation::with_icon_scan(call.desktop, observe, window, all_windows, icons);
    std::string text = TRY(std::forward<Act>(act)());
    return one_text(
        std::move(observation).finish_with(std::move(text), call.desktop, call.permit, false));
}

} // namespace

base::Result<std::string> ClickArgs::execute(const DesktopCall& call) && {
    const bool pixels = pixels_only();
    if (target) {
        // A pixel icon is only ever clicked with the pointer.
        if (em::icon_id(*target))
            TRY(require_takeover(call.takeover));
        else if (pixels)
            return base::err(PIXELS_ONLY_TEXT);
    }
    if (query) {
        if (target || x || y) return base::err(EITHER_QUERY_TEXT);
        if (pixels) return base::err(PIXELS_ONLY_TEXT);
        em::UiTarget ui = TRY(query_target(*query, window, wait));
        return click_on(call.desktop, call.permit, em::Target::element(ui), *this, call.takeover);
    }
    const std::optional<base::Point> at = TRY(point_of(x, y));
    if (target && window) return base::err(ID_NAMES_WINDOW_TEXT);
    TRY(em::require_accessibility());
    if (target) {
        if (at) return base::err(em::TARGET_OR_POINT_TEXT);
        return click_on(call.desktop, call.permit, em::Target::named(*target), *this,
                        call.takeover);
    }
    if (!at) return base::err(em::TARGET_OR_POINT_TEXT);
    if (!call.takeover) return base::err(em::TAKEOVER_OFF_TEXT);
    return click_on(call.desktop, call.permit, em::Target{em::Target::Point{*at, selector(window)}},
                    *this, call.takeover);
}

base::Result<std::string> ScrollArgs::execute(const DesktopCall& call) && {
    TRY(require_takeover(call.takeover));
    const bool pixels = pixels_only();
    if (target && pixels) return base::err(PIXELS_ONLY_TEXT);
    const std::int32_t lines = amount.value_or(SCROLL_DEFAULT);
    if (query) {
        if (target || x || y) return base::err(EITHER_QUERY_TEXT);
        if (pixels) return base::err(PIXELS_ONLY_TEXT);
        em::UiTarget ui = TRY(query_target(*query, window, wait));
        TRY(call.desktop.scroll_query(call.permit, ui, lines, horizontal));
        return fmt::format("Scrolled {}", lines);
    }
    const std::optional<base::Point> at = TRY(point_of(x, y));
    if (target && (at || window)) return base::err(ELEMENT_NAMES_PLACE_TEXT);
    em::Target where = target ? em::Target::named(*target)
                       : at   ? em::Target{em::Target::Point{*at, selector(window)}}
                              : em::Target{em::Target::Window{selector(window)}};
    TRY(call.desktop.scroll(call.permit, where, lines, horizontal));
    return fmt::format("Scrolled {}", lines);
}

base::Result<em::pointer::PointerTarget> pointer::endpoint(const std::optional<std::string>& id,
                                                           std::optional<double> x,
                                                           std::optional<double> y) {
    using em::pointer::PointerTarget;
    if (id && !x && !y) {
        if (pixels_only()) return base::err(PIXELS_ONLY_TEXT);
        return PointerTarget{PointerTarget::Ui{em::UiTarget{em::UiTarget::Id{*id}}}};
    }
    if (!id && x && y) {
        base::Point p = TRY(em::point(*x, *y));
        return PointerTarget{PointerTarget::Point{p.x, p.y}};
    }
    return base::err(ENDPOINT_TEXT);
}

bool pointer::DragArgs::spans_windows() const {
    if (!from_target || !to_target) return false;
    auto from = target_window(*from_target);
    auto to = target_window(*to_target);
    return from && to && normalize_window(*from) != normalize_window(*to);
}

base::Result<std::string> pointer::DragArgs::execute(const DesktopCall& call) && {
    TRY(require_takeover(call.takeover));
    auto from = endpoint(from_target, x1, y1);
    if (!from) return base::errf("Drag source: {}", from.error());
    auto to = endpoint(to_target, x2, y2);
    if (!to) return base::errf("Drag destination: {}", to.error());
    TRY(em::require_accessibility());
    // A button that does not read is refused after both endpoints resolved.
    auto pressed = em::pointer::parse_drag_button(button.value_or("left"));
    if (!pressed) {
        TRY(call.desktop.check_drag(call.permit, *from, *to, selector(window)));
        return base::err(std::move(pressed).error());
    }
    em::pointer::Dragged done =
        TRY(call.desktop.drag(call.permit, *from, *to, selector(window), *pressed));
    return fmt::format("dragged ({}, {}) -> ({}, {})", base::shortest(done.from.x),
                       base::shortest(done.from.y), base::shortest(done.to.x),
                       base::shortest(done.to.y));
}

base::Result<std::string> pointer::MoveMouseArgs::execute(const DesktopCall& call) && {
    TRY(require_takeover(call.takeover));
    em::pointer::PointerTarget destination;
    if (!query) {
        destination = TRY(endpoint(target, x, y));
    } else {
        if (target || x || y) return base::err(EITHER_QUERY_TEXT);
        if (pixels_only()) return base::err(PIXELS_ONLY_TEXT);
        destination = {em::pointer::PointerTarget::Ui{TRY(query_target(*query, window, wait))}};
    }
    base::Point reached = TRY(call.desktop.move_mouse(call.permit, destination, selector(window)));
    return fmt::format("mouse @{},{}", base::shortest(reached.x), base::shortest(reached.y));
}

using namespace record;

const Record<ClickArgs>& ClickArgs::record() {
    using A = ClickArgs;
    static const Record<A> rec{"ClickArgs",
                               "macos::ClickArgs",
                               false,
                               {
                                   opt_text("target", &A::target),
                                   opt_text("query", &A::query),
                                   opt_number("wait", &A::wait),
                                   opt_text("window", &A::window),
                                   opt_number("x", &A::x),
                                   opt_number("y", &A::y),
                                   opt_text("button", &A::button),
                                   opt_int("count", &A::count, U32),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

const Record<ScrollArgs>& ScrollArgs::record() {
    using A = ScrollArgs;
    static const Record<A> rec{
        "ScrollArgs",
        "macos::ScrollArgs",
        false,
        {
            opt_text("target", &A::target),
            opt_text("query", &A::query),
            opt_number("wait", &A::wait),
            opt_text("window", &A::window),
            opt_number("x", &A::x),
            opt_number("y", &A::y),
            opt_int("amount", &A::amount, I32),
            flag("horizontal", &A::horizontal, false),
            flag("observe", &A::observe, true,
                 "Return the screen changes after scrolling. Defaults to true."),
        }};
    return rec;
}

namespace pointer {

const Record<DragArgs>& DragArgs::record() {
    using A = DragArgs;
    static const Record<A> rec{
        "DragArgs",
        "macos::pointer::DragArgs",
        true,
        {
            opt_text("from_target", &A::from_target,
                     "Choose from_target or the coordinate pair x1,y1."),
            opt_text("to_target", &A::to_target, "Choose to_target or the coordinate pair x2,y2."),
            opt_number("x1", &A::x1),
            opt_number("y1", &A::y1),
            opt_number("x2", &A::x2),
            opt_number("y2", &A::y2),
            opt_text("window", &A::window, "Optional window to require at both endpoints."),
            opt_text("button", &A::button, "left (default), right or middle."),
            flag("observe", &A::observe, true),
        }};
    return rec;
}

const Record<MoveMouseArgs>& MoveMouseArgs::record() {
    using A = MoveMouseArgs;
    static const Record<A> rec{
        "MoveMouseArgs",
        "macos::pointer::MoveMouseArgs",
        true,
        {
            opt_text("target", &A::target, "Element ID from screen."),
            opt_text("query", &A::query,
                     "A unique Accessibility label or identifier in window (foreground by "
                     "default)."),
            opt_number("x", &A::x, "Global screen points. Provide both x and y."),
            opt_number("y", &A::y),
            opt_text("window", &A::window,
                     "Optional window to search or require at the destination."),
            opt_number("wait", &A::wait, "Seconds to wait for query, between 0 and 10."),
            flag("observe", &A::observe, true),
        }};
    return rec;
}

} // namespace pointer

mcp::Tool Pavonix::click_tool_attr() {
    return tool_entry<ClickArgs>("click", CLICK);
}
mcp::Tool Pavonix::scroll_tool_attr() {
    return tool_entry<ScrollArgs>("scroll", SCROLL);
}
mcp::Tool Pavonix::drag_tool_attr() {
    return tool_entry<pointer::DragArgs>("drag", DRAG);
}
mcp::Tool Pavonix::move_mouse_tool_attr() {
    return tool_entry<pointer::MoveMouseArgs>("move_mouse", MOVE_MOUSE);
}

// Each method reads the takeover setting once and hands it down. Scroll, drag and move_mouse
// always move the pointer: without takeover they are refused before anything is scanned. A
// click may be an accessibility press, so it finds out in its operation.
mcp::CallOutcome Pavonix::click(ClickArgs args) {
    return run_tool(
        gate_of("click"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            // The icon is checked against its own pixels: a fresh icon scan would
            // renumber the icons.
            bool icon = args.target && em::icon_id(*args.target);
            return observed(call, args.observe, observed_window(args.window, args.target), false,
                            !icon, [&] { return std::move(args).execute(call); });
        }));
}
mcp::CallOutcome Pavonix::scroll(ScrollArgs args) {
    return run_tool(
        gate_of("scroll"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            TRY(require_takeover(call.takeover));
            return observed(call, args.observe, observed_window(args.window, args.target), false,
                            true, [&] { return std::move(args).execute(call); });
        }));
}
mcp::CallOutcome Pavonix::drag(pointer::DragArgs args) {
    return run_tool(
        gate_of("drag"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            TRY(require_takeover(call.takeover));
            // A drag between two windows is observed across all of them.
            const bool spans = args.spans_windows();
            std::optional<std::string_view> window;
            if (args.window)
                window = *args.window;
            else if (!spans)
                window = observed_window(std::nullopt, args.from_target).or_else([&] {
                    return observed_window(std::nullopt, args.to_target);
                });
            return observed(call, args.observe, window, spans, true,
                            [&] { return std::move(args).execute(call); });
        }));
}
mcp::CallOutcome Pavonix::move_mouse(pointer::MoveMouseArgs args) {
    return run_tool(
        gate_of("move_mouse"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            TRY(require_takeover(call.takeover));
            return observed(call, args.observe, observed_window(args.window, args.target), false,
                            true, [&] { return std::move(args).execute(call); });
        }));
}

void pointer::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::click_tool_attr(), &Pavonix::click));
    router.add_route(route(Pavonix::scroll_tool_attr(), &Pavonix::scroll));
    router.add_route(route(Pavonix::drag_tool_attr(), &Pavonix::drag));
    router.add_route(route(Pavonix::move_mouse_tool_attr(), &Pavonix::move_mouse));
}

} // namespace app::macos
