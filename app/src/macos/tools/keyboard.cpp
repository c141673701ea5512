#include "app/macos/tools/keyboard.h"

#include "app/macos/pavonix.h"
#include "app/macos/tools.h"

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view TYPE_TEXT =
    "Type Unicode into an element ID, unique query or the focused field. clear=true replaces "
    "existing text, and enter=true submits it. Keyboard events can go to a named background "
    "window whose app still has keyboard focus on the intended field.";
constexpr std::string_view PRESS =
    "Send a key or shortcut such as enter, tab or cmd+a. Keys can go to a named background "
    "window if it remains its app's keyboard window. hold is in seconds.";

} // namespace

using namespace record;

const Record<TypeArgs>& TypeArgs::record() {
    using A = TypeArgs;
    static const Record<A> rec{"TypeArgs",
                               "macos::TypeArgs",
                               false,
                               {
                                   opt_text("target", &A::target),
                                   opt_text("query", &A::query),
                                   opt_number("wait", &A::wait),
                                   opt_text("window", &A::window),
                                   required_text("text", &A::text),
                                   flag("clear", &A::clear, false),
                                   flag("enter", &A::enter, false),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

const Record<PressArgs>& PressArgs::record() {
    using A = PressArgs;
    static const Record<A> rec{"PressArgs",
                               "macos::PressArgs",
                               false,
                               {
                                   opt_text("window", &A::window),
                                   required_text("keys", &A::keys),
                                   opt_int("repeat", &A::repeat, U32),
                                   opt_number("hold", &A::hold),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

mcp::Tool Pavonix::type_text_tool_attr() {
    return tool_entry<TypeArgs>("type_text", TYPE_TEXT);
}
mcp::Tool Pavonix::press_tool_attr() {
    return tool_entry<PressArgs>("press", PRESS);
}

mcp::CallOutcome Pavonix::type_text(TypeArgs) {
    return not_available("type_text");
}
mcp::CallOutcome Pavonix::press(PressArgs) {
    return not_available("press");
}

void keyboard::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::type_text_tool_attr(), &Pavonix::type_text));
    router.add_route(route(Pavonix::press_tool_attr(), &Pavonix::press));
}

} // namespace app::macos
