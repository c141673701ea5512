/*
 * Models a Mac desktop in memory: apps, windows kept front to back, and one flat table of nodes
 * that forms the accessibility trees. The constructor turns a scene into these; afterwards
 * accessibility calls (read, write, perform) and input events (deliver) act on the same nodes,
 * focus fields and window order. Nodes link to parents and children by their index in the table.
 * Delayed effects wait in queues with a due time until settle applies them, so time passes for the
 * model when settle is called. The calls that take a Ref index the table with it directly, so
 * valid has to hold for it first.
 */
#include "sim/world.h"

#include "base/unicode.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace sim::detail {

namespace ev = platform::events;

std::string Node::role() const {
    auto it = attributes.find("AXRole");
    if (it == attributes.end()) return {};
    // A role that is no string counts as no role.
    return it->second.as_string().value_or("");
}

bool Node::has_action(std::string_view action) const {
    return std::find(spec.actions.begin(), spec.actions.end(), action) != spec.actions.end();
}

bool Node::is_settable(std::string_view attribute) const {
    return std::find(spec.settable.begin(), spec.settable.end(), attribute) != spec.settable.end();
}

bool Node::enabled() const {
    auto it = attributes.find("AXEnabled");
    // Enabled unless AXEnabled is plainly false: a missing attribute or one that is no boolean
    // leaves the node enabled.
    return it == attributes.end() || it->second.as_bool() != false;
}

bool Node::secure() const {
    auto it = attributes.find("AXSubrole");
    return it != attributes.end() && it->second.as_string() == "AXSecureTextField";
}

std::u16string Node::text() const {
    auto it = attributes.find("AXValue");
    if (it == attributes.end()) return {};
    // A value that is no string, such as the integer of a toggle, reads as empty text. Lengths and
    // selections count the UTF-16 units of this string.
    const std::u16string* s = it->second.as_utf16();
    return s ? *s : std::u16string();
}

std::optional<std::filesystem::path> file_path(std::string_view url) {
    constexpr std::string_view prefix = "file://";
    if (!url.starts_with(prefix)) return std::nullopt;
    url.remove_prefix(prefix.size());
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // A broken escape is kept as it stands: "a%20b" decodes to "a b", while "a%2" and "a%zz"
        // come through unchanged. The bound i + 2 < size keeps both digits inside the string.
        if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
            out += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return std::filesystem::path(out);
}

// These roles take typed text, report a selected range and gain focus by a click even when the
// scene does not list AXFocused as settable.
bool editable_role(std::string_view role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField" ||
           role == "AXComboBox";
}

platform::TextRange clamp(platform::TextRange r, std::int64_t length) {
    // The location goes first, as the room for the length depends on it: with length 10, {8, 5}
    // becomes {8, 2} and {-3, 4} becomes {0, 4}. The length passed in must not be negative.
    r.location = std::clamp<std::int64_t>(r.location, 0, length);
    r.length = std::clamp<std::int64_t>(r.length, 0, length - r.location);
    return r;
}

