// Building the world from a scene.
#include "base/unicode.h"
#include "compositor.h"
#include "world.h"

#include <algorithm>
#include <set>
#include <utility>

namespace sim::detail {

namespace {

// Empty text leaves the attribute out altogether, so a lookup finds nothing instead of an empty
// string; layout_menu_bar tells an untitled item that way.
void put(std::map<std::string, Value, std::less<>>& attrs, const char* name,
         const std::string& text) {
    if (!text.empty()) attrs[name] = Value::string(text);
}

} // namespace

World::World(Scene scene) {
    permissions.accessibility = scene.accessibility_granted;
    permissions.screen_capture = scene.screen_capture_granted;
    displays = scene.displays;
    // At least one display must exist, because layout_menu_bar takes displays.front() without
    // checking.
    if (displays.empty()) displays.push_back({1, {0, 0, 1440, 900}, 2});
    platform::DisplayId next_display = 1;
    // An id of 0 asks for the lowest free one. The search looks at the ids already handed out too:
    // 0, 1, 0 becomes 2, 1, 3.
    for (auto& d : displays)
        if (d.id == 0) {
            while (std::any_of(displays.begin(), displays.end(),
                               [&](const DisplaySpec& o) { return o.id == next_display; }))
                ++next_display;
            d.id = next_display;
        }

    // This program is always among the running apps; a scene may describe it further.
    const Pid program_pid = own_pid();
    bool scene_has_own =
        std::any_of(scene.apps.begin(), scene.apps.end(), [](const AppSpec& a) { return a.own; });
    if (!scene_has_own) {
        AppSpec own;
        own.name = "Pavonix";
        own.own = true;
        scene.apps.push_front(std::move(own));
    }

    // Pids and window numbers the scene gives are all gathered before any is handed out, so a
    // generated one can't clash with one given further on. An app without a pid gets 40002 if a
    // later app claims 40001.
    std::set<Pid> used_pids{program_pid};
    std::set<WindowNumber> used_numbers;
    for (const auto& a : scene.apps) {
        if (a.pid != 0 && !a.own) used_pids.insert(a.pid); // this program's pid stays its own
        for (const auto& w : a.windows)
            if (w.number != 0) used_numbers.insert(w.number);
    }
    Pid next_pid = 40001;
    WindowNumber next_number = 100;

    for (AppSpec& spec : scene.apps) {
        // Windows and menu bar are taken out before the spec moves into the app, since they become
        // Window records and nodes instead.
        std::deque<WindowSpec> window_specs = std::exchange(spec.windows, {});
        std::vector<ElementSpec> menu_bar = std::exchange(spec.menu_bar, {});
        App a;
        if (spec.own) {
            // Another app that names this program's pid falls through to the last branch and gets
            // a generated one.
            a.pid = program_pid;
        } else if (spec.pid != 0 && spec.pid != program_pid) {
            a.pid = spec.pid;
        } else {
            while (used_pids.count(next_pid))
                ++next_pid;
            a.pid = next_pid;
            used_pids.insert(next_pid);
        }
        a.running = spec.running;
        a.tree_built = !spec.tree_on_request;
        a.spec = std::move(spec);
        apps.push_back(std::move(a));
        // Bound after the push, because build writes the focus into the app it is given and that
        // has to be the stored one.
        App& app = apps.back();
        app.root = build(Node::Kind::app, element("AXApplication", app.spec.name), 0, -1, app);

        for (WindowSpec& ws : window_specs) {
            Window w;
            w.number = ws.number;
            if (w.number == 0) {
                while (used_numbers.count(next_number))
                    ++next_number;
                w.number = next_number;
                used_numbers.insert(next_number);
            }
            w.pid = app.pid;
            w.on_screen = ws.on_screen && app.running;
            w.entry = std::exchange(ws.entry, {});
            std::vector<ElementSpec> elements = std::exchange(ws.elements, {});

            ElementSpec frame = element("AXWindow").named(ws.name);
            frame.subrole = "AXStandardWindow";
            frame.actions = {"AXRaise"};
            frame.settable = {"AXMain", "AXFocused"};
            w.spec = std::move(ws);
            // The window's root names the app's root as its parent, but is not added to that
            // root's children; it is reached through w.root.
            w.root = build(Node::Kind::window, std::move(frame), w.number, app.root, app);
            for (ElementSpec& e : elements) {
                int child = build(Node::Kind::element, std::move(e), w.number, w.root, app);
                nodes[w.root].children.push_back(child);
            }
            windows.push_back(std::move(w));
            // The first on-screen window in the scene's order gets the focus, unless build has
            // already met a focused element and set its window. A focused element in a later
            // window still replaces this choice.
            if (app.focused_window == 0 && windows.back().on_screen)
                app.focused_window = windows.back().number;
        }

        if (!menu_bar.empty()) {
            app.menu_bar = build(Node::Kind::element, element("AXMenuBar"), 0, app.root, app);
            for (ElementSpec& item : menu_bar) {
                int child = build(Node::Kind::element, std::move(item), 0, app.menu_bar, app);
                nodes[app.menu_bar].children.push_back(child);
            }
            layout_menu_bar(app.menu_bar);
        }
    }

    // Stacking: the numbers the scene orders first, then the rest as given.
    std::vector<Window> ordered;
    for (WindowNumber n : scene.order) {
        auto it = std::find_if(windows.begin(), windows.end(),
                               [&](const Window& w) { return w.number == n; });
        // A number that matches no window is skipped, and so is a repeat, as its window has
        // already left the list. Windows 100, 101, 102 with the order 102, 7, 102 end up as 102,
        // 100, 101.
        if (it == windows.end()) continue;
        ordered.push_back(std::move(*it));
        windows.erase(it);
    }
    for (auto& w : windows)
        ordered.push_back(std::move(w));
    windows = std::move(ordered);

    // A name picks the first app that bears it, running or not. Without a name it is the first
    // running app other than this program, and if none fits, frontmost is left as it was.
    for (const App& a : apps)
        if (!scene.frontmost.empty() ? a.spec.name == scene.frontmost
                                     : (a.running && !a.spec.own)) {
            frontmost = a.pid;
            break;
        }
    pointer = scene.pointer;
    default_apps = scene.default_apps;
    // Node ids start at 0, so -1 stands for no node.
    down_target.fill(-1);
}

// Menu bars sit at the top of the main display with their items side by side; their menus are
// laid out as they open (show_menu). Frames a scene gives stay.
void World::layout_menu_bar(int bar) {
    const base::Rect& screen = displays.front().bounds;
    Node& b = nodes[bar];
    if (!b.frame) b.frame = base::Rect{screen.x, screen.y, screen.width, menu_bar_height};
    double x = screen.x + menu_bar_inset;
    for (int id : std::vector<int>(b.children)) {
        Node& item = nodes[id];
        // A bare value is no element, so it takes up no room in the bar.
        if (item.kind == Node::Kind::value) continue;
        auto title = item.attributes.find("AXTitle");
        // An untitled item is given the width of four characters.
        std::size_t chars =
            title == item.attributes.end() ? 4 : base::char_count(*title->second.as_string());
        if (!item.frame)
            item.frame = base::Rect{x, screen.y, menu_title_width(chars), menu_bar_height};
        // The next item starts where this one ends, even when the scene gave the frame: one at x
        // 200 and 50 wide puts the next at 250.
        x = item.frame->right();
    }
}

// Appends the node and then, recursively, its descendants, and returns its id, which is also its
// index in nodes. Linking it into the parent's children is left to the caller.
int World::build(Node::Kind kind, ElementSpec spec, WindowNumber window, int parent, App& app) {
    Node n;
    n.kind = spec.not_element ? Node::Kind::value : kind;
    n.id = static_cast<int>(nodes.size());
    n.pid = app.pid;
    n.window = window;
    n.parent = parent;
    // Taken out before the spec may be replaced below, so even a bare value keeps its children.
    std::vector<ElementSpec> children = std::exchange(spec.children, {});
    std::vector<ElementSpec> context_items = std::exchange(spec.context_menu, {});
    if (n.kind == Node::Kind::value) {
        // Only the value counts: the slot is no element to find, read or press.
        ElementSpec plain;
        plain.not_element = std::move(spec.not_element);
        spec = std::move(plain);
    } else {
        put(n.attributes, "AXRole", spec.role);
        put(n.attributes, "AXSubrole", spec.subrole);
        put(n.attributes, "AXTitle", spec.title);
        put(n.attributes, "AXDescription", spec.description);
        put(n.attributes, "AXIdentifier", spec.identifier);
        if (spec.value) n.attributes["AXValue"] = *spec.value;
        if (spec.enabled) n.attributes["AXEnabled"] = Value::boolean(*spec.enabled);
        // Applied after the named fields, so an attribute listed here overrides the one derived
        // from them.
        for (const auto& [k, v] : spec.attributes)
            n.attributes[k] = v;
        n.frame = spec.frame;
        n.hidden = spec.hidden;
        n.errors.insert(spec.errors.begin(), spec.errors.end());
        n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
    }
    n.spec = std::move(spec);
    int id = n.id;
    // The last focused element built wins. One in the menu bar has window 0 and leaves the focused
    // window alone.
    if (n.kind != Node::Kind::value && n.spec.focused) {
        app.focused_element = id;
        if (window != 0) app.focused_window = window;
    }
    nodes.push_back(std::move(n));
    for (ElementSpec& c : children) {
        int child = build(Node::Kind::element, std::move(c), window, id, app);
        // The parent is looked up by index after build returns, so no reference into nodes is held
        // while it grows.
        nodes[id].children.push_back(child);
    }
    if (!context_items.empty()) {
        // Laid out at the pointer as it opens.
        ElementSpec menu = element("AXMenu");
        menu.hidden = true;
        menu.children = std::move(context_items);
        int child = build(Node::Kind::element, std::move(menu), window, id, app);
        nodes[child].context_menu = true;
        nodes[id].children.push_back(child);
    }
    return id;
}

// Numbers are not reused after a window is removed: with windows 100 and 104 the new one is 105,
// and the next is 106 even if 105 has gone. The window starts off screen, at the end of the list.
WindowNumber World::add_own_window() {
    WindowNumber number = 100;
    for (const Window& w : windows)
        number = std::max(number, w.number + 1);
    number = std::max(number, next_own_window);
    next_own_window = number + 1;
    App* own = app(own_pid());
    Window w;
    w.number = number;
    w.pid = own_pid();
    w.on_screen = false;
    w.spec.layer = 0;
    ElementSpec frame = element("AXWindow");
    frame.subrole = "AXSystemDialog";
    if (own) w.root = build(Node::Kind::window, std::move(frame), number, own->root, *own);
    windows.push_back(std::move(w));
    return number;
}

// Only the window record goes. Its nodes stay, as erasing them would shift the others away from
// the ids that index them.
void World::remove_window(WindowNumber number) {
    std::erase_if(windows, [&](const Window& w) { return w.number == number; });
}

} // namespace sim::detail
