// What the simulated Mac shows: displays, apps, windows and accessibility trees. Tests build
// a scene in C++ with the helpers below; scene files (platform/scenes/README.md) load into
// the same records.
#pragma once

#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"
#include "platform/ax.h"
#include "platform/ids.h"
#include "platform/value.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using platform::Value;

// What pressing an element does besides counting the press.
enum class OnPress {
    nothing,
    toggle,      // flips AXValue between 0 and 1
    show_menu,   // shows the element's hidden AXMenu children
    open_window, // puts the window `opens_window` on screen, in front
};

// How an app answers a request to come to the front (the user's clicks always bring it):
// `on_reopen` ignores activation requests and comes forward only when the workspace opens it
// again.
enum class Activation { at_once, late, never, on_reopen };

// A menu item's keyboard shortcut: the key's virtual key code and the modifier flags held
// (command, control, option, shift; platform::events::flag).
struct KeyEquivalent {
    std::uint16_t keycode = 0;
    std::uint64_t flags = 0;
    bool operator==(const KeyEquivalent&) const = default;
};

// "cmd+shift+n": modifier names (cmd, ctrl, option, shift) and one key, a character of the
// ANSI layout or tab, space, return, escape, delete, left, right, up, down, home, end or f13.
base::Result<KeyEquivalent> parse_key_equivalent(std::string_view text);

// A key of the user's keyboard: a chord as a key equivalent names it, or a modifier key on its
// own, held with the chord's modifiers.
struct UserKey {
    KeyEquivalent chord;
    // A modifier key's flag and the device bit of its side, set in the flags while it is down;
    // 0 for any other key.
    std::uint64_t modifier = 0;
    bool operator==(const UserKey&) const = default;
};

// A key equivalent, or modifier names and last one modifier key: cmd, ctrl, option, shift
// (the left-hand keys) or right_cmd, right_ctrl, right_option, right_shift.
base::Result<UserKey> parse_user_key(std::string_view text);

struct ElementSpec {
    std::string name; // how tests find the element; empty for none
    std::string role;
    std::string subrole;
    std::string title;
    std::string description;
    std::string identifier;
    std::optional<Value> value;
    // Relative to the nearest ancestor with a frame (the window at the top), moved by the
    // scroll offset of a scroll area around it; global for elements outside windows (menus).
    std::optional<base::Rect> frame;
    std::optional<bool> enabled;
    std::vector<std::string> settable;
    std::vector<std::string> actions;
    OnPress on_press = OnPress::nothing;
    platform::WindowNumber opens_window = 0;
    platform::Dictionary attributes; // any further attribute
    std::vector<ElementSpec> children;
    bool hidden = false; // left out of the parent's children until shown
    // Drawn in the window's pixels but no accessibility element: never among its parent's
    // children nor hit by element-at-point (icons an app paints itself).
    bool painted_only = false;
    bool focused = false; // the app's focused element at the start
    // Scroll areas: the size of the content; scrolling stops at its end.
    std::optional<base::Size> content_size;
    // This child slot holds a plain value instead of an element.
    std::optional<Value> not_element;
    // Accepts writes of AXValue but keeps its value.
    bool ignores_value_writes = false;
    // Shows a written AXValue only after this delay, as apps that update asynchronously do.
    base::Duration value_write_delay{};
    // Clamps every selection it is given to end at most this many UTF-16 units in.
    std::optional<std::int64_t> max_selection_end;
    // Shows its menu or opens its window only this long after a press, as busy apps do.
    base::Duration press_delay{};
    // Takes the keyboard focus only this long after AXFocused asks for it, as apps that
    // focus a field asynchronously do.
    base::Duration focus_delay{};
    // A left-button drag that starts on it carries it along with the pointer.
    bool draggable = false;
    // A draggable element released over it moves into its children.
    bool accepts_drops = false;
    // Menu items (`menu_item`) that a right click on the element shows at the pointer.
    std::vector<ElementSpec> context_menu;
    // Menu items: the chord that chooses the item while its app is in front, as a press.
    std::optional<KeyEquivalent> key_equivalent;
    // Attributes and actions the app answers with an error instead (an app that rejects them).
    std::map<std::string, platform::ax::Error, std::less<>> errors;

    ElementSpec& named(std::string n);
    ElementSpec& at(base::Rect r);
    ElementSpec& with_value(Value v);
    ElementSpec& with_attribute(std::string attribute, Value v);
    ElementSpec& with_child(ElementSpec child);
    ElementSpec& settable_attribute(std::string attribute);
    ElementSpec& disabled();
    ElementSpec& focused_at_start();
    ElementSpec& dragged_by_pointer();
    ElementSpec& accepting_drops();
    ElementSpec& with_context_menu(std::vector<ElementSpec> items);
};

ElementSpec element(std::string role, std::string title = {});
// A push button with AXPress.
ElementSpec button(std::string title, base::Rect frame);
// A checkbox with AXPress that toggles its value (0 or 1).
ElementSpec checkbox(std::string title, base::Rect frame, bool checked = false);
// A text field (AXValue, AXSelectedTextRange and AXFocused settable); `secure` makes it a
// password field.
ElementSpec text_field(std::string value, base::Rect frame, bool secure = false);
ElementSpec text_area(std::string value, base::Rect frame);
ElementSpec static_text(std::string value, base::Rect frame);
ElementSpec scroll_area(base::Rect frame, base::Size content);
ElementSpec web_area(base::Rect frame);
// A menu-bar item whose press shows its menu of `items`.
ElementSpec menu_bar_item(std::string title, std::vector<ElementSpec> items);
// A menu item; with `submenu` items its press shows a submenu.
ElementSpec menu_item(std::string title, std::vector<ElementSpec> submenu = {});