namespace {

void put(std::map<std::string, Value, std::less<>>& attrs, const char* name,
         const std::string& text) {
    // An empty field leaves no attribute behind, so reading it reports attribute_unsupported
    // instead of an empty string.
    if (!text.empty()) attrs[name] = Value::string(text);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Building

World::World(Scene scene) {
    displays = scene.displays;
    // At least one display has to exist, because layout_menu_bar takes the first one for its
    // screen.
    if (displays.empty()) displays.push_back({1, {0, 0, 1440, 900}, 2});
    platform::DisplayId next_display = 1;
    for (auto& d : displays)
        if (d.id == 0) {
            // Ids the scene gives are skipped, also those of displays further on: ids 0, 1, 0
            // become 2, 1, 3.
            while (std::any_of(displays.begin(), displays.end(),
                               [&](const DisplaySpec& o) { return o.id == next_display; }))
                ++next_display;
            d.id = next_display;
        }

    // This program is always among the running apps; a scene may describe it further.
    const Pid own_pid = static_cast<Pid>(getpid());
    bool scene_has_own =
        std::any_of(scene.apps.begin(), scene.apps.end(), [](const AppSpec& a) { return a.own; });
    if (!scene_has_own) {
        AppSpec own;
        own.name = "Pavonix";
        own.own = true;
        scene.apps.push_front(std::move(own));
    }

    // Given pids and window numbers are all gathered before any is handed out, so a generated one
    // cannot collide with one that appears later in the scene.
    std::set<Pid> used_pids{own_pid};
    std::set<WindowNumber> used_numbers;
    for (const auto& a : scene.apps) {
        if (a.pid != 0 && !a.own) used_pids.insert(a.pid); // this program's pid stays its own
        for (const auto& w : a.windows)
            if (w.number != 0) used_numbers.insert(w.number);
    }
    Pid next_pid = 40001;
    WindowNumber next_number = 100;

    for (AppSpec& spec : scene.apps) {
        // Windows and menu bar are taken out of the spec before it is stored, since they live on
        // as windows and nodes and not as part of the app's spec.
        std::deque<WindowSpec> window_specs = std::exchange(spec.windows, {});
        std::vector<ElementSpec> menu_bar = std::exchange(spec.menu_bar, {});
        App a;
        if (spec.own) {
            a.pid = own_pid;
        } else if (spec.pid != 0 && spec.pid != own_pid) {
            // A scene pid that happens to equal this process's own is not used; that app gets a
            // generated pid in the branch below.
            a.pid = spec.pid;
        } else {
            while (used_pids.count(next_pid))
                ++next_pid;
            a.pid = next_pid;
            used_pids.insert(next_pid);
        }
        a.running = spec.running;
        // An app without tree_on_request has its tree from the start; for others write sets a
        // timer and settle completes it.
        a.tree_built = !spec.tree_on_request;
        a.spec = std::move(spec);
        apps.push_back(std::move(a));
        // Taken after the push_back, because build records focus in the app it is given and that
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
            // Windows of an app that is not running wait off screen until launch shows them.
            w.on_screen = ws.on_screen && app.running;
            // Entry and elements are taken out before ws is moved into w.spec below; the name has
            // to be read before that move too.
            w.entry = std::exchange(ws.entry, {});
            std::vector<ElementSpec> elements = std::exchange(ws.elements, {});

            // The window node carries the scene's window name, so find_node can find a window the
            // same way as an element.
            ElementSpec frame = element("AXWindow").named(ws.name);
            frame.subrole = "AXStandardWindow";
            frame.actions = {"AXRaise"};
            frame.settable = {"AXMain", "AXFocused"};
            w.spec = std::move(ws);
            w.root = build(Node::Kind::window, std::move(frame), w.number, app.root, app);
            for (ElementSpec& e : elements) {
                int child = build(Node::Kind::element, std::move(e), w.number, w.root, app);
                // The parent is looked up by index after each build, because build appends to
                // nodes.
                nodes[w.root].children.push_back(child);
            }
            windows.push_back(std::move(w));
            // A focused element may have set focused_window while its window was being built, and
            // then that choice stands. Otherwise the first window on screen gets it.
            if (app.focused_window == 0 && windows.back().on_screen)
                app.focused_window = windows.back().number;
        }

        if (!menu_bar.empty()) {
            // Menu nodes have window number 0. Other methods tell menus from window content by
            // that, and global_frame takes their frames as global.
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
        // A number without a window is passed over, and so is a repeated one, whose window has
        // already been moved. With windows 3, 5, 7 and order 5, the result is 5, 3, 7, front to
        // back.
        if (it == windows.end()) continue;
        ordered.push_back(std::move(*it));
        windows.erase(it);
    }
    for (auto& w : windows)
        ordered.push_back(std::move(w));
    windows = std::move(ordered);

    // A named app comes to the front whether it runs or not, and the first one of that name wins.
    // Without a name it is the first running app other than this program.
    for (const App& a : apps)
        if (!scene.frontmost.empty() ? a.spec.name == scene.frontmost
                                     : (a.running && !a.spec.own)) {
            frontmost = a.pid;
            break;
        }
    pointer = scene.pointer;
    default_apps = scene.default_apps;
    // -1 stands for no pressed node, since 0 is a real node index.
    down_target.fill(-1);
}

// Menu bars sit at the top of the main display with their items side by side; each menu
// opens below its item, a submenu to the right of its item. Frames a scene gives stay.
void World::layout_menu_bar(int bar) {
    const base::Rect& screen = displays.front().bounds;
    Node& b = nodes[bar];
    if (!b.frame) b.frame = base::Rect{screen.x, screen.y, screen.width, 24};
    // Items are placed from left to right, each starting where the one before it ends, also when
    // that one has a frame from the scene.
    double x = screen.x + 10;
    for (int id : std::vector<int>(b.children)) {
        Node& item = nodes[id];
        // Bare value slots have no frame and take no room in the bar.
        if (item.kind == Node::Kind::value) continue;
        auto title = item.attributes.find("AXTitle");
        std::size_t chars =
            title == item.attributes.end() ? 4 : base::char_count(*title->second.as_string());
        // A title of 5 characters gives 16 + 8 * 5 = 56 points; an item without a title is
        // measured as 4 characters, so 48.
        if (!item.frame) item.frame = base::Rect{x, screen.y, 16 + 8.0 * chars, 24};
        x = item.frame->right();
        for (int c : std::vector<int>(item.children))
            if (nodes[c].role() == "AXMenu") layout_menu(c, {item.frame->x, item.frame->bottom()});
    }
}

// Frames here are global, as menus belong to no window. Three items without frames in a menu
// opened at y 24 sit at 24, 46 and 68, and the menu becomes 66 high. A submenu starts level with
// its item, at the item's right edge.
void World::layout_menu(int menu, base::Point origin) {
    constexpr double width = 220, row = 22;
    double y = origin.y;
    for (int id : std::vector<int>(nodes[menu].children)) {
        Node& item = nodes[id];
        if (item.kind == Node::Kind::value) continue;
        if (!item.frame) item.frame = base::Rect{origin.x, y, width, row};
        y = item.frame->bottom();
        for (int c : std::vector<int>(item.children))
            if (nodes[c].role() == "AXMenu") layout_menu(c, {item.frame->right(), item.frame->y});
    }
    // Set after the items, because y has by then reached the bottom of the last one.
    if (!nodes[menu].frame) nodes[menu].frame = base::Rect{origin.x, origin.y, width, y - origin.y};
}

// Appends one node and then its children, depth first, so a parent's index is lower than those of
// its descendants. Returns the new index; linking it into the parent's children is left to the
// caller.
int World::build(Node::Kind kind, ElementSpec spec, WindowNumber window, int parent, App& app) {
    Node n;
    n.kind = spec.not_element ? Node::Kind::value : kind;
    // The id must equal the slot the node will take, so nothing may be added to nodes between here
    // and the push_back.
    n.id = static_cast<int>(nodes.size());
    n.pid = app.pid;
    n.window = window;
    n.parent = parent;
    std::vector<ElementSpec> children = std::exchange(spec.children, {});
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
        // Applied last, so an attribute given by name replaces the one made from a field, for
        // example AXTitle over title.
        for (const auto& [k, v] : spec.attributes)
            n.attributes[k] = v;
        n.frame = spec.frame;
        n.hidden = spec.hidden;
        // The caret starts behind the last character. This needs AXValue to be in place, as text()
        // reads it.
        n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
    }
    n.spec = std::move(spec);
    int id = n.id;
    // With several focused elements in one app the last one built wins, and its window becomes the
    // focused one. Elements of the menu bar leave the focused window alone.
    if (n.kind != Node::Kind::value && n.spec.focused) {
        app.focused_element = id;
        if (window != 0) app.focused_window = window;
    }
    nodes.push_back(std::move(n));
    for (ElementSpec& c : children) {
        int child = build(Node::Kind::element, std::move(c), window, id, app);
        // Goes through the index and not a reference taken earlier, because the recursive build
        // has grown nodes.
        nodes[id].children.push_back(child);
    }
    return id;
}

// ---------------------------------------------------------------------------------------
// Lookups

App* World::app(Pid pid) {
    for (App& a : apps)
        if (a.pid == pid) return &a;
    return nullptr;
}

Window* World::window(WindowNumber number) {
    for (Window& w : windows)
        if (w.number == number) return &w;
    return nullptr;
}

Node* World::node(int id) {
    // Negative ids, used for "no node", and ids past the end both give null.
    if (id < 0 || id >= static_cast<int>(nodes.size())) return nullptr;
    return &nodes[id];
}

int World::find_node(std::string_view name) const {
    // Unnamed nodes hold an empty name, so an empty search would otherwise match the first of
    // them. Among equal names the first one built is found.
    if (name.empty()) return -1;
    for (const Node& n : nodes)
        if (n.spec.name == name) return n.id;
    return -1;
}

App* World::app_by_path(const std::filesystem::path& path) {
    for (App& a : apps)
        if (!a.spec.bundle_path.empty() && a.spec.bundle_path == path) return &a;
    return nullptr;
}

App* World::app_by_bundle_id(std::string_view bundle_id) {
    for (App& a : apps)
        if (!a.spec.bundle_id.empty() && a.spec.bundle_id == bundle_id) return &a;
    return nullptr;
}

void World::settle() {
    // Applies whatever has come due, in a fixed order: values, presses, focus, trees, activations.
    // Something due exactly now counts as due. Nothing here runs by itself, so a delayed effect
    // stays invisible until the next call.
    if (!pending_values.empty()) {
        base::Instant now = base::now();
        std::erase_if(pending_values, [&](const PendingValue& p) {
            if (p.due > now) return false;
            Node& n = nodes[p.node];
            n.attributes["AXValue"] = p.value;
            // The caret goes to the end of the new text, as with a write that takes effect at
            // once.
            n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
            return true;
        });
    }
    if (!pending_presses.empty()) {
        base::Instant now = base::now();
        // Due presses are copied out first, so the queue is already in order when their effects
        // are shown.
        std::vector<PendingPress> due;
        std::erase_if(pending_presses, [&](const PendingPress& p) {
            if (p.due > now) return false;
            due.push_back(p);
            return true;
        });
        for (const PendingPress& p : due)
            show_press_effect(nodes[p.node]);
    }
    if (!pending_focus.empty()) {
        base::Instant now = base::now();
        std::erase_if(pending_focus, [&](const PendingFocus& p) {
            if (p.due > now) return false;
            focus(p.node);
            return true;
        });
    }
    // Without a waiting tree or activation there is nothing left to do.
    if (std::none_of(apps.begin(), apps.end(),
                     [](const App& a) { return a.activation_due || a.tree_due; }))
        return;
    base::Instant now = base::now();
    for (App& a : apps)
        if (a.tree_due && *a.tree_due <= now) {
            a.tree_due.reset();
            a.tree_built = true;
        }
    for (App& a : apps)
        if (a.activation_due && *a.activation_due <= now) {
            a.activation_due.reset();
            // A request that outlived its app is dropped.
            if (a.running && !a.terminated) activate_now(a, a.activation_options);
        }
}

// ---------------------------------------------------------------------------------------
// Accessibility

bool World::valid(const Ref& ref) {
    // The nodes of an app that quit stay in the table, so it is the app's state that decides. A
    // Ref to such a node becomes valid again when launch restarts the app.
    if (ref.kind == Ref::Kind::system_wide) return true;
    const Node* n = node(ref.node);
    if (!n) return false;
    const App* a = app(n->pid);
    return a && a->running && !a->terminated;
}

App* World::app_of(const Ref& ref) {
    // The system-wide element stands for whichever app is in front at the time of the call; the
    // result is null when there is none.
    if (ref.kind == Ref::Kind::system_wide) return app(frontmost);
    const Node* n = node(ref.node);
    return n ? app(n->pid) : nullptr;
}

Value World::element_value(int id) {
    const Node& n = nodes[id];
    Ref r;
    r.kind = n.kind == Node::Kind::app ? Ref::Kind::app : Ref::Kind::node;
    r.node = id;
    r.pid = n.pid;
    return element_value(r);
}

Value World::element_value(const Ref& ref) {
    // shared_from_this needs a World already held by a shared_ptr, so element values cannot be
    // made inside the constructor.
    return Value::element(make_element(shared_from_this(), ref));
}

// Frames inside windows are relative to the nearest ancestor with a frame (the window at the
// top), shifted by the offsets of the scroll areas they sit in; outside windows they are
// global.
base::Point World::content_origin(const Node& a) {
    // Works together with global_frame, each calling the other one step further up the tree. Take
    // a window at (100, 50) and in it a scroll area at (10, 20), scrolled down by 30: the area
    // lies at (110, 70), its content starts at (110, 40), and a child at (5, 40) lands on (115,
    // 80).
    if (a.kind == Node::Kind::window) {
        const Window* w = window(a.window);
        return w ? base::Point{w->spec.bounds.x, w->spec.bounds.y} : base::Point{};
    }
    base::Point o;
    if (a.frame) {
        auto f = global_frame(a);
        o = {f->x, f->y};
    } else if (a.parent >= 0) {
        // An ancestor without a frame adds no offset of its own; its parent's origin passes
        // through.
        o = content_origin(nodes[a.parent]);
    }
    if (a.spec.content_size) {
        o.x -= a.scroll.x;
        o.y -= a.scroll.y;
    }
    return o;
}

std::optional<base::Rect> World::global_frame(const Node& n) {
    if (n.kind == Node::Kind::window) {
        const Window* w = window(n.window);
        // A window's place comes from its spec and not from its node, so a change to the bounds
        // carries all its content along.
        return w ? std::optional(w->spec.bounds) : std::nullopt;
    }
    if (!n.frame) return std::nullopt;
    // Nodes outside windows already hold global coordinates.
    if (n.window == 0 || n.parent < 0) return n.frame;
    base::Point o = content_origin(nodes[n.parent]);
    return base::Rect{o.x + n.frame->x, o.y + n.frame->y, n.frame->width, n.frame->height};
}

std::string World::record_name(const Ref& ref) {
    if (ref.kind == Ref::Kind::system_wide) return "AXSystemWide";
    const Node& n = nodes[ref.node];
    return n.spec.name.empty() ? n.role() : n.spec.name;
}

platform::ax::Result<Value> World::read(const Ref& ref, std::string_view attribute) {
    auto none = std::unexpected(Error::no_value);
    // The checks run from the special to the general: system-wide, app, window, window content,
    // and at the end the stored attributes. An attribute computed on the way therefore hides a
    // stored one of the same name.
    if (ref.kind == Ref::Kind::system_wide) {
        if (attribute == "AXRole") return Value::string("AXSystemWide");
        App* a = app(frontmost);
        if (attribute == "AXFocusedApplication") {
            if (!a) return none;
            return element_value(a->root);
        }
        if (attribute == "AXFocusedUIElement") {
            if (!a || a->focused_element < 0) return none;
            return element_value(a->focused_element);
        }
        return std::unexpected(Error::attribute_unsupported);
    }

    Node& n = nodes[ref.node];
    App& a = *app(n.pid);
    auto on_screen_window = [&](WindowNumber number) -> const Window* {
        const Window* w = window(number);
        return w && w->on_screen ? w : nullptr;
    };

    if (n.kind == Node::Kind::app) {
        if (attribute == "AXWindows" || attribute == "AXChildren") {
            platform::Array out;
            // The list follows the stacking order, front window first, and leaves out windows that
            // are off screen.
            for (const Window& w : windows)
                if (w.pid == a.pid && w.on_screen) out.push_back(element_value(w.root));
            if (attribute == "AXChildren" && a.menu_bar >= 0)
                out.push_back(element_value(a.menu_bar));
            return Value::array(std::move(out));
        }
        if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
            // The focused number may belong to a window that is off screen, for instance one that
            // has not been opened yet; this reports no value then.
            const Window* w = on_screen_window(a.focused_window);
            if (!w) return none;
            return element_value(w->root);
        }
        if (attribute == "AXFocusedUIElement") {
            if (a.focused_element < 0) return none;
            return element_value(a.focused_element);
        }
        if (attribute == "AXFrontmost") return Value::boolean(frontmost == a.pid);
        if (attribute == "AXMenuBar") {
            if (a.menu_bar < 0) return none;
            return element_value(a.menu_bar);
        }
        if (attribute == "AXParent") return none;
    }

