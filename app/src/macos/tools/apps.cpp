#include "app/macos/tools/apps.h"

#include "app/macos/pavonix.h"
#include "app/macos/tools.h"

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view OPEN =
    "Open a macOS app, file, folder or http(s) URL. With reveal=true select a local item in "
    "Finder; use show=false to skip the highlight.";
constexpr std::string_view ACTIVATE_WINDOW =
    "Bring a visible macOS window to the foreground. Pass its w<number> ID or a unique title or "
    "app substring.";
constexpr std::string_view MENU =
    "Select an item in the macOS application menu bar, for example View > Zoom > Actual Size. "
    "Names can be unique prefixes. A background window is activated first.";
constexpr std::string_view WAIT =
    "Wait for text to appear or disappear. Use ocr=true to match Vision OCR text, optionally "
    "restricted to region=\"l,t,r,b\" in the target window. Without text, wait for a map "
    "change. Pass since from screen to return a diff of that published view. Timeout is in "
    "seconds.";

} // namespace

using namespace record;

const Record<OpenArgs>& OpenArgs::record() {
    using A = OpenArgs;
    static const Record<A> rec{
        "OpenArgs",
        "macos::OpenArgs",
        true,
        {
            required_text("target", &A::target),
            opt_text("app", &A::app, "Optional application for a file, folder or web address."),
            flag("background", &A::background, false,
                 "Ask macOS to open without activating the target app."),
            opt_number("wait", &A::wait),
            flag("reveal", &A::reveal, false),
            flag("show", &A::show, true),
        }};
    return rec;
}

const Record<ActivateArgs>& ActivateArgs::record() {
    using A = ActivateArgs;
    static const Record<A> rec{"ActivateArgs",
                               "macos::ActivateArgs",
                               false,
                               {
                                   required_text("window", &A::window),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

const Record<MenuArgs>& MenuArgs::record() {
    using A = MenuArgs;
    static const Record<A> rec{"MenuArgs",
                               "macos::MenuArgs",
                               false,
                               {
                                   opt_text("window", &A::window),
                                   required_text("path", &A::path),
                                   opt_number("wait", &A::wait),
                               }};
    return rec;
}

const Record<WaitArgs>& WaitArgs::record() {
    using A = WaitArgs;
    static const Record<A> rec{
        "WaitArgs",
        "macos::WaitArgs",
        false,
        {
            opt_text("window", &A::window),
            opt_text("text", &A::text),
            flag("gone", &A::gone, false),
            opt_number("timeout", &A::timeout),
            opt_int("since", &A::since, U64),
            flag("ocr", &A::ocr, false, "Match text in screen pixels using Vision OCR."),
            opt_text("region", &A::region,
                     "Optional l,t,r,b region in screen points, clipped to the target window. "
                     "Requires ocr=true."),
        }};
    return rec;
}

mcp::Tool Pavonix::open_item_tool_attr() {
    return tool_entry<OpenArgs>("open", OPEN);
}
mcp::Tool Pavonix::activate_window_tool_attr() {
    return tool_entry<ActivateArgs>("activate_window", ACTIVATE_WINDOW);
}
mcp::Tool Pavonix::menu_tool_attr() {
    return tool_entry<MenuArgs>("menu", MENU);
}
mcp::Tool Pavonix::wait_tool_attr() {
    return tool_entry<WaitArgs>("wait", WAIT);
}

mcp::CallOutcome Pavonix::open_item(OpenArgs) {
    return not_available("open");
}
mcp::CallOutcome Pavonix::activate_window(ActivateArgs) {
    return not_available("activate_window");
}
mcp::CallOutcome Pavonix::menu(MenuArgs) {
    return not_available("menu");
}
mcp::CallOutcome Pavonix::wait(WaitArgs) {
    return not_available("wait");
}

void apps::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::open_item_tool_attr(), &Pavonix::open_item));
    router.add_route(route(Pavonix::activate_window_tool_attr(), &Pavonix::activate_window));
    router.add_route(route(Pavonix::menu_tool_attr(), &Pavonix::menu));
    router.add_route(route(Pavonix::wait_tool_attr(), &Pavonix::wait));
}

} // namespace app::macos