struct WindowSpec {
    platform::WindowNumber number = 0;   // 0: the scene assigns one
    std::string title;                   // the window server's title
    std::optional<std::string> ax_title; // when the accessibility title differs
    std::string name; // how tests find the window's accessibility element; empty for none
    base::Rect bounds;
    std::int64_t layer = 0;
    double alpha = 1;
    bool on_screen = true;
    bool desktop = false; // a desktop element, left out by that window-list option
    bool ignores_mouse_events = false;
    std::vector<ElementSpec> elements;
    // Window-list entry overrides: a none value removes the key, anything else replaces it.
    platform::Dictionary entry;

    WindowSpec& add(ElementSpec e);
};

struct AppSpec {
    std::string name;
    std::string bundle_id;
    std::filesystem::path bundle_path;
    platform::Pid pid = 0; // 0: the scene assigns one, never this program's own
    bool own = false;      // this program itself (its pid is getpid())
    bool running = true;   // false: installed only, until something opens it
    Activation activation = Activation::at_once;
    base::Duration activation_delay = std::chrono::milliseconds(300); // for `late`
    // Builds its windows' accessibility trees only on request, as Chromium and Electron apps
    // do: the windows show no children until AXManualAccessibility or AXEnhancedUserInterface
    // is set true on the app, and then only after this delay.
    std::optional<base::Duration> tree_on_request;
    // Opening the app when it does not run: its windows show this long after the launch, as
    // apps that take time to start do (an app without windows never shows one).
    base::Duration launch_delay{};
    // Opening the app fails with this error text, and nothing launches.
    std::optional<std::string> launch_error;
    std::deque<WindowSpec> windows;
    std::vector<ElementSpec> menu_bar; // menu-bar items; empty: no menu bar

    WindowSpec& window(std::string title, base::Rect bounds);
};

struct DisplaySpec {
    platform::DisplayId id = 0; // 0: assigned
    base::Rect bounds;
    double scale = 2;

    bool operator==(const DisplaySpec&) const = default;
};

// One change an app makes to its own interface, or a click of the user's, as a step of a
// scene's script plays it.
struct SceneChange {
    std::string element; // the element's scene name; empty for a click
    // The user clicks here (global points), after the element's changes.
    std::optional<base::Point> user_click;
    // Attributes to set; a none value removes one.
    std::vector<std::pair<std::string, Value>> set;
    std::optional<bool> hidden;
    std::optional<base::Rect> frame;
    // Instead of an app's change: the user presses this key on the keyboard (a key down and
    // up, or flags-changed events for a modifier key, that pass the event taps,
    // `Mac::user_key`), or only puts it down or lets it up.
    enum class Stroke { press, down, up };
    std::optional<UserKey> user_key;
    Stroke stroke = Stroke::press;
    // The user turns the wheel this many lines (positive toward the top) at this global point.
    std::optional<std::pair<base::Point, double>> user_scroll;
    // The user clicks the right button at this global point.
    std::optional<base::Point> user_right_click;
    // The user drags with the left button held from the first global point to the second.
    std::optional<std::pair<base::Point, base::Point>> user_drag;
    // The user types this text on the keyboard (`Mac::user_type`).
    std::optional<std::string> user_type;
    // The user clicks this program's status item: a left click, a right click, or a left click
    // with Control held.
    enum class StatusClick { left, right, control };
    std::optional<StatusClick> user_status_item;
    // The user clicks this program's shown popover at this point of it (top-left origin).
    std::optional<base::Point> user_popover_click;
    // The user chooses the item with this title in this program's open menu.
    std::optional<std::string> user_choose;
};

struct Scene {
    std::vector<DisplaySpec> displays; // empty: one 1440 x 900 display; the first is main
    std::deque<AppSpec> apps;
    // Front to back. Windows not named here follow in the order they were given.
    std::vector<platform::WindowNumber> order;
    // The frontmost app's name; empty: the first running app.
    std::string frontmost;
    // Default apps by URL scheme ("https"), file extension (".txt"), "folder" or "*", each
    // naming a bundle identifier.
    std::map<std::string, std::string> default_apps;
    base::Point pointer;
    // Whether the user has granted this program Accessibility and Screen Recording when the
    // scene starts (Mac::permission_state).
    bool accessibility_granted = true;
    bool screen_capture_granted = true;
    // Steps of changes played one at a time on request (`Mac::play_script_step`), so that a
    // test outside the process can change the desktop between two calls.
    std::vector<std::vector<SceneChange>> script;

    AppSpec& app(std::string name, std::string bundle_id = {});
};

base::Result<Scene> parse_scene(std::string_view json);
base::Result<Scene> load_scene(const std::filesystem::path& path);
// The demo desktop, platform/scenes/demo.json.
std::filesystem::path demo_scene_path();
// The scene of the default backend: the file PAVONIX_SCENE names, else the demo.
std::filesystem::path default_scene_path();

} // namespace sim