    if (n.kind == Node::Kind::window) {
        const Window* w = window(n.window);
        // The accessibility title may differ from the title in the window list, which entry takes
        // from spec.title.
        if (attribute == "AXTitle") return Value::string(w->spec.ax_title.value_or(w->spec.title));
        if (attribute == "AXMain") return Value::boolean(a.focused_window == w->number);
        // Stricter than AXMain: the app must be in front as well.
        if (attribute == "AXFocused")
            return Value::boolean(frontmost == a.pid && a.focused_window == w->number);
        if (attribute == "AXFocusedUIElement") {
            // The app has one focused element; a window reports it just when it lies inside that
            // window.
            if (a.focused_element < 0 || nodes[a.focused_element].window != w->number) return none;
            return element_value(a.focused_element);
        }
    }

    if (n.kind != Node::Kind::app) {
        if (attribute == "AXChildren") {
            platform::Array out;
            // Windows of an app that builds its tree on request stay empty until it is built.
            if (n.kind == Node::Kind::window && !a.tree_built) return Value::array(std::move(out));
            // A closed menu is there, as menus are, but lists its items only once open.
            auto closed_menu = [](const Node& m) {
                // Closed means hidden now and hidden in the scene. Opening clears the node's flag,
                // while the spec keeps telling that the menu can be closed again.
                return m.hidden && m.spec.hidden && m.role() == "AXMenu";
            };
            if (closed_menu(n)) return Value::array(std::move(out));
            for (int c : n.children) {
                const Node& child = nodes[c];
                if (child.kind == Node::Kind::value)
                    out.push_back(*child.spec.not_element);
                else if (!child.hidden || closed_menu(child))
                    out.push_back(element_value(c));
            }
            return Value::array(std::move(out));
        }
        if (attribute == "AXParent") {
            if (n.parent < 0) return none;
            return element_value(n.parent);
        }
        if (attribute == "AXPosition" || attribute == "AXSize") {
            auto f = global_frame(n);
            if (!f) return std::unexpected(Error::attribute_unsupported);
            if (attribute == "AXPosition") return Value::point({f->x, f->y});
            return Value::size({f->width, f->height});
        }
        if ((attribute == "AXWindow" || attribute == "AXTopLevelUIElement") &&
            n.kind == Node::Kind::element && n.window != 0)
            return element_value(window(n.window)->root);
        if (n.kind == Node::Kind::element) {
            if (attribute == "AXFocused" && (editable_role(n.role()) || n.is_settable("AXFocused")))
                return Value::boolean(a.focused_element == n.id);
            // This is the app's own focus, so it may be true while another app is in front.
            if (attribute == "AXSelectedTextRange" && editable_role(n.role()))
                return Value::range(clamp(n.selection, static_cast<std::int64_t>(n.text().size())));
            // The real text stays in the attribute, where text() and edit go on using it; readers
            // see an empty string.
            if (attribute == "AXValue" && n.secure()) return Value::string("");
        }
    }

