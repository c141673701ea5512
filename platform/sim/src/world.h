// The simulated desktop's state and behaviour, shared by the facilities of sim::Mac. Every
// member below the mutex is guarded by it; functions marked "locked" expect it held.
// world_scene.cpp builds it from a scene, world_ax.cpp answers accessibility calls,
// world_input.cpp acts on events, and world.cpp holds lookups and the desktop's behaviour.
#pragma once

#include "platform/appkit/menu.h"
#include "platform/appkit/window.h"
#include "platform/ax.h"
#include "platform/events.h"
#include "platform/image.h"
#include "sim/mac.h"
#include "sim/scene.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim::detail {

using platform::Pid;
using platform::WindowNumber;
using platform::ax::Error;

// The system's messaging timeout when nobody set one.
inline constexpr float default_messaging_timeout = 6.0f;
// Points one wheel line scrolls.
inline constexpr double line_height = 10.0;
// The strip at the top of a window that its frame paints and a drag moves it by.
inline constexpr double title_bar_height = platform::appkit::title_bar::HEIGHT;

// One accessibility element: an app, a window, an element inside either, or a plain value
// in a children list.
struct Node {
    enum class Kind { app, window, element, value };
    Kind kind = Kind::element;
    int id = 0;
    Pid pid = 0;
    WindowNumber window = 0; // 0: outside windows (the app itself, its menu bar and menus)
    int parent = -1;
    std::vector<int> children;
    // What the node was built from, its children built into `children`. It stays as given:
    // what changes while the desktop runs is below.
    ElementSpec spec;

    // Every attribute with a value, starting from the description's; apps and the program
    // change them.
    std::map<std::string, Value, std::less<>> attributes;
    std::optional<base::Rect> frame; // the description's until the app moves it; menus get laid out
    bool hidden = false; // elements described as hidden (menus) hide again when they close
    base::Point scroll;
    platform::TextRange selection;
    int presses = 0;
    int returns = 0;
    // The menu a right click on the parent shows.
    bool context_menu = false;
    std::optional<Error> error; // injected faults
    std::map<std::string, Error, std::less<>> errors;

    std::string role() const;
    bool has_action(std::string_view action) const;
    bool is_settable(std::string_view attribute) const;
    bool enabled() const;
    bool secure() const;
    std::u16string text() const; // AXValue as UTF-16
};

// An AXValue write that the app shows later.
struct PendingValue {
    int node = -1;
    Value value;
    base::Instant due;
};

// A press whose menu or window shows later.
struct PendingPress {
    int node = -1;
    base::Instant due;
};

// An AXFocused write that the app carries out later.
struct PendingFocus {
    int node = -1;
    base::Instant due;
};

// A left-button drag in progress: an element carried along, or a window moved by its title
// bar.
struct Drag {
    int node = -1;           // the element carried, or -1
    WindowNumber window = 0; // the window moved, when no element is
    base::Point start;       // where the button went down
    base::Rect origin;       // the element's frame, or the window's bounds, at that moment
    bool moved = false;
};

struct App {
    // What the scene said, its windows and menu bar built into the world.
    AppSpec spec;
    Pid pid = 0; // the scene's, or one the world assigned
    bool running = true;
    bool terminated = false;
    std::optional<base::Instant> activation_due;
    std::uint32_t activation_options = 0;
    int root = -1;
    int menu_bar = -1;
    WindowNumber focused_window = 0;
    int focused_element = -1;
    std::optional<Error> error;
    base::Duration delay{};
    // Trees built on request: when the requested tree is due, and whether it is built.
    std::optional<base::Instant> tree_due;
    bool tree_built = true;
    // A launch that takes time: when its windows show.
    std::optional<base::Instant> windows_due;
};

struct Window {
    // What the scene said, its elements built under `root` and its entry overrides moved to
    // `entry`.
    WindowSpec spec;
    WindowNumber number = 0; // the scene's, or one the world assigned
    Pid pid = 0;
    bool on_screen = true;
    int root = -1;
    platform::Dictionary entry; // tests change these overrides
    // This program's own windows: whether capture may see them, and their pixels when it may.
    bool shared = true;
    std::optional<platform::Image> pixels;
    // It has the whole keyboard while on the screen, whichever app is in front: an open menu's
    // and a shown popover's.
    bool takes_keyboard = false;
};

// What an element handle refers to.
struct Ref {
    enum class Kind { system_wide, app, node };
    Kind kind = Kind::node;
    int node = -1; // the app's root for Kind::app, -1 when the pid has no app
    Pid pid = 0;
    bool operator==(const Ref&) const = default;
};

class World : public std::enable_shared_from_this<World> {
  public:
    explicit World(Scene scene);

