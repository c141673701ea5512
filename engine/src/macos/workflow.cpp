/*
 * Carries out desktop actions that take several steps: bringing a window forward, clicking in it
 * and giving the focus back, pressing a path of menu items, waiting for text or a change in a
 * window, and finding a selected Finder row. Requests to macOS are not taken as done; the code
 * polls the state they should lead to until a deadline. The permit is asked again between steps,
 * so a stop takes hold in the middle of an action. A click goes through with_click_focus,
 * focus_for_click, focus_application and, where needed, activate; restore_window uses the last two
 * for the way back.
 */
#include "engine/macos/workflow.h"

#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/emergency.h"
#include "engine/macos/input.h"
#include "engine/macos/main_thread.h"
#include "engine/macos/ocr_needle.h"
#include "engine/macos/refusals.h"
#include "engine/macos/scan.h"
#include "platform/appkit.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace engine::macos::workflow {

namespace {

using namespace std::chrono_literals;

// Window activation is confirmed within 2 s; app activation within 160 ms, then after a
// reopen request within 850 ms.
constexpr base::Duration WINDOW_DEADLINE = 2s;
constexpr base::Duration WINDOW_POLL = 40ms;
constexpr base::Duration APP_WAIT = 160ms;
constexpr base::Duration REOPEN_WAIT = 850ms;
constexpr base::Duration APP_POLL = 25ms;
// A window brought forward for a click must be uncovered within 250 ms; a click settles for
// 80 ms before the focus goes back.
constexpr base::Duration FOCUS_DEADLINE = 250ms;
constexpr base::Duration FOCUS_POLL = 25ms;
constexpr base::Duration CLICK_SETTLE = 80ms;
// A menu opened by a press is looked for every 75 ms until the level's wait ends.
constexpr base::Duration MENU_POLL = 75ms;
// Applies to one list at a time: menu_entries gives every opened menu its own 256, and an entry
// beyond them is not found.
constexpr std::size_t MENU_ENTRIES = 256;
// Only this many children are searched for an AXMenu before an item is taken to have no submenu.
constexpr std::size_t SUBMENU_CHILDREN = 32;
// Waits scan the window again at most every 150 ms, so that polling does not load the app.
constexpr base::Duration WAIT_PAUSE = 150ms;
// Finder is looked at again every 100 ms while it catches up with a reveal.
constexpr base::Duration FINDER_POLL = 100ms;

constexpr std::string_view NOT_RUNNING = "The selected application is no longer running";
constexpr std::string_view NOT_FRONT = "macOS did not bring the requested application to the front";
constexpr std::string_view LOST_MENU_FOCUS =
    "The selected app lost focus while navigating the menu";

bool own_process(platform::Pid pid) {
    return pid == platform::backend().system().process_id();
}

platform::Workspace& workspace() {
    return platform::backend().workspace();
}

// Clears the flag in a copy, so that activate does not return early for a window that had the
// focus when the snapshot was taken but may have lost it since.
windows::Window unfocused(windows::Window window) {
    window.focused = false;
    return window;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Activation

base::Result<> activate(const emergency::Permit& permit, const windows::Window& window) {
    if (own_process(window.pid)) {
        // The lambda writes to this local by reference, so run_sync must not return before it has
        // run.
        base::Result<> result;
        main_thread::run_sync([&] { result = activate_own_window(permit, window); });
        return result;
    }

    auto app = workspace().running_application(window.pid);
    if (!app) return base::err(NOT_RUNNING);
    // The flag comes from the caller's snapshot, while the app's state is read now. Both must hold
    // to skip the raise.
    if (window.focused && app->is_active()) return permit.check();

    TRY(permit.check());
    if (!app->is_active()) app->activate(platform::activation::ignoring_other_apps);
    ax::Element element = TRY(window.element());
    ax::Element app_element = ax::Element::app(window.pid);
    TRY(permit.check());
    // Kept rather than returned, because the window may come to the front even if this request
    // fails. The error matters only at the deadline.
    base::Result<> frontmost = app_element.set_flag("AXFrontmost");
    TRY(permit.check());
    // Whether the window came to the front is what the loop below looks at.
    base::ignore_error(element.set_flag("AXMain"));
    TRY(permit.check());
    // Only an error is remembered for the deadline. A plain false from perform ends in the general
    // message there.
    base::Result<bool> raised = element.perform("AXRaise");

    base::Instant deadline = base::now() + WINDOW_DEADLINE;
    // The window is looked at before the clock, so a late success still counts. A refusal ends the
    // loop, and the check after it supplies the result.
    while (permit.check()) {
        if (app->is_active())
            if (auto front = windows::front_window();
                front && is_target_window(element, window, std::move(*front)))
                return {};
        if (base::now() >= deadline) {
            if (!raised) return base::err(raised.error());
            if (!frontmost) return base::err(frontmost.error());
            return base::errf("Window w{} did not become focused", window.number);
        }
        permit.hold(WINDOW_POLL);
    }
    return permit.check();
}

// Runs on the main thread when called through activate. The permit is asked after the switch to
// that thread, so a stop during the switch still counts. Nothing here waits for the window to
// become key.
base::Result<> activate_own_window(const emergency::Permit& permit, const windows::Window& window) {
    TRY(permit.check());
    platform::AppKit& appkit = platform::backend().appkit();
    if (!appkit.make_key_and_order_front(window.number))
        return base::err("The selected Pavonix window is no longer open");
    appkit.activate_ignoring_other_apps();
    return {};
}

// Either test is enough: the very same accessibility element, or one that the window recognises by
// its own comparison.
bool is_target_window(const ax::Element& window_element, const windows::Window& window,
                      ax::Element front) {
    return front == window_element || window.matches_ax(front);
}

// Works in two stages: a plain activation request with 160 ms to take effect, then opening the
// app's bundle with another 850 ms. The waits add up to about 1 s.
base::Result<> focus_application(const emergency::Permit& permit,
                                 const platform::RunningApplication& app) {
    TRY(permit.check_input());
    if (app.is_active()) return {};
    app.activate(platform::activation::ignoring_other_apps);
    // Whether the app came to the front is what the wait below looks at.
    base::ignore_error(ax::Element::app(app.pid()).set_flag("AXFrontmost"));
    if (TRY(wait_for_activation(permit, app, APP_WAIT))) return {};

    auto bundle = app.bundle_path();
    if (!bundle) return base::err(NOT_FRONT);
    TRY(permit.check_input());
    // Opening the bundle of an app that has quit would launch it again, so a terminated app is not
    // opened.
    if (!app.is_terminated()) {
        platform::OpenConfiguration config;
        config.activates = true;
        // Without this, macOS may settle for a running copy of the app from another location.
        config.allows_running_application_substitution = false;
        config.prompts_user_if_needed = false;
        workspace().open_application(*bundle, config, {});
    }
    if (TRY(wait_for_activation(permit, app, REOPEN_WAIT))) return {};
    return base::err(NOT_FRONT);
}

// False means that time ran out; an error means that the permit refused. The app is looked at
// before the clock, so a zero duration still gives one look. With 160 ms and pauses of 25 ms there
// are about eight looks, the last near 175 ms.
base::Result<bool> wait_for_activation(const emergency::Permit& permit,
                                       const platform::RunningApplication& app,
                                       base::Duration duration) {
    base::Instant deadline = base::now() + duration;
    for (;;) {
        TRY(permit.check_input());
        if (app.is_active()) return true;
        if (base::now() >= deadline) return false;
        permit.hold(APP_POLL);
    }
}

// ---------------------------------------------------------------------------------------
// Click focus

base::Result<pointer::Clicked> with_click_focus(const emergency::Permit& permit,
                                                const windows::Window& window, base::Point point,
                                                const ClickAction& click) {
    // These refusals come before any focus change, so a point outside the window or a missing
    // right to post events leaves the desktop as it was.
    TRY(permit.check_input());
    if (!window.allowed() || !window.bounds.contains(point)) return base::err(OUTSIDE_WINDOW_TEXT);
    TRY(require_post_events());

    // What to restore must be read before focus_for_click changes it. If the app has no window in
    // the snapshot, previous stays empty and only the app itself can be brought back.
    auto previous_app = workspace().frontmost_application();
    if (!previous_app)
        return base::err("Cannot determine which application to restore after the click");
    platform::Pid previous_pid = previous_app->pid();
    std::optional<windows::Window> previous = TRY(focused_window(previous_pid));

    // The target already has the focus and shows at the point, so this click needs neither the
    // settling pause nor a restore.
    if (previous && previous->number == window.number)
        if (TRY(windows::window_uncovered_at(window, point))) {
            TRY(click());
            return pointer::Clicked{};
        }

    // The first failure stays in outcome: there is no click without focus and no settling pause
    // without a successful click.
    base::Result<> outcome = focus_for_click(permit, window, point);
    if (outcome) outcome = click();
    if (outcome) permit.hold(CLICK_SETTLE);

    // Read after the attempt, because focusing can fail when the target has already come to the
    // front. Then the focus is still given back. A failure with another app in front leaves
    // nothing to undo.
    auto front = workspace().frontmost_application();
    bool target_in_front = front && is_front_pid(window.pid, std::move(*front));
    auto done = [&]() -> base::Result<pointer::Clicked> {
        TRY(outcome);
        return pointer::Clicked{};
    };
    if (!outcome && !target_in_front) return done();

    // A stop or a refusal now leaves the focus where the click put it.
    if (!permit.check_input()) return done();
    base::Result<> restored;
    if (!previous) {
        if (previous_pid == window.pid) return done();
        restored = focus_application(permit, *previous_app);
    } else {
        // The click went to the window that had the focus before and was merely covered at the
        // point, so it stays in front.
        if (previous->number == window.number) return done();
        restored = restore_window(permit, *previous_app, *previous);
    }
    if (restored) return done();
    // The click happened: a second one would click twice.
    if (outcome) return pointer::Clicked{restored.error()};
    // The click failed and the focus did not go back, so both reasons go into one error.
    return base::errf("{}; {}{}", outcome.error(), pointer::RESTORE_FAILED, restored.error());
}

// Prefers the front window if it is one of this app's, else takes the app's first window in
// snapshot order. An app without windows gives an empty value, not an error.
base::Result<std::optional<windows::Window>> focused_window(platform::Pid pid) {
    std::vector<windows::Window> list = TRY(windows::snapshot());
    std::erase_if(list, [&](const windows::Window& w) { return w.pid != pid; });
    if (list.empty()) return std::nullopt;
    if (auto front = windows::front_window())
        for (const windows::Window& w : list)
            if (w.matches_ax(*front)) return w;
    return list.front();
}

// Each stage has its own limit: about 1 s of waiting in focus_application, 2 s in activate and 250
// ms in the loop below. A stubborn window can thus take more than 3 s.
base::Result<> focus_for_click(const emergency::Permit& permit, const windows::Window& window,
                               base::Point point) {
    auto app = workspace().running_application(window.pid);
    if (!app) return base::err(NOT_RUNNING);
    TRY(focus_application(permit, *app));
    if (TRY(windows::window_uncovered_at(window, point))) {
        // If no front window can be read, the active app and the uncovered point are enough.
        auto front = windows::front_window();
        if (!front || window.matches_ax(*front)) return {};
    }

    // An error here is held back until the deadline, since the click needs only an active app and
    // an uncovered point, and both can come about regardless.
    base::Result<> activated = activate(permit, unfocused(window));
    base::Instant deadline = base::now() + FOCUS_DEADLINE;
    for (;;) {
        TRY(permit.check_input());
        if (app->is_active() && TRY(windows::window_uncovered_at(window, point))) return {};
        if (base::now() >= deadline) {
            if (!activated) return activated;
            return base::errf("Window w{} is still covered at the click point", window.number);
        }
        permit.hold(FOCUS_POLL);
    }
}

base::Result<> restore_window(const emergency::Permit& permit,
                              const platform::RunningApplication& app,
                              const windows::Window& previous) {
    TRY(focus_application(permit, app));
    // Activating the app may already have brought the right window back; activate is needed only
    // if it did not.
    std::optional<windows::Window> now = TRY(focused_window(previous.pid));
    if (now && now->number == previous.number) return {};
    return activate(permit, unfocused(previous));
}

bool is_front_pid(platform::Pid pid, platform::RunningApplication app) {
    return app.pid() == pid;
}

// ---------------------------------------------------------------------------------------
// Menus

std::string menu_name(std::string_view text) {
    // The wanted level and the titles on screen both pass through here and meet in one form:
    // "E&xport As..." becomes "export as". Every & goes, even one that stands between words.
    std::string plain;
    plain.reserve(text.size());
    for (char c : text)
        if (c != '&') plain += c;
    std::string_view name = base::trim(plain);
    constexpr std::string_view ELLIPSIS = "\u2026";
    for (;;) {
        if (name.ends_with('.'))
            name.remove_suffix(1);
        else if (name.ends_with(ELLIPSIS))
            name.remove_suffix(ELLIPSIS.size());
        else
            break;
    }
    // Taking the dots off "Open ..." leaves a space at the end, hence the second trim.
    return base::lower(base::trim_end(name));
}

base::Result<> check_menu_focus(platform::Pid pid) {
    platform::ax::Element system = platform::ax::Element::system_wide();
    system.set_messaging_timeout(ax::MESSAGING_TIMEOUT);
    auto app = ax::Element(std::move(system)).element("AXFocusedApplication");
    // An unreadable focus counts as lost, just like the pid of another app.
    if (app && app->pid() == pid) return {};
    return base::err(LOST_MENU_FOCUS);
}

namespace {

// The entries searched for a level: the items of the container's opened menus, or, for the
// menu bar, its children.
ax::Children menu_entries(const ax::Element& container) {
    ax::Children children = container.elements("AXChildren", 0, MENU_ENTRIES);
    // These point into children, which must not change while they are in use.
    std::vector<const ax::Element*> menus;
    for (const auto& [index, child] : children)
        if (child.string("AXRole") == "AXMenu") menus.push_back(&child);
    if (menus.empty()) return children;
    ax::Children entries;
    for (const ax::Element* menu : menus)
        for (auto& entry : menu->elements("AXChildren", 0, MENU_ENTRIES))
            entries.push_back(std::move(entry));
    return entries;
}

// The one entry the level names, waiting for the menu to show until the deadline.
base::Result<ax::Element> find_menu_item(const ax::Element& container, std::string_view level,
                                         const emergency::Permit& permit, platform::Pid pid,
                                         base::Instant deadline) {
    // Exact names win over prefixes: with the entries "Save" and "Save As", the level "save" picks
    // the first, while "sa" fits both and is refused as ambiguous.
    std::string wanted = menu_name(level);
    for (;;) {
        TRY(check_menu_focus(pid));
        std::vector<ax::Element> exact, prefix;
        for (auto& [index, entry] : menu_entries(container)) {
            TRY(permit.check());
            std::string name = menu_name(entry.string("AXTitle"));
            if (name == wanted)
                exact.push_back(std::move(entry));
            else if (name.starts_with(wanted))
                prefix.push_back(std::move(entry));
        }
        std::vector<ax::Element>& candidates = exact.empty() ? prefix : exact;
        // Ambiguity ends the search at once. Only an empty result is worth waiting for, because
        // the menu may still be opening.
        if (candidates.size() > 1)
            return base::errf("Menu level {} is ambiguous. Use its full title", base::debug(level));
        if (candidates.size() == 1) return std::move(candidates.front());

        base::Instant now = base::now();
        if (now >= deadline) return base::errf("Menu item {} was not found", base::debug(level));
        // Cut to the time left, so that the last look comes at the deadline: with 30 ms to go the
        // pause is 30 ms, not 75.
        permit.hold(std::min<base::Duration>(deadline - now, MENU_POLL));
        TRY(permit.check());
    }
}

} // namespace

// Presses the levels in order and searches each one inside the item pressed before it. Every
// pressed item but the last is added to opened, which keeps them when a later level fails. If
// opened is not empty on entry, the first level is searched in its last item instead of the menu
// bar.
base::Result<std::string> walk_menu(const std::vector<std::string>& levels,
                                    std::vector<ax::Element>& opened, const ax::Element& menu_bar,
                                    const emergency::Permit& permit, platform::Pid pid,
                                    base::Duration wait) {
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::string& level = levels[i];
        bool last = i + 1 == levels.size();
        ax::Element container = opened.empty() ? menu_bar : opened.back();
        // The wait is counted per level, so three levels may take three times as long.
        base::Instant deadline = base::now() + wait;
        TRY(permit.check());
        ax::Element item = TRY(find_menu_item(container, level, permit, pid, deadline));

        std::string title = item.string("AXTitle");
        if (item.flag("AXEnabled") == false)
            return base::errf("Menu item {} is disabled", base::debug(title));
        // Tested before the press, because pressing an item without a submenu would run its
        // command. The last level is exempt, since running its command is the goal.
        if (i != 0 && !last) {
            ax::Children children = item.elements("AXChildren", 0, SUBMENU_CHILDREN);
            bool submenu = std::any_of(children.begin(), children.end(), [](const auto& c) {
                return c.second.string("AXRole") == "AXMenu";
            });
            if (!submenu) return base::errf("Menu item {} has no submenu", base::debug(title));
        }
        TRY(permit.check());
        // The search may have waited and the reads above take time, so the focus is checked again
        // just before the press.
        TRY(check_menu_focus(pid));
        TRY(permit.check());
        if (!TRY(item.perform("AXPress")))
            return base::errf("Menu item {} does not support AXPress", base::debug(title));
        chosen.push_back(std::move(title));
        if (!last) opened.push_back(std::move(item));
    }
    return fmt::format("Selected menu {}", fmt::join(chosen, " > "));
}

// ---------------------------------------------------------------------------------------
// Waiting

namespace {

enum class Mode { appear, gone, change };

bool blank(std::string_view text) {
    return base::trim(text).empty();
}

// A node's title, else its description.
const std::string& name_text(const Node& node) {
    return node.identity.title.empty() ? node.identity.description : node.identity.title;
}

// A node's value when it holds more than white space, else its name text.
const std::string& label_text(const Node& node) {
    return blank(node.value) ? name_text(node) : node.value;
}

// Both texts are tried because label_text hides the name once there is a value: a field titled
// Total with the value 42 is found by either.
bool shows(const Node& node, const ocr::Needle& needle) {
    return needle.in(label_text(node)) || needle.in(name_text(node));
}

// SipHash-1-3 with a zero key over the fingerprints of one scan. The encoding only has to
// keep fields apart: numbers are fixed-width, and texts end in 0xFF, a byte UTF-8 never uses.
class ContentHash {
  public:
    void add(const Node& node) {
        // The length comes first, so that the end of a path cannot be confused with the field
        // after it.
        number(node.path.size());
        for (std::size_t index : node.path)
            number(index);
        text(node.identity.role);
        text(label_text(node));
        // The marker byte tells a node without bounds from one with them.
        if (!node.bounds) {
            bytes_.push_back('\0');
            return;
        }
        bytes_.push_back('\1');
        const base::Rect& r = *node.bounds;
        // Edges go in by their exact bits, so even the smallest move or resize changes the input.
        for (double edge : {r.x, r.y, r.x + r.width, r.y + r.height})
            number(std::bit_cast<std::uint64_t>(edge));
    }