    auto it = n.attributes.find(attribute);
    if (it == n.attributes.end()) return std::unexpected(Error::attribute_unsupported);
    return it->second;
}

bool World::settable(const Ref& ref, std::string_view attribute) {
    if (ref.kind == Ref::Kind::system_wide) return false;
    const Node& n = nodes[ref.node];
    if (n.kind == Node::Kind::app)
        return attribute == "AXFrontmost" || attribute == "AXManualAccessibility" ||
               attribute == "AXEnhancedUserInterface";
    // Windows and elements take writes just for the attributes their spec lists, so an editable
    // element whose AXFocused can be read may still refuse a write to it.
    return n.is_settable(attribute);
}

Error World::write(const Ref& ref, std::string_view attribute, const Value& value) {
    if (!settable(ref, attribute)) return Error::attribute_unsupported;
    Node& n = nodes[ref.node];
    App& a = *app(n.pid);
    if (attribute == "AXFrontmost" && n.kind == Node::Kind::app) {
        // Success means that the request was taken. How and when the app comes forward is up to
        // request_activation, and writing false changes nothing.
        if (value.as_bool() == true) request_activation(a, 0);
        return Error::success;
    }
    if ((attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface") &&
        n.kind == Node::Kind::app && value.as_bool() == true && !a.tree_built && !a.tree_due) {
        // The timer starts once: a further write while it runs, or after the tree is built, does
        // not move it. With a zero delay the settle call builds the tree before write returns.
        // There is no return here, so the attribute is stored at the end and can be read back.
        a.tree_due = base::now() + *a.spec.tree_on_request;
        settle();
    }
    if (attribute == "AXMain" && n.kind == Node::Kind::window) {
        if (value.as_bool() == true) {
            a.focused_window = n.window;
            // Raising stays among the app's own windows unless the app is in front, so a
            // background app does not jump over others by this write.
            raise_within_app(n.window);
        }
        return Error::success;
    }
    if (attribute == "AXFocused") {
        auto b = value.as_bool();
        if (!b) return Error::illegal_argument;
        if (*b) {
            if (n.kind == Node::Kind::window) {
                a.focused_window = n.window;
                raise_within_app(n.window);
            } else if (n.spec.focus_delay > base::Duration::zero()) {
                // A newer request replaces the waiting one for the same element and starts its
                // delay afresh.
                std::erase_if(pending_focus, [&](const PendingFocus& p) { return p.node == n.id; });
                pending_focus.push_back({n.id, base::now() + n.spec.focus_delay});
            } else {
                focus(n.id);
            }
        } else if (a.focused_element == n.id) {
            // Writing false clears the focus just for the element that holds it; on any other
            // element it changes nothing and still succeeds.
            a.focused_element = -1;
        }
        return Error::success;
    }
    if (attribute == "AXSelectedTextRange") {
        auto r = value.as_range();
        if (!r) return Error::illegal_argument;
        std::int64_t end = static_cast<std::int64_t>(n.text().size());
        // Limits how far a selection may reach: with 10 units of text and a limit of 6, a request
        // for {4, 5} is stored as {4, 2}. The write reports success all the same, so a caller has
        // to read the range back to notice.
        if (n.spec.max_selection_end)
            end = std::clamp<std::int64_t>(*n.spec.max_selection_end, 0, end);
        n.selection = clamp(*r, end);
        return Error::success;
    }
    if (attribute == "AXValue") {
        // Reports success and leaves the value alone, so just a later read shows that nothing
        // changed.
        if (n.spec.ignores_value_writes) return Error::success;
        if (n.spec.value_write_delay > base::Duration::zero()) {
            // One waiting value for each node: a second write replaces the first and waits the
            // full delay again.
            std::erase_if(pending_values, [&](const PendingValue& p) { return p.node == n.id; });
            pending_values.push_back({n.id, value, base::now() + n.spec.value_write_delay});
            return Error::success;
        }
        n.attributes["AXValue"] = value;
        n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
        return Error::success;
    }
    n.attributes[std::string(attribute)] = value;
    return Error::success;
}

Error World::perform(const Ref& ref, std::string_view action) {
    if (ref.kind == Ref::Kind::system_wide) return Error::action_unsupported;
    Node& n = nodes[ref.node];
    // A missing action is reported before a disabled state, so the two cases give different
    // errors.
    if (!n.has_action(action)) return Error::action_unsupported;
    if (!n.enabled()) return Error::cannot_complete;
    if (action == "AXPress") {
        press(n);
    } else if (action == "AXRaise") {
        if (n.window != 0) {
            // An element raises the window it lies in; menu nodes have none and the action
            // succeeds without effect.
            app(n.pid)->focused_window = n.window;
            raise_within_app(n.window);
        }
    } else if (action == "AXCancel") {
        // Works on a menu itself or on an item or bar directly above it. Menus that the scene
        // shows from the start stay open.
        if (n.role() == "AXMenu" && n.spec.hidden) n.hidden = true;
        for (int c : n.children)
            if (nodes[c].role() == "AXMenu" && nodes[c].spec.hidden) nodes[c].hidden = true;
    } else if (action == "AXExpand" || action == "AXCollapse") {
        n.attributes["AXExpanded"] = Value::boolean(action == "AXExpand");
    } else if (action == "AXPick") {
        if (n.role() == "AXMenuItem")
            press(n);
        else
            n.attributes["AXSelected"] = Value::boolean(true);
    } else if (action == "AXScrollToVisible") {
        // Scrolls the nearest scroll area so that the element's top edge shows.
        for (int p = n.parent; p >= 0; p = nodes[p].parent) {
            Node& area = nodes[p];
            // Without a frame no distance can be worked out, so the search goes on upward.
            if (!area.spec.content_size || !area.frame || !n.frame) continue;
            auto mine = global_frame(n);
            auto view = global_frame(area);
            // An element fully in view stays put. With a view from y 100 to 300 and an element at
            // y 350, the offset grows by 250 and the element's top meets the view's top. One above
            // the view lowers the offset, at most to 0.
            if (mine && view && !(mine->y >= view->y && mine->bottom() <= view->bottom()))
                area.scroll.y = std::max(0.0, area.scroll.y + (mine->y - view->y));
            break;
        }
    }
    return Error::success;
}

int World::deepest(int id, base::Point p) {
    const Node& n = nodes[id];
    // A hidden node takes its whole subtree out of the search.
    if (n.kind == Node::Kind::value || n.hidden) return -1;
    auto f = global_frame(n);
    // Children may stick out of their parent (menus below the menu bar), except where a
    // window or a scroll area clips them.
    bool clips = n.kind == Node::Kind::window || n.spec.content_size;
    if (clips && f && !f->contains(p)) return -1;
    // The last child lies on top, so children are tried from the back. A node without a frame
    // cannot be hit itself, but its children can.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
        if (int hit = deepest(*it, p); hit >= 0) return hit;
    return f && f->contains(p) ? id : -1;
}

int World::hit(base::Point p, std::optional<Pid> only) {
    // Open menus and the menu bar lie above every window.
    if (App* a = app(only.value_or(frontmost)); a && a->menu_bar >= 0)
        if (int h = deepest(a->menu_bar, p); h >= 0) return h;
    for (const Window& w : windows) {
        // Fully transparent windows and those that ignore the mouse let the point through to what
        // lies behind.
        if (!w.on_screen || w.spec.alpha <= 0 || w.spec.ignores_mouse_events) continue;
        if (only && w.pid != *only) continue;
        // The first window that contains the point decides the result; windows behind it are not
        // asked.
        if (!w.spec.bounds.contains(p)) continue;
        const App* owner = app(w.pid);
        // Until the tree is built, there is nothing inside the window to find, so the window
        // itself is the target.
        if (owner && !owner->tree_built) return w.root;
        int h = deepest(w.root, p);
        return h >= 0 ? h : w.root;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Desktop behaviour

bool World::request_activation(App& a, std::uint32_t options, bool reopen) {
    // True tells that the app is running and took the request, not that it came to the front:
    // never, and on_reopen without reopen, return true as well and change nothing.
    if (!a.running || a.terminated) return false;
    switch (a.spec.activation) {
    case Activation::at_once:
        activate_now(a, options);
        break;
    case Activation::on_reopen:
        if (reopen) activate_now(a, options);
        break;
    case Activation::late:
        // Repeated requests keep the first due time, so asking again does not push the activation
        // back; the options of the latest request are the ones used.
        if (!a.activation_due) a.activation_due = base::now() + a.spec.activation_delay;
        a.activation_options = options;
        break;
    case Activation::never:
        break;
    }
    return true;
}

void World::activate_now(App& a, std::uint32_t options) {
    frontmost = a.pid;
    // Without a focused window on screen, the app's frontmost visible one takes over. If there is
    // none either, the app is in front with no window to raise.
    if (a.focused_window == 0 || !window(a.focused_window) || !window(a.focused_window)->on_screen)
        for (const Window& w : windows)
            if (w.pid == a.pid && w.on_screen) {
                a.focused_window = w.number;
                break;
            }
    if (options & platform::activation::all_windows) {
        // Brings the app's windows forward as a group and keeps the order within each half: A1 B1
        // A2 B2 becomes B1 B2 A1 A2 when B is activated.
        std::stable_partition(windows.begin(), windows.end(),
                              [&](const Window& w) { return w.pid == a.pid; });
    } else if (a.focused_window != 0) {
        raise(a.focused_window);
    }
}

// To the front of its layer: windows of higher layers (panels, the Dock) stay above.
void World::raise(WindowNumber number) {
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const Window& w) { return w.number == number; });
    if (it == windows.end()) return;
    // The search ends at the window itself, which meets the condition as well, so a window already
    // at the front of its layer stays in place. With layers 25, 0, 0, raising the last gives it
    // second place.
    auto to = std::find_if(windows.begin(), it,
                           [&](const Window& w) { return w.spec.layer <= it->spec.layer; });
    // Moves one window forward and shifts those it passes back by one, their order unchanged.
    std::rotate(to, it, it + 1);
}

void World::raise_within_app(WindowNumber number) {
    Window* w = window(number);
    if (!w) return;
    if (w->pid == frontmost) return raise(number);
    // A background app's window goes to the place of that app's foremost window and no further:
    // with A in front, raising B2 in A1 B1 A2 B2 gives A1 B2 B1 A2.
    auto first = std::find_if(windows.begin(), windows.end(),
                              [&](const Window& o) { return o.pid == w->pid; });
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const Window& o) { return o.number == number; });
    if (first < it) std::rotate(first, it, it + 1);
}

