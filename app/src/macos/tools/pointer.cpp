#include "app/macos/tools/pointer.h"

#include "app/macos/pavonix.h"
#include "app/macos/tools.h"

namespace app::macos {
namespace {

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

} // namespace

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

mcp::CallOutcome Pavonix::click(ClickArgs) {
    return not_available("click");
}
mcp::CallOutcome Pavonix::scroll(ScrollArgs) {
    return not_available("scroll");
}
mcp::CallOutcome Pavonix::drag(pointer::DragArgs) {
    return not_available("drag");
}
mcp::CallOutcome Pavonix::move_mouse(pointer::MoveMouseArgs) {
    return not_available("move_mouse");
}

void pointer::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::click_tool_attr(), &Pavonix::click));
    router.add_route(route(Pavonix::scroll_tool_attr(), &Pavonix::scroll));
    router.add_route(route(Pavonix::drag_tool_attr(), &Pavonix::drag));
    router.add_route(route(Pavonix::move_mouse_tool_attr(), &Pavonix::move_mouse));
}

} // namespace app::macos