    // None when the hash cannot be computed; such a scan proves nothing.
    std::optional<std::uint64_t> finish() const {
        // Fetched once and kept for the life of the process, a failed fetch included. After such a
        // failure wait gets no baseline and can report no content change.
        static EVP_MAC* const SIPHASH = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
        if (!SIPHASH) return std::nullopt;
        std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(SIPHASH),
                                                                      &EVP_MAC_CTX_free);
        if (!ctx) return std::nullopt;
        // OpenSSL's own defaults are 16 bytes and 2 and 4 rounds, so all three are set. The
        // parameters point to these locals, which must live until EVP_MAC_init has read them.
        std::size_t size = 8;
        unsigned int c_rounds = 1, d_rounds = 3;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
            OSSL_PARAM_construct_end(),
        };
        const unsigned char key[16] = {};
        unsigned char out[8];
        std::size_t written = 0;
        if (EVP_MAC_init(ctx.get(), key, sizeof key, params) != 1 ||
            EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes_.data()),
                           bytes_.size()) != 1 ||
            EVP_MAC_final(ctx.get(), out, &written, sizeof out) != 1 || written != sizeof out)
            return std::nullopt;
        // The lowest byte comes first: output starting with 01 02 and then zeros gives 0x0201,
        // which is 513.
        std::uint64_t h = 0;
        for (int i = 7; i >= 0; --i)
            h = h << 8 | out[i];
        return h;
    }

  private:
    // Eight bytes for any value, lowest first: 258 becomes 02 01 and six zeros.
    void number(std::uint64_t n) {
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(static_cast<char>(n >> (8 * i) & 0xFF));
    }
    void text(std::string_view t) {
        bytes_.append(t);
        bytes_.push_back('\xFF');
    }

    std::string bytes_;
};

} // namespace

