#include "engine/macos/windows.h"

#include "base/decimal.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/blocklist.h"
#include "engine/macos/main_thread.h"
#include "platform/appkit.h"
#include "platform/backend.h"
#include "platform/system.h"
#include "platform/value.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <array>
#include <chrono>
#include <fmt/format.h>
#include <limits>

namespace engine::macos::windows {

ChromiumRequests CHROMIUM_AX_REQUESTS;

namespace {

using namespace std::chrono_literals;
using platform::Value;
namespace key = platform::window_key;

constexpr std::string_view NO_WINDOW_LIST = "Cannot enumerate windows in this macOS session";
// How long one accessibility request keeps a Chromium-family app's tree switched on.
constexpr base::Duration CHROMIUM_REQUEST_INTERVAL = 8s;
constexpr std::size_t MAX_AX_WINDOWS = 256;

constexpr std::array<std::string_view, 16> CHROMIUM_OWNERS = {
    "Arc",
    "Code",
    "Slack",
    "Cursor",
    "Claude",
    "Discord",
    "Chromium",
    "Electron",
    "Windsurf",
    "OpenCode",
    "Google Chrome",
    "Brave Browser",
    "OpenCode Beta",
    "Microsoft Edge",
    "OpenCode Desktop",
    "Visual Studio Code",
};
// Separators between a title and the app's name, in the order they are tried.
constexpr std::array<std::string_view, 3> SEPARATORS = {" - ", " \u2014 ", " \u2013 "};
constexpr std::string_view ELLIPSIS = "\u2026";

std::optional<std::int64_t> integer(const Value& entry, std::string_view name) {
    const Value* v = entry.find(name);
    return v ? v->as_int64() : std::nullopt;
}

std::string text(const Value& entry, std::string_view name) {
    const Value* v = entry.find(name);
    if (!v) return {};
    return v->as_string().value_or("");
}

std::optional<base::Rect> entry_bounds(const Value& entry) {
    const Value* v = entry.find(key::bounds);
    if (!v) return std::nullopt;
    auto r = platform::rect_from_dictionary(*v);
    if (!r || !(r->width >= 1) || !(r->height >= 1)) return std::nullopt;
    return r;
}

// A window drawn fully transparent: it shows nothing of its own.
bool invisible(const Value& entry) {
    const Value* alpha = entry.find(key::alpha);
    if (!alpha) return false;
    auto a = alpha->as_double();
    return a && *a <= 0;
}

std::optional<std::vector<Value>> on_screen_list() {
    return platform::backend().window_server().window_list(
        platform::window_list::on_screen_only | platform::window_list::exclude_desktop_elements);
}

// `a` equals `b`, or `a` is `b` shortened in the middle with an ellipsis.
bool elided_match(std::string_view a, std::string_view b) {
    if (a == b) return true;
    std::size_t at = a.find(ELLIPSIS);
    if (at == std::string_view::npos) return false;
    std::string_view prefix = a.substr(0, at), suffix = a.substr(at + ELLIPSIS.size());
    return !prefix.empty() && !suffix.empty() && b.size() > prefix.size() + suffix.size() &&
           b.starts_with(prefix) && b.ends_with(suffix);
}

// A window number: one optional "+", then decimal digits only, fitting 32 bits.
std::optional<platform::WindowNumber> window_number(std::string_view text) {
    return base::unsigned_decimal<platform::WindowNumber>(text);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Window

bool Window::allowed() const {
    if (blocklist::name_blocked({owner})) return false;
    auto bundle = bundle_identifier();
    return !bundle || !blocklist::name_blocked({*bundle});
}

std::optional<std::string> Window::bundle_identifier() const {
    auto app = platform::backend().workspace().running_application(pid);
    if (!app) return std::nullopt;
    return app->bundle_identifier();
}

std::string Window::label() const {
    return fmt::format("w{} {} {} {}", number, base::debug(title), owner, format_bounds(bounds));
}

bool Window::matches_ax(const ax::Element& element) const {
    if (element.pid() != pid) return false;
    auto frame = element.bounds();
    return frame && windows::same_bounds(*frame, bounds) &&
           title_matches(title, element.string("AXTitle"), owner);
}

base::Result<ax::Element> Window::element() const {
    ax::Element app = ax::Element::app(pid);
    if (uses_chromium()) request_chromium_accessibility(app);
    std::optional<ax::Element> found;
    for (auto& [index, candidate] : app.elements("AXWindows", 0, MAX_AX_WINDOWS)) {
        auto frame = candidate.bounds();
        if (!frame || !windows::same_bounds(*frame, bounds)) continue;
        if (!title_matches(title, candidate.string("AXTitle"), owner)) continue;
        if (found)
            return base::errf(
                "Accessibility cannot distinguish window w{} from an overlapping window", number);
        found = std::move(candidate);
    }
    if (!found) return base::errf("Accessibility window w{} is unavailable", number);
    return std::move(*found);
}

bool Window::uses_chromium() const {
    for (std::string_view name : CHROMIUM_OWNERS)
        if (owner == name) return true;
    return false;
}

void Window::request_chromium_accessibility(const ax::Element& app) const {
    {
        base::Instant now = base::now();
        std::lock_guard lock(CHROMIUM_AX_REQUESTS.mutex);
        std::erase_if(CHROMIUM_AX_REQUESTS.at, [&](const auto& entry) {
            return now - entry.second >= CHROMIUM_REQUEST_INTERVAL;
        });
        if (CHROMIUM_AX_REQUESTS.at.contains(pid)) return;
        CHROMIUM_AX_REQUESTS.at[pid] = now;
    }
    // Apps that do not know these attributes refuse them; that is fine.
    base::ignore_error(app.set("AXManualAccessibility", Value::boolean(true)));
    base::ignore_error(app.set("AXEnhancedUserInterface", Value::boolean(true)));
}

// ---------------------------------------------------------------------------------------
// Listing and selecting

namespace {

// The on-screen windows, front to back: of the applications' layer only, or every one of every
// layer that shows something.
base::Result<std::vector<Window>> listed(bool every_layer) {
    auto list = on_screen_list();
    if (!list) return base::err(NO_WINDOW_LIST);
    std::vector<Window> out;
    for (const Value& entry : *list) {
        if (every_layer && invisible(entry)) continue;
        auto layer = integer(entry, key::layer);
        auto number = integer(entry, key::number);
        auto pid = integer(entry, key::owner_pid);
        auto bounds = entry_bounds(entry);
        if ((!every_layer && layer != 0) || !number || *number < 0 ||
            *number > std::numeric_limits<platform::WindowNumber>::max() || !pid ||
            *pid < std::numeric_limits<platform::Pid>::min() ||
            *pid > std::numeric_limits<platform::Pid>::max() || !bounds)
            continue;
        Window w;
        w.owner = text(entry, key::owner_name);
        w.title = text(entry, key::name);
        w.bounds = *bounds;
        w.number = static_cast<platform::WindowNumber>(*number);
        w.pid = static_cast<platform::Pid>(*pid);
        out.push_back(std::move(w));
    }
    return out;
}

} // namespace

base::Result<std::vector<Window>> snapshot() {
    return listed(false);
}

base::Result<std::vector<Window>> stack() {
    return listed(true);
}

base::Result<std::vector<Window>> windows() {
    std::vector<Window> list = TRY(snapshot());
    std::erase_if(list, [](const Window& w) { return !w.allowed(); });

    auto front = front_window();
    if (!front) return list;
    auto pid = front->pid();
    auto frame = front->bounds();
    if (!pid || !frame) return list;
    std::string ax_title = front->string("AXTitle");
    for (Window& w : list) {
        if (w.pid != *pid || !windows::same_bounds(w.bounds, *frame) ||
            !title_matches(w.title, ax_title, w.owner))
            continue;
        w.focused = true;
        w.title = ax_title;
        break;
    }
    return list;
}

base::Result<Window> select(const std::vector<Window>& list,
                            std::optional<std::string_view> selector) {
    if (!selector) {
        for (const Window& w : list)
            if (w.focused) return w;
        return base::err("No accessible foreground window. Pass window=w<number> from windows");
    }

    std::string_view written = *selector;
    std::string_view rest = written;
    if (rest.starts_with('w')) rest.remove_prefix(1);
    std::optional<platform::WindowNumber> number = window_number(rest);
    std::string name = number ? std::string() : base::lower(written);
    auto matches = [&](const Window& w) {
        if (number) return w.number == *number;
        if (name.empty()) return false;
        return base::lower(w.title).find(name) != std::string::npos ||
               base::lower(w.owner).find(name) != std::string::npos;
    };

    const Window* candidate = nullptr;
    for (const Window& w : list) {
        if (!matches(w)) continue;
        if (candidate)
            return base::errf("Window {} is ambiguous. Use its w<number> ID", base::debug(written));
        candidate = &w;
    }
    if (!candidate) return base::errf("Visible window {} was not found", base::debug(written));
    return *candidate;
}

std::optional<ax::Element> front_window() {
    auto app = platform::backend().workspace().frontmost_application();
    if (!app) return std::nullopt;
    ax::Element element = ax::Element::app(app->pid());
    if (auto focused = element.element("AXFocusedWindow")) return focused;
    return element.element("AXMainWindow");
}

bool foreground_blocked() {
    auto app = platform::backend().workspace().frontmost_application();
    if (!app) return false;
    return blocklist::name_blocked(
        {app->localized_name().value_or(""), app->bundle_identifier().value_or("")});
}

// ---------------------------------------------------------------------------------------
// Bounds and titles

std::string format_bounds(const base::Rect& r) {
    return fmt::format("[{},{},{},{}]", base::whole(r.left()), base::whole(r.top()),
                       base::whole(r.right()), base::whole(r.bottom()));
}

bool same_bounds(const base::Rect& a, const base::Rect& b) {
    return base::same_bounds(a, b, 2.0);
}

bool title_matches(std::string_view window_title, std::string_view ax_title,
                   std::string_view owner) {
    if (window_title.empty()) return true;
    if (elided_match(window_title, ax_title)) return true;
    if (ax_title.empty() || owner.empty()) return false;
    for (std::string_view separator : SEPARATORS) {
        if (std::size_t at = window_title.rfind(separator); at != std::string_view::npos) {
            if (window_title.substr(at + separator.size()) == owner &&
                elided_match(window_title.substr(0, at), ax_title))
                return true;
        }
        if (std::size_t at = ax_title.rfind(separator); at != std::string_view::npos) {
            if (ax_title.substr(at + separator.size()) == owner &&
                elided_match(window_title, ax_title.substr(0, at)))
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Cover test

bool ignores_mouse_events(platform::WindowNumber number) {
    bool ignores = false;
    main_thread::run_sync([&] {
        ignores = platform::backend().appkit().window_ignores_mouse_events(number).value_or(false);
    });
    return ignores;
}

namespace {

// The Dock's full-display overlay on layer 20 takes no clicks for what lies under it.
bool dock_overlay(const Value& entry, const base::Rect& bounds) {
    if (integer(entry, key::layer) != 20) return false;
    auto pid = integer(entry, key::owner_pid);
    if (!pid || *pid < std::numeric_limits<platform::Pid>::min() ||
        *pid > std::numeric_limits<platform::Pid>::max())
        return false;
    platform::Backend& mac = platform::backend();
    auto app = mac.workspace().running_application(static_cast<platform::Pid>(*pid));
    if (!app || app->bundle_identifier() != "com.apple.dock") return false;
    auto displays = mac.window_server().active_displays();
    if (!displays) return false;
    for (platform::DisplayId d : *displays)
        if (windows::same_bounds(bounds, mac.window_server().display_bounds(d))) return true;
    return false;
}

// One of this program's own windows that lets clicks through.
bool own_click_through(const Value& entry) {
    if (integer(entry, key::owner_pid) != platform::backend().system().process_id()) return false;
    auto number = integer(entry, key::number);
    if (!number || *number < 0 || *number > std::numeric_limits<platform::WindowNumber>::max())
        return false;
    return ignores_mouse_events(static_cast<platform::WindowNumber>(*number));
}

} // namespace

base::Result<bool> window_uncovered_at(const Window& window, base::Point point) {
    auto list = on_screen_list();
    if (!list) return base::err(NO_WINDOW_LIST);
    for (const Value& entry : *list) {
        auto bounds = entry_bounds(entry);
        if (!bounds || !bounds->contains(point)) continue;
        if (invisible(entry)) continue;
        if (dock_overlay(entry, *bounds) || own_click_through(entry)) continue;
        return integer(entry, key::number) == static_cast<std::int64_t>(window.number) &&
               integer(entry, key::owner_pid) == static_cast<std::int64_t>(window.pid) &&
               windows::same_bounds(*bounds, window.bounds);
    }
    return false;
}

} // namespace engine::macos::windows