void World::focus(int id) {
    Node& n = nodes[id];
    App* a = app(n.pid);
    if (!a) return;
    // Changes the app's own focus and neither the window order nor the frontmost app.
    a->focused_element = id;
    if (n.window != 0) a->focused_window = n.window;
}

void World::close_menus(App& a) {
    for (Node& n : nodes)
        if (n.pid == a.pid && n.window == 0 && n.spec.hidden && n.role() == "AXMenu")
            n.hidden = true;
}

void World::press(Node& n) {
    // Counted at once, even when the effect is delayed or the node has none.
    ++n.presses;
    bool shows = n.spec.on_press == OnPress::show_menu || n.spec.on_press == OnPress::open_window;
    if (shows && n.spec.press_delay > base::Duration::zero()) {
        // Pressing again before the effect shows restarts the delay, so several quick presses show
        // it once.
        std::erase_if(pending_presses, [&](const PendingPress& p) { return p.node == n.id; });
        pending_presses.push_back({n.id, base::now() + n.spec.press_delay});
    } else if (shows) {
        show_press_effect(n);
    } else if (n.spec.on_press == OnPress::toggle) {
        auto it = n.attributes.find("AXValue");
        // A missing value or one that is no integer counts as off, so the first press sets 1.
        bool on = it != n.attributes.end() && it->second.as_int64().value_or(0) != 0;
        n.attributes["AXValue"] = Value::integer(on ? 0 : 1);
    }
    // Choosing a command closes the menus it sat in; an item that opens a submenu keeps them.
    if (n.role() == "AXMenuItem" && n.spec.on_press != OnPress::show_menu)
        if (App* a = app(n.pid)) close_menus(*a);
}

