#include "app/macos/tools/apps.h"

#include "app/macos/core/feedback.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/tools/launch.h"
#include "app/macos/tools/observation.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/ax.h"
#include "engine/macos/desktop.h"
#include "engine/macos/ocr.h"
#include "engine/macos/ocr_needle.h"
#include "engine/macos/refusals.h"
#include "engine/macos/windows.h"
#include "engine/macos/workflow.h"
#include "platform/autorelease.h"
#include "platform/backend.h"
#include "platform/workspace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fmt/format.h>
#include <set>
#include <string>
#include <system_error>
#include <utility>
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
constexpr double OPEN_WAIT_DEFAULT = 10;
constexpr double OPEN_WAIT_MAX = 60;
constexpr auto COMPLETION_SLICE = std::chrono::milliseconds(50);
constexpr auto WINDOW_SLICE = std::chrono::milliseconds(90);
constexpr auto REVEAL_OUTLINE_MAX = std::chrono::seconds(2);
constexpr double WAIT_DEFAULT = WaitArgs::DEFAULT_TIMEOUT;
constexpr double WAIT_MAX = WaitArgs::MAX_TIMEOUT;
constexpr std::string_view OCR_WAIT_TEXT =
    "An OCR wait requires nonempty text and cannot use since";
constexpr std::string_view REGION_WITHOUT_OCR_TEXT = "region requires ocr=true for a text wait";
constexpr std::string_view REVISION_EXPIRED_TEXT =
    "The requested screen revision expired. Call screen again";
constexpr std::string_view REVISION_WINDOW_TEXT =
    "Use a screen revision recorded with the same window";
constexpr auto OCR_POLL = std::chrono::milliseconds(90);
constexpr auto REVISION_POLL = std::chrono::milliseconds(150);
constexpr std::string_view AX_WAIT_PIXELS_ONLY_TEXT =
    "Enable element mapping in Pavonix before using Accessibility wait";
constexpr std::string_view MENU_PATH_TEXT =
    "Pass a menu path of 1 to 12 named levels, for example View > Zoom";
constexpr std::string_view MENU_TAKEOVER_TEXT =
    "Pavonix is configured to leave the current window in front. Focus the target window "
    "before using menu.";
constexpr std::string_view NO_MENU_BAR_TEXT = "The selected app exposes no Accessibility menu bar";

constexpr std::string_view REVEAL_ALONE_TEXT =
    "Reveal uses Finder in the foreground; omit app and background";
constexpr std::string_view REVEAL_TARGET_TEXT =
    "Pass an existing file or folder path to reveal it in Finder";
constexpr std::string_view OPEN_TARGET_TEXT = "Pass an app, file, folder or http(s) URL";
constexpr std::string_view INVALID_URL_TEXT = "Invalid URL";
constexpr std::string_view WEB_SCHEME_TEXT = "Use an http(s) address or pass a local file path";
constexpr std::string_view APP_WITH_APP_TEXT =
    "Use app only when opening a file, folder or web address";
constexpr std::string_view NO_DEFAULT_APP_TEXT = "macOS found no app to open this item";
constexpr std::string_view FINDER_BUNDLE_ID = "com.apple.finder";

// The levels of "View > Zoom", trimmed; refused when there are too many or one is empty.
base::Result<std::vector<std::string>> menu_levels(std::string_view path) {
    std::vector<std::string> levels;
    for (;;) {
        auto split = path.find('>');
        levels.emplace_back(base::trim_ascii(path.substr(0, split)));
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
            if (child.string("AXRole") == "AXMenu") base::ignore_error(child.perform("AXCancel"));
}

base::Duration to_duration(Duration d) {
    return std::chrono::duration_cast<base::Duration>(d.chrono());
}

bool contains_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// What a URL string reports of itself: nothing when it is no URL at all (characters a URL may
// not hold), else its scheme (empty when it has none) and its host (empty when it has none).
struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> url_parts(std::string_view text) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    constexpr std::string_view ALLOWED = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return std::nullopt;
            i += 2;
        } else if (c >= 0x80 ||
                   !(std::isalnum(c) || ALLOWED.find(char(c)) != std::string_view::npos)) {
            return std::nullopt;
        }
    }
    UrlParts parts;
    auto colon = text.find(':');
    std::string_view scheme =
        colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
    bool is_scheme =
        !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!is_scheme) return parts;
    parts.scheme = scheme;
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return parts;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        authority = close == std::string_view::npos ? authority : authority.substr(1, close - 1);
    } else if (auto port = authority.rfind(':'); port != std::string_view::npos) {
        authority = authority.substr(0, port);
    }
    parts.host = authority;
    return parts;
}