    std::mutex mutex;
    PermissionState permissions;
    std::vector<DisplaySpec> displays;
    std::vector<App> apps;
    std::vector<Node> nodes;
    std::vector<Window> windows; // front to back
    WindowNumber next_own_window = 0;
    // Hands a person's mouse button on one of this program's windows to its AppKit: the
    // window that took the mouse-down gets the left button's drags and the mouse-up too, the
    // event carrying the global point. Called under the lock.
    std::function<void(WindowNumber, const platform::events::Event&)> own_mouse;
    // Tells this program's AppKit that the person pressed a mouse button outside its windows:
    // an open menu and a transient popover of its close. Called under the lock.
    std::function<void()> own_click_elsewhere;
    // Tells this program's AppKit that an app opened a menu: its open menu and its transient
    // popover close, as one menu is open at a time on the whole desktop. Called under the lock.
    std::function<void()> own_menus_end;
    // Hands a key down to this program's AppKit while the program is in front (its focused
    // window). Called under the lock.
    std::function<void(WindowNumber, const platform::events::Event&)> own_key;
    // Hands a key down to this program's AppKit for its open menu or shown popover, which take
    // it when they are up as the program comes to the key; else the key goes on to the app in
    // front then. Called under the lock.
    std::function<void(const platform::events::Event&)> own_key_in_turn;
    // What the person's hand gave this program's AppKit that it has not handled yet. While any
    // is, a key for another app goes in turn after it (own_key_in_turn), so that it never
    // overtakes a click that opens a menu, which then has the keyboard.
    std::size_t own_in_flight = 0;
    // Hands a wheel turn over one of this program's windows to its AppKit: the window, the
    // point in the window (as for clicks) and the distance in points, positive toward the top
    // of the content. Called under the lock.
    std::function<void(WindowNumber, base::Point, base::Point)> own_scroll;
    // The program's window the left and the right button went down on, 0 for none.
    std::array<WindowNumber, 2> own_down{};
    // The button went down to close open menus: its up does nothing else.
    std::array<bool, 32> closing_menus{};
    // What is typed in the open menus, for type-select; it starts again as they close.
    platform::appkit::menu_keys::TypeSelect menu_typing;
    // System Settings' appearance: dark or light.
    bool dark_appearance = false;
    Pid frontmost = 0;
    base::Point pointer;
    std::array<bool, 32> buttons{};
    std::array<int, 32> down_target{};
    std::optional<Drag> drag;
    std::map<std::uint32_t, std::uint32_t> counters;
    float default_timeout = 0; // set through the system-wide element
    bool window_list_available = true;
    bool display_list_available = true;
    std::map<std::string, std::string> default_apps;
    std::vector<LoggedEvent> events;
    std::vector<AxRecord> ax_log;
    std::vector<OpenRecord> opens;
    std::vector<std::vector<std::string>> revealed;
    OpenOutcome open_outcome;
    bool hold_completions = false;
    std::vector<std::function<void()>> held_completions;
    std::vector<std::thread> threads;
    std::vector<PendingValue> pending_values;
    std::vector<PendingPress> pending_presses;
    std::vector<PendingFocus> pending_focus;
    // Runs after each event this program posts, outside the lock.
    std::function<void(const LoggedEvent&)> event_hook;

    // Lookups (locked).
    App* app(Pid pid);
    Window* window(WindowNumber number);
    Node* node(int id);
    int find_node(std::string_view name) const;
    App* app_by_path(const std::filesystem::path& path);
    App* app_by_bundle_id(std::string_view bundle_id);

    // Late activations, value writes and focus changes that are due take effect (locked; every
    // reader calls it first).
    void settle();

    // Accessibility (locked). `ref` must be valid.
    bool valid(const Ref& ref);
    App* app_of(const Ref& ref);
    platform::ax::Result<Value> read(const Ref& ref, std::string_view attribute);
    bool settable(const Ref& ref, std::string_view attribute);
    Error write(const Ref& ref, std::string_view attribute, const Value& value);
    Error perform(const Ref& ref, std::string_view action);
    // The element at a point, optionally only among one app's windows; -1 when none.
    int hit(base::Point p, std::optional<Pid> only);
    Value element_value(const Ref& ref);
    Value element_value(int node);
    std::optional<base::Rect> global_frame(const Node& n);
    base::Point content_origin(const Node& a);
    std::string record_name(const Ref& ref);