// Running out of time is a normal result whose text starts with TIMEOUT, not an error, so a caller
// must read the text. A zero timeout still allows one scan.
base::Result<std::string> wait(const emergency::Permit& permit,
                               const std::optional<std::string>& selector,
                               const std::optional<std::string>& text, bool gone,
                               base::Duration timeout) {
    TRY(require_accessibility());
    std::optional<ocr::Needle> needle;
    if (text) {
        if (base::trim(*text).empty())
            return base::err("Pass nonempty text or omit text to wait for a change");
        needle = TRY(ocr::Needle::of(*text));
    } else if (gone) {
        return base::err("Pass text when using gone=true");
    }
    // The needle is set exactly when the mode is not change, which is why the scan below may
    // dereference it without a test.
    Mode mode = !text ? Mode::change : gone ? Mode::gone : Mode::appear;

    std::vector<windows::Window> list = TRY(windows::windows());
    windows::Window window = TRY(windows::select(list, selector));
    ax::Element element = TRY(window.element());
    base::Instant deadline = base::now() + timeout;
    TRY(permit.check());

    std::optional<std::uint64_t> baseline;
    for (;;) {
        std::vector<windows::Window> now_visible = TRY(windows::snapshot());
        bool visible = std::any_of(now_visible.begin(), now_visible.end(), [&](const auto& w) {
            return w.number == window.number && w.pid == window.pid;
        });
        // A window that has vanished satisfies gone and change, but the awaited text can no longer
        // appear in it.
        if (!visible) {
            std::string closed = fmt::format("Window w{} is no longer visible", window.number);
            if (mode == Mode::appear) return base::err(std::move(closed));
            return closed;
        }

        Scan scan = Scan::begin(element);
        ContentHash hash;
        bool found = false;
        for (;;) {
            TRY(permit.check());
            std::optional<Node> node = scan.next();
            if (!node) break;
            // Secure nodes are neither searched nor hashed, so a change inside one goes unnoticed.
            if (node->identity.secure) continue;
            if (mode == Mode::change) {
                hash.add(*node);
            } else if (shows(*node, *needle)) {
                found = true;
                break;
            }
        }
        // One match is proof even in a cut scan. Absence and change need a complete one, because
        // the part left out could hold the text or differ.
        if (mode == Mode::appear && found)
            return fmt::format("Found {} in w{}", base::debug(*text), window.number);
        if (mode == Mode::gone && !found && !scan.cut())
            return fmt::format("{} is no longer present in w{}", base::debug(*text), window.number);
        if (mode == Mode::change && !scan.cut())
            if (auto h = hash.finish()) {
                // The first complete scan stays the reference. Later ones are compared with it and
                // not with each other, so a change undone between two scans is missed.
                if (!baseline)
                    baseline = h;
                else if (*h != *baseline)
                    return fmt::format("Accessibility content changed in w{}", window.number);
            }

        base::Instant now = base::now();
        if (now >= deadline)
            return fmt::format("TIMEOUT: condition did not occur in w{} within {} s", window.number,
                               base::fixed(base::seconds(timeout), 2));
        // With a timeout of 400 ms and quick scans, the looks come at about 0, 150, 300 and 400
        // ms, as the last pause shrinks to 100 ms.
        permit.hold(std::min<base::Duration>(deadline - now, WAIT_PAUSE));
        TRY(permit.check());
    }
}