void World::show_press_effect(Node& n) {
    // Reached directly from press, or from settle after a delay.
    if (n.spec.on_press == OnPress::show_menu) {
        for (int c : n.children)
            if (nodes[c].role() == "AXMenu") nodes[c].hidden = false;
    } else if (n.spec.on_press == OnPress::open_window) {
        // An unknown window number opens nothing. The opened window is raised and gets its app's
        // focus, but frontmost is left as it was.
        if (Window* w = window(n.spec.opens_window)) {
            w->on_screen = true;
            if (App* owner = app(w->pid)) owner->focused_window = w->number;
            raise(w->number);
        }
    }
}

void World::select_revealed(App& viewer, const std::vector<std::string>& urls) {
    std::set<std::string> names;
    for (const std::string& url : urls) {
        // Text that is no file URL is taken as a plain path. Only the last part of the path is
        // compared, so equal names in different folders count as the same.
        std::filesystem::path path = file_path(url).value_or(std::filesystem::path(url));
        // A folder's URL may end in a slash.
        std::string name = path.filename().string();
        // For "/Users/a/Docs/" the file name is empty, and the parent path "/Users/a/Docs" yields
        // "Docs".
        if (name.empty()) name = path.parent_path().filename().string();
        if (!name.empty()) names.insert(name);
    }
    auto text = [](const Node& n, const char* attribute) {
        auto it = n.attributes.find(attribute);
        return it == n.attributes.end() ? std::string() : it->second.as_string().value_or("");
    };
    // Rows that know a selection state take the new one: the revealed items are selected,
    // every other row is not.
    for (Node& n : nodes) {
        if (n.pid != viewer.pid || n.window == 0 || !n.attributes.contains("AXSelected")) continue;
        bool revealed = names.contains(text(n, "AXTitle")) || names.contains(text(n, "AXValue")) ||
                        names.contains(text(n, "AXDescription"));
        n.attributes["AXSelected"] = Value::boolean(revealed);
    }
}