std::string quoted_target(std::string_view target) {
    return base::debug(target);
}

// A local item that is not there, or cannot be reached.
std::unexpected<std::string> cannot_find(std::string_view target, const std::error_code& ec) {
    return base::errf("Cannot find {}: {}", quoted_target(target), ec.message());
}

// What an open names once resolved: an app bundle, or an item URL.
struct Resolved {
    std::string item; // the item's URL; empty for an app
    std::optional<std::filesystem::path> app;
};

base::Result<Resolved> resolve_target(platform::Workspace& workspace, std::string_view target) {
    if (target.empty() || contains_nul(target)) return base::err(OPEN_TARGET_TEXT);
    if (target.find("://") != std::string_view::npos) {
        auto parts = url_parts(target);
        if (!parts) return base::err(INVALID_URL_TEXT);
        if ((parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
            return base::err(WEB_SCHEME_TEXT);
        return Resolved{std::string(target), std::nullopt};
    }
    std::filesystem::path expanded = TRY(launch::expand_path(target));
    std::error_code ec;
    bool exists = std::filesystem::exists(expanded, ec);
    if (exists || target.starts_with('/') || target.find('/') != std::string_view::npos ||
        target == "~") {
        std::filesystem::path canonical = std::filesystem::canonical(expanded, ec);
        if (ec) return cannot_find(target, ec);
        std::string extension = canonical.extension().string();
        bool app = std::filesystem::is_directory(canonical, ec) && base::lower(extension) == ".app";
        if (app) return Resolved{{}, canonical};
        return Resolved{launch::file_url(canonical), std::nullopt};
    }
    return Resolved{{}, TRY(launch::resolve_app(workspace, target))};
}

base::Result<Opened> reveal(const OpenArgs& args, std::string_view target, base::Duration wait,
                            const Permit& permit, const feedback::Feedback& feedback) {
    if (args.background || args.app) return base::err(REVEAL_ALONE_TEXT);
    if (target.empty() || target.find("://") != std::string_view::npos || contains_nul(target))
        return base::err(REVEAL_TARGET_TEXT);
    std::filesystem::path expanded = TRY(launch::expand_path(target));
    std::error_code ec;
    // A dangling symbolic link is still an item to show.
    auto status = std::filesystem::symlink_status(expanded, ec);
    if (!ec && status.type() == std::filesystem::file_type::not_found)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return cannot_find(target, ec);
    std::filesystem::path absolute = std::filesystem::absolute(expanded, ec);
    if (ec) return base::err(ec.message());
    auto& workspace = platform::backend().workspace();
    std::filesystem::path finder = TRY(launch::resolve_app(workspace, FINDER_BUNDLE_ID));
    TRY(launch::check_application(workspace, finder));
    std::string url = launch::file_url(absolute);
    TRY(permit.check());
    workspace.activate_file_viewer_selecting({url});
    Opened opened{fmt::format("Reveal requested in Finder for {}", quoted_target(target)),
                  Launch::requested};
    if (!args.show || wait == base::Duration::zero()) return opened;
    // The name as the agent wrote it, not as the path resolved.
    std::string_view name = target;
    while (name.size() > 1 && name.ends_with('/'))
        name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name.empty() || name == "/" || name == "." || name == ".." || !base::valid_utf8(name))
        return opened;
    auto row = em::workflow::finder_selection(permit, name,
                                              std::min<base::Duration>(wait, REVEAL_OUTLINE_MAX));
    // The outline only shows the agent where the item is: the reveal was made whether or not
    // the window could draw it.
    if (row) base::ignore_error(feedback.frame(*row, name));
    return opened;
}

} // namespace

