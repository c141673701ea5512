// The pointer tools: clicks, scrolling, drags and pointer moves. Their argument records are
// declared here; the entries, the methods and the routes are in tools/pointer.cpp.
#pragma once

#include "app/macos/core/call.h"
#include "app/macos/core/record.h"
#include "base/result.h"
#include "engine/macos/pointer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos {

class ToolRouter;

// Arguments of click.
struct ClickArgs {
    static constexpr std::string_view TOOL = "click";

    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> wait;
    std::optional<std::string> window;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> button;
    std::optional<std::uint32_t> count;
    bool observe = true;

    static const record::Record<ClickArgs>& record();
    static base::Result<ClickArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Clicks an element, a pixel icon, a query's element or a point; gives "Clicked" (with a
    // remark when the window in front before could not be brought back) or why not.
    base::Result<std::string> execute(const DesktopCall& call) &&;
};

// Arguments of scroll.
struct ScrollArgs {
    static constexpr std::string_view TOOL = "scroll";

    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> wait;
    std::optional<std::string> window;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::int32_t> amount;
    bool horizontal = false;
    bool observe = true;

    static const record::Record<ScrollArgs>& record();
    static base::Result<ScrollArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Turns the wheel once at the place the arguments name; gives "Scrolled {amount}" or why
    // not.
    base::Result<std::string> execute(const DesktopCall& call) &&;
};

namespace pointer {

// Arguments of drag; keys that name no field are refused.
struct DragArgs {
    static constexpr std::string_view TOOL = "drag";

    std::optional<std::string> from_target;
    std::optional<std::string> to_target;
    std::optional<double> x1;
    std::optional<double> y1;
    std::optional<double> x2;
    std::optional<double> y2;
    std::optional<std::string> window;
    std::optional<std::string> button;
    bool observe = true;

    static const record::Record<DragArgs>& record();
    static base::Result<DragArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Both endpoints are element IDs naming two different windows (w12 and 12 are one).
    bool spans_windows() const;
    // Presses at the start, moves along the path and releases at the end; gives
    // "dragged (x1, y1) -> (x2, y2)" or why not.
    base::Result<std::string> execute(const DesktopCall& call) &&;
};

// Arguments of move_mouse; keys that name no field are refused.
struct MoveMouseArgs {
    static constexpr std::string_view TOOL = "move_mouse";

    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> window;
    std::optional<double> wait;
    bool observe = true;

    static const record::Record<MoveMouseArgs>& record();
    static base::Result<MoveMouseArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Moves the pointer without clicking; gives "mouse @x,y" or why not.
    base::Result<std::string> execute(const DesktopCall& call) &&;
};

// One end of a drag or a pointer move: an element ID alone, or both coordinates.
base::Result<engine::macos::pointer::PointerTarget>
endpoint(const std::optional<std::string>& id, std::optional<double> x, std::optional<double> y);

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);
// This family's tools that a do step may run.
using StepArgs = StepList<ClickArgs, ScrollArgs, DragArgs, MoveMouseArgs>;

} // namespace pointer

} // namespace app::macos