// ---------------------------------------------------------------------------------------
// Finder selection

namespace {

// The row's name when it is selected and shows inside the window, uncovered: its visible part.
std::optional<base::Rect> selected_part(const windows::Window& finder, const ax::Element& root,
                                        const Node& node) {
    // The selection is read from the live element, found again by its path, which may lead nowhere
    // by now.
    auto element = element_at(root, node.path);
    if (!element || element->flag("AXSelected") != true || !node.bounds) return std::nullopt;
    // A row from y 580 to 620 in a window that ends at 600 gives the part from 580 to 600, and the
    // window is tested at its middle, 590.
    auto visible = base::intersection(*node.bounds, finder.bounds);
    if (!visible) return std::nullopt;
    if (!input::window_at(finder, visible->center())) return std::nullopt;
    return visible;
}

} // namespace

// The name must match in full, case included. Unlike wait, this returns an error when time runs
// out.
base::Result<base::Rect> finder_selection(const emergency::Permit& permit, std::string_view name,
                                          base::Duration timeout) {
    TRY(require_accessibility());
    base::Instant deadline = base::now() + timeout;
    for (;;) {
        TRY(permit.check());
        // Read anew in every round, because Finder may open or focus its window only after the
        // wait has begun.
        std::vector<windows::Window> list = TRY(windows::windows());
        auto finder = std::find_if(list.begin(), list.end(), [](const windows::Window& w) {
            return w.focused && w.owner == "Finder";
        });
        if (finder != list.end())
            if (auto root = finder->element()) {
                Scan scan = Scan::begin(*root);
                for (;;) {
                    TRY(permit.check());
                    std::optional<Node> node = scan.next();
                    if (!node) break;
                    const std::string& named = name_text(*node);
                    // A secure node can match by its name text only; its value is left out.
                    std::string_view label = node->identity.secure ? std::string_view()
                                             : blank(node->value)  ? std::string_view(named)
                                                                   : node->value;
                    if (named != name && label != name) continue;
                    // Several nodes can carry the same name, so a match that is not selected or
                    // not in view lets the scan go on.
                    if (auto part = selected_part(*finder, *root, *node)) return *part;
                }
            }

        base::Instant now = base::now();
        if (now >= deadline) return base::err("Finder selection is not visible");
        permit.hold(std::min<base::Duration>(deadline - now, FINDER_POLL));
        TRY(permit.check());
    }
}

} // namespace engine::macos::workflow