base::Result<Opened> OpenArgs::execute(const ToolCall& call) && {
    base::Instant started = base::now();
    base::Duration limit = to_duration(TRY(duration(wait, OPEN_WAIT_DEFAULT, OPEN_WAIT_MAX)));
    std::string_view trimmed = base::trim(target);
    if (reveal) return macos::reveal(*this, trimmed, limit, call.permit, call.feedback);
    auto& workspace = platform::backend().workspace();
    Resolved resolved = TRY(resolve_target(workspace, trimmed));
    std::filesystem::path handler;
    if (resolved.app) {
        if (app) return base::err(APP_WITH_APP_TEXT);
        handler = *resolved.app;
    } else if (app) {
        handler = TRY(launch::resolve_app(workspace, *app));
    } else {
        auto found = workspace.application_to_open_url(resolved.item);
        if (!found) return base::err(NO_DEFAULT_APP_TEXT);
        handler = *found;
    }
    TRY(launch::check_application(workspace, handler));
    std::set<platform::WindowNumber> before;
    for (const auto& w : TRY(em::windows::windows()))
        before.insert(w.number);
    platform::OpenConfiguration config;
    config.activates = !background;
    launch::OpenChannel channel;
    TRY(call.permit.check());
    if (resolved.app)
        workspace.open_application(handler, config, channel.completion());
    else
        workspace.open_urls({resolved.item}, handler, config, channel.completion());
    std::string quoted = quoted_target(trimmed);
    if (limit == base::Duration::zero())
        return Opened{fmt::format("Open requested for {}", quoted), Launch::requested};

    base::Instant deadline = started + limit;
    platform::Pid pid = 0;
    for (;;) {
        TRY(call.permit.check());
        if (auto message = channel.take()) {
            if (auto* error = std::get_if<std::string>(&*message))
                return base::err(fmt::format("Cannot open {}: {}", quoted, *error));
            pid = std::get<platform::Pid>(*message);
            break;
        }
        base::Instant now = base::now();
        if (now >= deadline || channel.abandoned())
            return Opened{fmt::format("Open requested for {}; macOS did not confirm within the "
                                      "timeout",
                                      quoted),
                          Launch::unconfirmed};
        call.permit.hold(std::min<base::Duration>(COMPLETION_SLICE, deadline - now));
    }

    for (;;) {
        TRY(call.permit.check());
        auto mine = launch::windows_of_pid(TRY(em::windows::windows()), pid);
        std::optional<em::windows::Window> chosen = launch::first_new_window(mine, before);
        if (!chosen) {
            auto focused =
                std::find_if(mine.begin(), mine.end(), [](const auto& w) { return w.focused; });
            if (focused != mine.end())
                chosen = *focused;
            else if (mine.size() == 1)
                chosen = mine.front();
        }
        if (chosen)
            return Opened{fmt::format("Opened {}\n{}", quoted, chosen->label()), Launch::confirmed};
        base::Instant now = base::now();
        if (now >= deadline)
            return Opened{fmt::format("Opened {}; no unique visible window appeared. Use windows "
                                      "to list windows.",
                                      quoted),
                          Launch::confirmed};
        call.permit.hold(std::min<base::Duration>(WINDOW_SLICE, deadline - now));
    }
}

base::Result<std::optional<base::Rect>> WaitArgs::ocr_region() const {
    if (ocr) {
        if (!text || base::trim(*text).empty() || since) return base::err(OCR_WAIT_TEXT);
        auto numbers = TRY(parse_region(region));
        if (!numbers) return std::nullopt;
        return TRY(em::region(numbers->left, numbers->top, numbers->right, numbers->bottom));
    }
    if (region) return base::err(REGION_WITHOUT_OCR_TEXT);
    return std::nullopt;
}

base::Result<std::string> WaitArgs::execute(const DesktopCall& call) && {
    base::Duration limit = to_duration(TRY(duration(timeout, WAIT_DEFAULT, WAIT_MAX)));
    std::optional<base::Rect> area = TRY(ocr_region());
    if (ocr) return wait_ocr(*text, area, limit, call.permit);
    if (text || !since || gone) {
        if (pixels_only()) return base::err(AX_WAIT_PIXELS_ONLY_TEXT);
        return em::workflow::wait(call.permit, window, text, gone, limit);
    }
    return wait_revision(call.desktop, *since, limit, call.permit);
}

base::Result<std::string> WaitArgs::wait_ocr(std::string_view wanted,
                                             const std::optional<base::Rect>& area,
                                             base::Duration limit, const Permit& permit) const {
    const em::ocr::Needle needle = TRY(em::ocr::Needle::of(wanted));
    TRY(permit.check());
    auto list = TRY(em::windows::windows());
    auto found = TRY(em::windows::select(list, selector(window)));
    base::Instant deadline = base::now() + limit;
    TRY(permit.check());
    for (;;) {
        base::Instant started = base::now();
        bool matched = false;
        {
            platform::AutoreleasePool pool;
            auto lines = TRY(em::ocr::read(found, area.value_or(found.bounds)));
            matched = std::any_of(lines.begin(), lines.end(),
                                  [&](const em::ocr::Line& line) { return needle.in(line.text); });
        }
        TRY(permit.check());
        if (matched && !gone)
            return fmt::format("Found {} with OCR in w{}", base::debug(wanted), found.number);
        if (!matched && gone)
            return fmt::format("{} is no longer present according to OCR in w{}",
                               base::debug(wanted), found.number);
        base::Instant now = base::now();
        if (now >= deadline)
            return fmt::format("TIMEOUT: OCR condition did not occur in w{} within {:.2f} s",
                               found.number, std::chrono::duration<double>(limit).count());
        base::Instant next = std::min(started + OCR_POLL, deadline);
        if (next > now) permit.hold(next - now);
        TRY(permit.check());
    }
}