    // Desktop behaviour (locked).
    // `reopen`: the workspace opens the app again.
    bool request_activation(App& a, std::uint32_t options, bool reopen = false);
    void activate_now(App& a, std::uint32_t options);
    void raise(WindowNumber number);
    void raise_within_app(WindowNumber number);
    void focus(int node);
    // Tab and Shift+Tab: the next or previous focusable element of the app's focused window.
    void move_focus(App& a, bool backward);
    bool focusable(const Node& n) const;
    void press(Node& n);
    // What a press shows: its menu or its window.
    void show_press_effect(Node& n);
    // Opens the menu with its top-left at the global point `at`, and closes every other open
    // menu, of any app, but those it opens from, and this program's menu and popover: a Mac
    // tracks one menu at a time. Each item
    // keeps the top and height its app gives it, else takes the next row, and spans the menu,
    // which is as wide as its widest title needs (at least as wide as its app makes it) and is
    // moved in as far as it must be to lie whole on the display where it opens.
    void show_menu(int menu, base::Point at);
    // The file viewer selects the items named by file URLs in its windows.
    void select_revealed(App& viewer, const std::vector<std::string>& urls);
    // Hides the app's open menus: its menu bar's, its context menus and its pop-up menus.
    void close_menus(App& a);
    // Hides every app's open menus.
    void close_all_menus();
    // Hides the menu, and the keyboard's highlight in it.
    void close_menu(Node& menu);
    // Whether the node is one of the app's menus that open and close, and open now.
    bool open_menu(const Node& n, const App& a) const;
    // The app's innermost open menu, which has the keyboard; -1 when none is open.
    int innermost_menu(const App& a) const;
    // What has the app's keyboard: its innermost open menu, else its focused element; -1 for
    // neither.
    int keyboard_focus(const App& a) const;
    // Whether the node lies in a menu or in the menu bar.
    bool in_menus(int node) const;
    // The window of this program that the node belongs to; null for another app's.
    const Window* own_window_of(int node);
    // Shows the context menu of the element or its nearest ancestor that has one, at the
    // point (show_menu); false when none has.
    bool show_context_menu(int node, base::Point at);
    // The menus shown in the window's tree (see window_menu), each before its submenus.
    std::vector<int> shown_menus(const Window& w) const;
    void quit(App& a);
    // Starts the app when it does not run; its windows show now or after its launch delay.
    bool launch(App& a);
    void show_windows(App& a);
    // A menu item of the app whose key equivalent is the chord: chosen as a press; false when
    // none is (or it is disabled).
    bool choose_key_equivalent(App& a, std::uint16_t keycode, std::uint64_t flags);
    // Arrows: the caret in a text field or area, the selected row in a list.
    bool move_by_arrow(App& a, std::uint16_t keycode);
    // A key while the app has a menu open, which has the keyboard: in the innermost open menu
    // Up and Down move the highlight (the item's AXSelected), Return chooses the highlighted
    // item, and what is typed without Command or Control moves the highlight by type-select;
    // a chord is the menu bar's key equivalent or nothing, and no key reaches the windows
    // behind. False with no menu open.
    bool key_in_menu(App& a, const platform::events::Event& e);
    // Type-select among a menu's enabled `items`: `typed` adds to what was typed before the
    // last pause, and the first item whose title starts with that is highlighted (its
    // AXSelected); with none, the highlight stays.
    void type_select(const std::vector<int>& items, std::string_view typed);
    // Moves the selection (AXSelected) among `ids` one step, from the selected one or, with
    // none, from the first or the last; it stays at the ends.
    void step_selection(const std::vector<int>& ids, bool forward);

    // Input (locked): logs and acts on one event.
    void deliver(LoggedEvent e);
    void send_key(Pid pid, const platform::events::Event& e);
    // While a window of this program that has the keyboard is on the screen (an open menu's, a
    // shown popover's), or the program has not yet handled what the person's hand gave it while
    // another app is in front, a key goes to it in turn (own_key_in_turn): true.
    bool own_window_takes_key(const platform::events::Event& e);
    // Whether a window of this program that has the whole keyboard is on the screen: its open
    // menu's or its shown popover's.
    bool own_keyboard_window() const;

    // This program's own windows (locked): a new window, off screen, with an accessibility
    // element of its own.
    WindowNumber add_own_window();
    void remove_window(WindowNumber number);

    // The window list entry of a window (locked).
    Value entry(const Window& w);

  private:
    // Adds the node and its subtree; the caller lists it among the parent's children.
    int build(Node::Kind kind, ElementSpec spec, WindowNumber window, int parent, App& app);
    void layout_menu_bar(int bar);
    // Where the menu opens when its owner (a menu-bar item, a button, a menu item) shows it:
    // where its app puts it, else below the owner, or beside it for a submenu.
    base::Point menu_origin(const Node& owner, const Node& menu);
    void route_mouse(const platform::events::Event& e);
    void route_scroll(const platform::events::Event& e);
    // A mouse-down outside the open menus (of any app, or the program's) closes them and is
    // taken: true. One outside the program's windows also tells the program, and goes on.
    bool close_menus_elsewhere(int target);
    // The left and right buttons on this program's windows go to its AppKit; false when the
    // event is not the program's.
    bool own_window_mouse(int target, const platform::events::Event& e, std::size_t button,
                          bool down);
    // A mouse-down may start a drag, a mouse-dragged event carries it on, a mouse-up drops.
    void start_drag(int target, base::Point at);
    void carry_drag(base::Point at);
    void drop(base::Point at);
    void move_into(int node, int parent, base::Point top_left);
    int deepest(int id, base::Point p);
    void edit(Node& n, std::u16string_view insert, bool delete_backward);
};

// This program's pid: the simulated desktop runs inside it.
Pid own_pid();
// Whether the node is a menu that an app shows from inside a window (a context menu, a pop-up
// button's): like the menu bar's, it is a window of its own over every window, cut by none.
bool window_menu(const Node& n);
platform::ax::Element make_element(std::shared_ptr<World> world, Ref ref);
bool editable_role(std::string_view role);
// The range cut to a text of `length` UTF-16 units.
platform::TextRange clamp(platform::TextRange r, std::int64_t length);
// "file:///a%20b" → "/a b"; none for other schemes.
std::optional<std::filesystem::path> file_path(std::string_view url);

} // namespace sim::detail