void World::quit(App& a) {
    a.terminated = true;
    a.running = false;
    // A waiting activation must not bring back an app that has quit. focused_window is kept, so
    // launch finds it again.
    a.activation_due.reset();
    for (Window& w : windows)
        if (w.pid == a.pid) w.on_screen = false;
    if (frontmost == a.pid) {
        frontmost = 0;
        // The windows of the app are off screen by now, so this finds the next app. Windows on
        // other layers, such as panels, do not pass the front on; if no window qualifies,
        // frontmost stays 0.
        for (const Window& w : windows)
            if (w.on_screen && w.spec.layer == 0) {
                frontmost = w.pid;
                break;
            }
    }
}

bool World::launch(App& a) {
    // False means that the app was already running and nothing was touched.
    if (a.running && !a.terminated) return false;
    a.running = true;
    a.terminated = false;
    for (Window& w : windows)
        if (w.pid == a.pid) {
            // Shows all the app's windows, also those the scene kept off screen. The app is not
            // brought to the front here.
            w.on_screen = true;
            if (a.focused_window == 0) a.focused_window = w.number;
        }
    return true;
}

Value World::entry(const Window& w) {
    platform::Dictionary d;
    d.emplace_back(platform::window_key::number, Value::integer(w.number));
    d.emplace_back(platform::window_key::layer, Value::integer(w.spec.layer));
    d.emplace_back(platform::window_key::owner_pid, Value::integer(w.pid));
    const App* a = app(w.pid);
    if (a && !a->spec.name.empty())
        d.emplace_back(platform::window_key::owner_name, Value::string(a->spec.name));
    if (!w.spec.title.empty())
        d.emplace_back(platform::window_key::name, Value::string(w.spec.title));
    d.emplace_back(platform::window_key::bounds, platform::rect_dictionary(w.spec.bounds));
    d.emplace_back(platform::window_key::alpha, Value::real(w.spec.alpha));
    // The key is left out for windows off screen instead of being false.
    if (w.on_screen) d.emplace_back(platform::window_key::is_on_screen, Value::boolean(true));
    // The scene has the last word on each key: a none value removes it, another value replaces it
    // or is added at the end.
    for (const auto& [key, value] : w.entry) {
        auto it = std::find_if(d.begin(), d.end(), [&](const auto& kv) { return kv.first == key; });
        if (value.is_none()) {
            if (it != d.end()) d.erase(it);
        } else if (it != d.end()) {
            it->second = value;
        } else {
            d.emplace_back(key, value);
        }
    }
    return Value::dictionary(std::move(d));
}

// ---------------------------------------------------------------------------------------
// Input

void World::deliver(LoggedEvent e) {
    // Effects already due come first, so the event meets the desktop as it stands now, for example
    // a menu that has just opened.
    settle();
    // Logged before the check below, so undelivered events appear in the log as well.
    events.push_back(e);
    if (!e.delivered) return;
    const ev::Event& event = e.event;
    // Events posted to one process bypass counters, pointer and focus order: keys go straight to
    // that app, and other types end here after being logged.
    if (e.origin == LoggedEvent::Origin::posted_to_pid) {
        if (ev::is_key_type(event.type())) send_key(e.pid, event);
        return;
    }
    ++counters[static_cast<std::uint32_t>(event.type())];
    if (ev::is_mouse_type(event.type()))
        route_mouse(event);
    else if (event.type() == ev::Type::scroll_wheel)
        route_scroll(event);
    else if (ev::is_key_type(event.type()))
        send_key(frontmost, event);
}

