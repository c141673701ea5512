#include "app/macos/tools/apps.h"

#include "app/macos/flags.h"
#include "app/macos/parse.h"
#include "app/macos/pavonix.h"
#include "app/macos/pipeline.h"
#include "app/macos/tools.h"
#include "engine/macos/ax.h"
#include "engine/macos/refusals.h"
#include "engine/macos/windows.h"
#include "engine/macos/workflow.h"

#include <chrono>
#include <string>
#include <vector>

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

namespace em = engine::macos;

constexpr double MENU_WAIT_DEFAULT = 2;
constexpr double MENU_WAIT_MAX = 5;
constexpr std::size_t MENU_LEVELS_MAX = 12;
constexpr std::size_t MENU_CHILDREN_MAX = 32;
constexpr double WAIT_DEFAULT = WaitArgs::DEFAULT_TIMEOUT;
constexpr double WAIT_MAX = WaitArgs::MAX_TIMEOUT;
constexpr std::string_view OCR_WAIT_TEXT =
    "An OCR wait requires nonempty text and cannot use since";
constexpr std::string_view REGION_WITHOUT_OCR_TEXT = "region requires ocr=true for a text wait";
constexpr std::string_view AX_WAIT_PIXELS_ONLY_TEXT =
    "Enable element mapping in Pavonix before using Accessibility wait";
constexpr std::string_view MENU_PATH_TEXT =
    "Pass a menu path of 1 to 12 named levels, for example View > Zoom";
constexpr std::string_view MENU_TAKEOVER_TEXT =
    "Pavonix is configured to leave the current window in front. Focus the target window "
    "before using menu.";
constexpr std::string_view NO_MENU_BAR_TEXT = "The selected app exposes no Accessibility menu bar";

BodyResult one_text(std::string text) {
    return Blocks{mcp::TextContent{std::move(text)}};
}

std::optional<std::string_view> selector(const std::optional<std::string>& window) {
    return window ? std::optional<std::string_view>(*window) : std::nullopt;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view SPACE = " \t\n\r\f\v";
    auto first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// The levels of "View > Zoom", trimmed; refused when there are too many or one is empty.
base::Result<std::vector<std::string>> menu_levels(std::string_view path) {
    std::vector<std::string> levels;
    for (;;) {
        auto split = path.find('>');
        levels.emplace_back(trim(path.substr(0, split)));
        if (split == std::string_view::npos) break;
        path.remove_prefix(split + 1);
    }
    if (levels.size() > MENU_LEVELS_MAX) return base::err(MENU_PATH_TEXT);
    for (const std::string& level : levels)
        if (em::workflow::menu_name(level).empty()) return base::err(MENU_PATH_TEXT);
    return levels;
}

// Cancels the menus that a failed walk left open, the deepest first, while the app still has
// the focus; failures here are ignored.
void close_opened(const std::vector<em::ax::Element>& opened, platform::Pid pid) {
    if (!em::workflow::check_menu_focus(pid)) return;
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
        for (const auto& [index, child] : it->elements("AXChildren", 0, MENU_CHILDREN_MAX))
            if (child.string("AXRole") == "AXMenu") (void)child.perform("AXCancel");
}

} // namespace

base::Result<std::optional<base::Rect>> WaitArgs::ocr_region() const {
    if (!ocr) {
        if (region) return base::err(REGION_WITHOUT_OCR_TEXT);
        return std::nullopt;
    }
    if (!text || trim(*text).empty() || since) return base::err(OCR_WAIT_TEXT);
    std::optional<Region> area = TRY(parse_region(region));
    if (!area) return std::nullopt;
    return TRY(em::region(area->left, area->top, area->right, area->bottom));
}

base::Result<std::string> WaitArgs::execute(const Permit& permit) && {
    Duration limit = TRY(duration(timeout, WAIT_DEFAULT, WAIT_MAX));
    TRY(ocr_region());
    if (PIXELS_ONLY.load(std::memory_order_seq_cst)) return base::err(AX_WAIT_PIXELS_ONLY_TEXT);
    return em::workflow::wait(permit, window, text, gone,
                              std::chrono::duration_cast<base::Duration>(limit.chrono()));
}

base::Result<std::string> ActivateArgs::execute(const Permit& permit) && {
    TRY(em::require_accessibility());
    auto list = TRY(em::windows::windows());
    auto found = TRY(em::windows::select(list, std::string_view(window)));
    TRY(em::workflow::activate(permit, found));
    return "Activated " + found.label();
}

base::Result<std::string> MenuArgs::execute(const Permit& permit, bool takeover) && {
    Duration timeout = TRY(duration(wait, MENU_WAIT_DEFAULT, MENU_WAIT_MAX));
    TRY(em::require_accessibility());
    auto levels = TRY(menu_levels(path));
    auto list = TRY(em::windows::windows());
    auto found = TRY(em::windows::select(list, selector(window)));
    if (!takeover && !found.focused) return base::err(MENU_TAKEOVER_TEXT);
    TRY(em::workflow::activate(permit, found));
    auto menu_bar = em::ax::Element::app(found.pid).element("AXMenuBar");
    if (!menu_bar) return base::err(NO_MENU_BAR_TEXT);
    std::vector<em::ax::Element> opened;
    auto walked =
        em::workflow::walk_menu(levels, opened, *menu_bar, permit, found.pid,
                                std::chrono::duration_cast<base::Duration>(timeout.chrono()));
    if (!walked) close_opened(opened, found.pid);
    return walked;
}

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
mcp::CallOutcome Pavonix::activate_window(ActivateArgs args) {
    return run_tool(gate_of("activate_window"),
                    DesktopBody([args = std::move(args)](
                                    em::Desktop&, const Permit& permit) mutable -> BodyResult {
                        return one_text(TRY(std::move(args).execute(permit)));
                    }));
}
mcp::CallOutcome Pavonix::menu(MenuArgs args) {
    bool takeover = ALLOW_TAKEOVER.load(std::memory_order_acquire);
    return run_tool(gate_of("menu"), OperationBody([args = std::move(args), takeover](
                                                       const Permit& permit) mutable -> BodyResult {
                        return one_text(TRY(std::move(args).execute(permit, takeover)));
                    }));
}
mcp::CallOutcome Pavonix::wait(WaitArgs args) {
    // Text recognition and screen-revision waits are not in this build yet.
    if (args.ocr_mode() || args.revision_mode()) return not_available("wait");
    return run_tool(gate_of("wait"),
                    DesktopBody([args = std::move(args)](
                                    em::Desktop&, const Permit& permit) mutable -> BodyResult {
                        return one_text(TRY(std::move(args).execute(permit)));
                    }));
}

void apps::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::open_item_tool_attr(), &Pavonix::open_item));
    router.add_route(route(Pavonix::activate_window_tool_attr(), &Pavonix::activate_window));
    router.add_route(route(Pavonix::menu_tool_attr(), &Pavonix::menu));
    router.add_route(route(Pavonix::wait_tool_attr(), &Pavonix::wait));
}

} // namespace app::macos
