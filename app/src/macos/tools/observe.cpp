#include "app/macos/tools/observe.h"

#include "app/macos/pavonix.h"
#include "app/macos/tools.h"

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view WINDOWS =
    "List visible macOS application windows in front-to-back order. Use the w<number> ID to "
    "address a window.";
constexpr std::string_view SCREEN =
    "Read a macOS Accessibility map with IDs, screen coordinates and a [seq N] header. Pass "
    "since=N with the same view for additions (+), removals (-) and changes (~). Vision OCR "
    "reads pixels when Accessibility has no matching text, or with ocr=true. Use icons=true to "
    "detect pixel icons suitable for label_icons.";
constexpr std::string_view READ_TEXT =
    "Read text from an element ID, window, or screen region. Falls back to Apple Vision OCR "
    "when Accessibility has no text. Use ocr=true to read pixels directly.";
constexpr std::string_view SCREENSHOT =
    "Capture visible screen pixels as JPEG. Pass window, target or l,t,r,b region in screen "
    "points to crop. With annotate=true draw published IDs from screen on controls and icons.";
constexpr std::string_view STATUS =
    "Read macOS Pavonix state as JSON, including permissions, on-demand capture, last map "
    "timing, OCR and activity. threads=true also samples CPU by thread over about one second. "
    "Available while paused.";

} // namespace

using namespace record;

const Record<ScreenArgs>& ScreenArgs::record() {
    using A = ScreenArgs;
    static const Record<A> rec{
        "ScreenArgs",
        "macos::ScreenArgs",
        false,
        {
            opt_int("since", &A::since, U64,
                    "Sequence number returned by a previous screen call with the same view."),
            opt_text("window", &A::window, "Window ID or a unique title or app substring."),
            opt_text("scope", &A::scope,
                     "Scan the foreground window (active) or all visible windows (all)."),
            opt_text("filter", &A::filter,
                     "Include all named elements or only interactive elements."),
            opt_text("query", &A::query),
            opt_text("region", &A::region, "l,t,r,b in global macOS screen points."),
            opt_int("limit", &A::limit, USIZE),
            opt_flag("ocr", &A::ocr,
                     "Use Vision even when text is available through Accessibility. false "
                     "disables OCR."),
            opt_flag("icons", &A::icons,
                     "Include detected pixel icons with IDs usable by label_icons. Defaults on "
                     "in screenshots-only mode."),
        }};
    return rec;
}

const Record<TargetArgs>& TargetArgs::record() {
    using A = TargetArgs;
    static const Record<A> rec{
        "TargetArgs",
        "macos::TargetArgs",
        false,
        {
            opt_text("target", &A::target),
            opt_text("window", &A::window),
            opt_text("region", &A::region),
            opt_flag("ocr", &A::ocr,
                     "true reads visible pixels with Vision. false reads only Accessibility "
                     "text."),
            flag("full", &A::full, false),
        }};
    return rec;
}

const Record<ScreenshotArgs>& ScreenshotArgs::record() {
    using A = ScreenshotArgs;
    static const Record<A> rec{"ScreenshotArgs",
                               "macos::ScreenshotArgs",
                               false,
                               {
                                   opt_text("target", &A::target),
                                   opt_text("window", &A::window),
                                   opt_text("region", &A::region),
                                   opt_int("max_side", &A::max_side, U32),
                                   opt_int("quality", &A::quality, U8),
                                   flag("annotate", &A::annotate, false),
                               }};
    return rec;
}

const Record<StatusArgs>& StatusArgs::record() {
    using A = StatusArgs;
    static const Record<A> rec{
        "StatusArgs",
        "macos::StatusArgs",
        false,
        {flag("threads", &A::threads, false, "Sample Pavonix's per-thread CPU for one second.")}};
    return rec;
}

mcp::Tool Pavonix::windows_tool_attr() {
    return tool_entry("windows", WINDOWS);
}
mcp::Tool Pavonix::screen_tool_attr() {
    return tool_entry<ScreenArgs>("screen", SCREEN);
}
mcp::Tool Pavonix::read_text_tool_attr() {
    return tool_entry<TargetArgs>("read_text", READ_TEXT);
}
mcp::Tool Pavonix::screenshot_tool_attr() {
    return tool_entry<ScreenshotArgs>("screenshot", SCREENSHOT);
}
mcp::Tool Pavonix::status_tool_attr() {
    return tool_entry<StatusArgs>("status", STATUS);
}

mcp::CallOutcome Pavonix::windows() {
    return not_available("windows");
}
mcp::CallOutcome Pavonix::screen(ScreenArgs) {
    return not_available("screen");
}
mcp::CallOutcome Pavonix::read_text(TargetArgs) {
    return not_available("read_text");
}
mcp::CallOutcome Pavonix::screenshot(ScreenshotArgs) {
    return not_available("screenshot");
}
mcp::CallOutcome Pavonix::status(StatusArgs) {
    return not_available("status");
}

void observe::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::windows_tool_attr(), &Pavonix::windows));
    router.add_route(route(Pavonix::screen_tool_attr(), &Pavonix::screen));
    router.add_route(route(Pavonix::read_text_tool_attr(), &Pavonix::read_text));
    router.add_route(route(Pavonix::screenshot_tool_attr(), &Pavonix::screenshot));
    router.add_route(route(Pavonix::status_tool_attr(), &Pavonix::status));
}

} // namespace app::macos