void World::route_mouse(const ev::Event& e) {
    using T = ev::Type;
    // Moves and drags update the pointer too, though they go no further than this.
    pointer = e.location();
    T t = e.type();
    std::size_t button = 0;
    if (t == T::right_mouse_down || t == T::right_mouse_up || t == T::right_mouse_dragged)
        button = 1;
    else if (t == T::other_mouse_down || t == T::other_mouse_up || t == T::other_mouse_dragged)
        button = static_cast<std::size_t>(
            std::clamp<std::int64_t>(e.integer_field(ev::field::mouse_button_number), 2, 31));

    bool down = t == T::left_mouse_down || t == T::right_mouse_down || t == T::other_mouse_down;
    bool up = t == T::left_mouse_up || t == T::right_mouse_up || t == T::other_mouse_up;
    if (!down && !up) return;
    int target = hit(pointer, std::nullopt);
    if (down) {
        buttons[button] = true;
        // Stored even when it is -1, so a press on empty space cannot turn into a click on
        // release.
        down_target[button] = target;
        if (target < 0) return;
        Node& n = nodes[target];
        App* a = app(n.pid);
        if (!a) return;
        // A click outside the open menus closes them.
        bool in_menus = n.window == 0;
        if (!in_menus)
            if (App* front = app(frontmost)) close_menus(*front);
        if (n.window != 0) {
            a->focused_window = n.window;
            raise(n.window);
        }
        // A click brings the app forward whatever its activation setting says, so an activation
        // still waiting is no longer needed.
        if (frontmost != a->pid) frontmost = a->pid;
        a->activation_due.reset();
        if (n.kind == Node::Kind::element && n.enabled() &&
            (editable_role(n.role()) || n.is_settable("AXFocused"))) {
            focus(n.id);
            // The caret goes to the end of the text, wherever in the field the click fell.
            n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
        }
        return;
    }
    buttons[button] = false;
    int pressed = down_target[button];
    down_target[button] = -1;
    // The press happens on release, and just when the left button went down on the same node:
    // dragging off a button before letting go does nothing.
    if (button == 0 && target >= 0 && target == pressed) {
        Node& n = nodes[target];
        if (n.kind == Node::Kind::element && n.has_action("AXPress") && n.enabled()) press(n);
    }
}

void World::route_scroll(const ev::Event& e) {
    int target = hit(e.location(), std::nullopt);
    // The nearest scroll area around the pointer takes the whole movement. Even when it is already
    // at its end, nothing is passed on to an outer area.
    for (int id = target; id >= 0; id = nodes[id].parent) {
        Node& area = nodes[id];
        if (!area.spec.content_size) continue;
        // Continuous deltas are used as they are, others count lines and are multiplied by
        // line_height.
        double unit = e.integer_field(ev::field::scroll_is_continuous) ? 1.0 : line_height;
        double dy = static_cast<double>(e.integer_field(ev::field::scroll_delta_axis1)) * unit;
        double dx = static_cast<double>(e.integer_field(ev::field::scroll_delta_axis2)) * unit;
        base::Size view =
            area.frame ? base::Size{area.frame->width, area.frame->height} : base::Size{};
        double max_x = std::max(0.0, area.spec.content_size->width - view.width);
        // Content 1000 high in a view of 300 scrolls from 0 to 700; content that fits does not
        // scroll. An area without a frame counts as a view of size 0.
        double max_y = std::max(0.0, area.spec.content_size->height - view.height);
        // A positive wheel delta scrolls toward the top of the content.
        area.scroll.y = std::clamp(area.scroll.y - dy, 0.0, max_y);
        area.scroll.x = std::clamp(area.scroll.x - dx, 0.0, max_x);
        return;
    }
}

void World::send_key(Pid pid, const ev::Event& e) {
    // Typing happens on key down; releases and modifier changes have no effect here.
    if (e.type() != ev::Type::key_down) return;
    App* a = app(pid);
    if (!a || a->terminated || a->focused_element < 0) return;
    Node& n = nodes[a->focused_element];
    std::int64_t keycode = e.integer_field(ev::field::keyboard_keycode);
    // Counted for any focused element, also a button or a disabled field, so this stands before
    // the check for editable roles.
    if (keycode == ev::key::return_key && e.unicode_string().empty()) ++n.returns;
    if (!editable_role(n.role()) || !n.enabled()) return;
    // With command held nothing is typed: A selects the whole text, and other keys are swallowed.
    if (e.flags() & ev::flag::command) {
        if (keycode == ev::key::a && e.unicode_string().empty())
            n.selection = {0, static_cast<std::int64_t>(n.text().size())};
        return;
    }
    // Text carried by the event wins over its key code, so a return key with a string types that
    // string.
    if (!e.unicode_string().empty()) return edit(n, e.unicode_string(), false);
    if (keycode == ev::key::delete_key) return edit(n, {}, true);
    // A field of another role gets no line break; there the key is just counted above.
    if (keycode == ev::key::return_key && n.role() == "AXTextArea") edit(n, u"\n", false);
}

void World::edit(Node& n, std::u16string_view insert, bool delete_backward) {
    std::u16string text = n.text();
    // Brings the selection inside the text, as replace throws for a start beyond the end.
    platform::TextRange r = clamp(n.selection, static_cast<std::int64_t>(text.size()));
    auto loc = static_cast<std::size_t>(r.location);
    auto len = static_cast<std::size_t>(r.length);
    // A selection is deleted as it is, and at the start of the text there is nothing before the
    // caret to delete.
    if (delete_backward && len == 0 && loc > 0) {
        // One character back: a surrogate pair goes as a whole.
        len = 1;
        --loc;
        if (loc > 0 && text[loc] >= 0xDC00 && text[loc] <= 0xDFFF && text[loc - 1] >= 0xD800 &&
            text[loc - 1] <= 0xDBFF) {
            --loc;
            ++len;
        }
    }
    // One call covers typing, replacing and deleting: in "hello" with {1, 3} selected, inserting
    // "u" gives "huo" and puts the caret at 2. With an empty insert the selected part just goes.
    text.replace(loc, len, insert);
    n.attributes["AXValue"] = Value::string16(text);
    n.selection = {static_cast<std::int64_t>(loc + insert.size()), 0};
}

} // namespace sim::detail