base::Result<std::string> WaitArgs::wait_revision(em::Desktop& desktop, std::uint64_t revision,
                                                  base::Duration limit,
                                                  const Permit& permit) const {
    const auto& entries = std::as_const(desktop).history().entries;
    auto kept = std::find_if(entries.begin(), entries.end(),
                             [&](const auto& entry) { return entry.first == revision; });
    if (kept == entries.end()) return base::err(REVISION_EXPIRED_TEXT);
    em::snapshot::Map before = kept->second;
    const em::snapshot::View& view = before.view;
    em::ScanOptions options;
    if (window) {
        auto list = TRY(em::windows::windows());
        auto found = TRY(em::windows::select(list, selector(window)));
        if (view.window != found.number) return base::err(REVISION_WINDOW_TEXT);
        options.window = fmt::format("w{}", found.number);
    } else if (view.window) {
        options.window = fmt::format("w{}", *view.window);
    }
    if (view.region) {
        const auto& [left, top, right, bottom] = *view.region;
        if (auto rect = em::region(left, top, right, bottom)) options.region = *rect;
    }
    options.query = view.query;
    options.limit = view.limit;
    options.interactive = view.interactive;
    options.all = view.all;
    options.pixels_only = view.pixels_only;
    options.ocr = view.ocr;
    options.icons = view.icons;
    base::Instant deadline = base::now() + limit;
    TRY(permit.check());
    for (;;) {
        em::snapshot::Map map = TRY(desktop.scan(options));
        if (!map.changes(before).empty()) return desktop.history().render(std::move(map), revision);
        base::Instant now = base::now();
        if (now >= deadline) return fmt::format("TIMEOUT: no changes since seq {}", revision);
        permit.hold(std::min<base::Duration>(REVISION_POLL, deadline - now));
        TRY(permit.check());
    }
}

base::Result<std::string> ActivateArgs::execute(const ToolCall& call) && {
    TRY(em::require_accessibility());
    auto list = TRY(em::windows::windows());
    auto found = TRY(em::windows::select(list, std::string_view(window)));
    TRY(em::workflow::activate(call.permit, found));
    return "Activated " + found.label();
}

base::Result<std::string> MenuArgs::execute(const ToolCall& call) && {
    Duration timeout = TRY(duration(wait, MENU_WAIT_DEFAULT, MENU_WAIT_MAX));
    TRY(em::require_accessibility());
    auto levels = TRY(menu_levels(path));
    auto list = TRY(em::windows::windows());
    auto found = TRY(em::windows::select(list, selector(window)));
    if (!call.takeover && !found.focused) return base::err(MENU_TAKEOVER_TEXT);
    TRY(em::workflow::activate(call.permit, found));
    auto menu_bar = em::ax::Element::app(found.pid).element("AXMenuBar");
    if (!menu_bar) return base::err(NO_MENU_BAR_TEXT);
    std::vector<em::ax::Element> opened;
    auto walked =
        em::workflow::walk_menu(levels, opened, *menu_bar, call.permit, found.pid,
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

mcp::CallOutcome Pavonix::open_item(OpenArgs args) {
    return run_tool(gate_of("open"),
                    CallBody([args = std::move(args)](const ToolCall& call) mutable -> BodyResult {
                        return one_text(TRY(std::move(args).execute(call)).text);
                    }));
}
mcp::CallOutcome Pavonix::activate_window(ActivateArgs args) {
    return run_tool(
        gate_of("activate_window"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            auto observation = Observation::with_icon_scan(
                call.desktop, args.observe, std::string_view(args.window), false, true);
            std::string text = TRY(std::move(args).execute(call));
            return one_text(std::move(observation)
                                .finish_with(std::move(text), call.desktop, call.permit, false));
        }));
}
mcp::CallOutcome Pavonix::menu(MenuArgs args) {
    return run_tool(gate_of("menu"),
                    CallBody([args = std::move(args)](const ToolCall& call) mutable -> BodyResult {
                        return one_text(TRY(std::move(args).execute(call)));
                    }));
}
mcp::CallOutcome Pavonix::wait(WaitArgs args) {
    return run_tool(
        gate_of("wait"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            return one_text(TRY(std::move(args).execute(call)));
        }));
}

void apps::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::open_item_tool_attr(), &Pavonix::open_item));
    router.add_route(route(Pavonix::activate_window_tool_attr(), &Pavonix::activate_window));
    router.add_route(route(Pavonix::menu_tool_attr(), &Pavonix::menu));
    router.add_route(route(Pavonix::wait_tool_attr(), &Pavonix::wait));
}

} // namespace app::macos
