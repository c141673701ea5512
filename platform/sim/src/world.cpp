#include "world.h"

#include "compositor.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unistd.h>

namespace sim::detail {

std::string Node::role() const {
    auto it = attributes.find("AXRole");
    if (it == attributes.end()) return {};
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
    return it == attributes.end() || it->second.as_bool() != false;
}

bool Node::secure() const {
    auto it = attributes.find("AXSubrole");
    return it != attributes.end() && it->second.as_string() == "AXSecureTextField";
}

std::u16string Node::text() const {
    auto it = attributes.find("AXValue");
    if (it == attributes.end()) return {};
    const std::u16string* s = it->second.as_utf16();
    return s ? *s : std::u16string();
}

Pid own_pid() {
    return static_cast<Pid>(::getpid());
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
        if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
            out += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return std::filesystem::path(out);
}

bool editable_role(std::string_view role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField" ||
           role == "AXComboBox";
}

platform::TextRange clamp(platform::TextRange r, std::int64_t length) {
    r.location = std::clamp<std::int64_t>(r.location, 0, length);
    r.length = std::clamp<std::int64_t>(r.length, 0, length - r.location);
    return r;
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
    if (id < 0 || id >= static_cast<int>(nodes.size())) return nullptr;
    return &nodes[id];
}

int World::find_node(std::string_view name) const {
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
    if (!pending_values.empty()) {
        base::Instant now = base::now();
        std::erase_if(pending_values, [&](const PendingValue& p) {
            if (p.due > now) return false;
            Node& n = nodes[p.node];
            n.attributes["AXValue"] = p.value;
            n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
            return true;
        });
    }
    if (!pending_presses.empty()) {
        base::Instant now = base::now();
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
    if (std::none_of(apps.begin(), apps.end(),
                     [](const App& a) { return a.activation_due || a.tree_due || a.windows_due; }))
        return;
    base::Instant now = base::now();
    for (App& a : apps)
        if (a.windows_due && *a.windows_due <= now && a.running && !a.terminated) show_windows(a);
    for (App& a : apps)
        if (a.tree_due && *a.tree_due <= now) {
            a.tree_due.reset();
            a.tree_built = true;
        }
    for (App& a : apps)
        if (a.activation_due && *a.activation_due <= now) {
            a.activation_due.reset();
            if (a.running && !a.terminated) activate_now(a, a.activation_options);
        }
}

// ---------------------------------------------------------------------------------------
// Desktop behaviour

bool World::request_activation(App& a, std::uint32_t options, bool reopen) {
    if (!a.running || a.terminated) return false;
    switch (a.spec.activation) {
    case Activation::at_once:
        activate_now(a, options);
        break;
    case Activation::on_reopen:
        if (reopen) activate_now(a, options);
        break;
    case Activation::late:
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
    if (a.focused_window == 0 || !window(a.focused_window) || !window(a.focused_window)->on_screen)
        for (const Window& w : windows)
            if (w.pid == a.pid && w.on_screen) {
                a.focused_window = w.number;
                break;
            }
    if (options & platform::activation::all_windows) {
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
    auto to = std::find_if(windows.begin(), it,
                           [&](const Window& w) { return w.spec.layer <= it->spec.layer; });
    std::rotate(to, it, it + 1);
}

void World::raise_within_app(WindowNumber number) {
    Window* w = window(number);
    if (!w) return;
    if (w->pid == frontmost) return raise(number);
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
    a->focused_element = id;
    if (n.window != 0) a->focused_window = n.window;
}

namespace {

// A menu that opens and closes: one of a menu bar's, a context menu or a pop-up button's.
bool closing_menu(const Node& n) {
    return n.kind == Node::Kind::element && n.spec.hidden && n.role() == "AXMenu";
}

// Where a menu of `size` that opens with its top-left at `at` shows: moved in as far as it must
// be to lie whole in `room`, and at the room's top-left where it is larger.
base::Rect kept_in(base::Point at, base::Size size, const base::Rect& room) {
    auto keep = [](double start, double length, double low, double high) {
        return std::max(low, std::min(start, high - length));
    };
    return {keep(at.x, size.width, room.x, room.right()),
            keep(at.y, size.height, room.y, room.bottom()), size.width, size.height};
}

} // namespace

void World::close_menu(Node& menu) {
    menu_typing = {};
    menu.hidden = true;
    // The keyboard's highlight goes with the menu.
    for (int id : menu.children)
        if (auto it = nodes[id].attributes.find("AXSelected");
            it != nodes[id].attributes.end() && nodes[id].role() == "AXMenuItem")
            it->second = Value::boolean(false);
}

void World::close_menus(App& a) {
    for (Node& n : nodes)
        if (closing_menu(n) && n.pid == a.pid) close_menu(n);
}

void World::close_all_menus() {
    for (App& a : apps)
        close_menus(a);
}

bool World::open_menu(const Node& n, const App& a) const {
    return closing_menu(n) && n.pid == a.pid && !n.hidden;
}

int World::innermost_menu(const App& a) const {
    // The deepest in the tree.
    int menu = -1, deepest = -1;
    for (const Node& n : nodes) {
        if (!open_menu(n, a)) continue;
        int depth = 0;
        for (int id = n.parent; id >= 0; id = nodes[id].parent)
            ++depth;
        if (depth > deepest) menu = n.id, deepest = depth;
    }
    return menu;
}

int World::keyboard_focus(const App& a) const {
    int menu = innermost_menu(a);
    return menu >= 0 ? menu : a.focused_element;
}

bool World::in_menus(int node) const {
    if (node >= 0 && nodes[node].window == 0) return true;
    for (int id = node; id >= 0; id = nodes[id].parent)
        if (window_menu(nodes[id])) return true;
    return false;
}

void World::show_menu(int id, base::Point at) {
    // The menus it opens from stay open; every other open menu closes.
    auto opens_from = [&](int open) {
        for (int up = id; up >= 0; up = nodes[up].parent)
            if (up == open) return true;
        return false;
    };
    menu_typing = {};
    for (Node& n : nodes)
        if (closing_menu(n) && !n.hidden && !opens_from(n.id)) close_menu(n);
    if (own_menus_end && own_keyboard_window()) own_menus_end();
    Node& menu = nodes[id];
    std::vector<std::pair<int, base::Rect>> rows; // each item's frame inside the menu
    double width = menu.spec.frame ? menu.spec.frame->width : 0, bottom = 0;
    for (int c : menu.children) {
        const Node& item = nodes[c];
        if (item.kind == Node::Kind::value) continue;
        base::Rect row = item.spec.frame.value_or(base::Rect{0, bottom, 0, menu_row_height});
        bottom = row.bottom();
        auto title = item.attributes.find("AXTitle");
        double title_width = title == item.attributes.end()
                                 ? 0
                                 : painted_width(title->second.as_string().value_or(""));
        width = std::max(width, row.x + menu_title_inset + title_width + menu_title_end);
        rows.emplace_back(c, row);
    }
    const base::Size size{std::ceil(width), menu.spec.frame ? menu.spec.frame->height : bottom};
    // The display holding the point, else the main one, below the menu bar on the main one;
    // with no display, where it opens.
    const DisplaySpec* display = nullptr;
    for (const DisplaySpec& d : displays)
        if (!display || d.bounds.contains(at)) display = &d;
    base::Rect room = display ? display->bounds : base::Rect{at.x, at.y, 0, 0};
    if (display && display == &displays.front()) {
        room.y += menu_bar_height;
        room.height -= menu_bar_height;
    }
    const base::Rect placed = kept_in(at, size, room);
    // A context menu's frame is global, as a window's bounds are, and so is everything outside
    // windows; a pop-up button's menu lies where the button is.
    const bool global = menu.window == 0 || menu.context_menu;
    const base::Point origin = global ? base::Point{} : content_origin(nodes[menu.parent]);
    menu.frame = base::Rect{placed.x - origin.x, placed.y - origin.y, size.width, size.height};
    const base::Point items = menu.window == 0 ? base::Point{placed.x, placed.y} : base::Point{};
    for (const auto& [c, row] : rows)
        nodes[c].frame =
            base::Rect{items.x + row.x, items.y + row.y, size.width - row.x, row.height};
    menu.hidden = false;
}

base::Point World::menu_origin(const Node& owner, const Node& menu) {
    if (menu.spec.frame) {
        const base::Point o = menu.window == 0 ? base::Point{} : content_origin(owner);
        return {o.x + menu.spec.frame->x, o.y + menu.spec.frame->y};
    }
    const base::Rect f = global_frame(owner).value_or(base::Rect{pointer.x, pointer.y, 0, 0});
    if (owner.role() == "AXMenuItem") return {f.right(), f.y};
    return {f.x, f.bottom()};
}

bool window_menu(const Node& n) {
    return n.kind == Node::Kind::element && n.window != 0 && n.role() == "AXMenu";
}

std::vector<int> World::shown_menus(const Window& w) const {
    std::vector<int> menus;
    std::vector<int> pending;
    if (w.root >= 0) pending.assign(nodes[w.root].children.rbegin(), nodes[w.root].children.rend());
    while (!pending.empty()) {
        const Node& n = nodes[pending.back()];
        pending.pop_back();
        if (n.kind == Node::Kind::value || n.hidden) continue;
        if (window_menu(n)) menus.push_back(n.id);
        pending.insert(pending.end(), n.children.rbegin(), n.children.rend());
    }
    return menus;
}

void World::press(Node& n) {
    ++n.presses;
    bool shows = n.spec.on_press == OnPress::show_menu || n.spec.on_press == OnPress::open_window;
    if (shows && n.spec.press_delay > base::Duration::zero()) {
        std::erase_if(pending_presses, [&](const PendingPress& p) { return p.node == n.id; });
        pending_presses.push_back({n.id, base::now() + n.spec.press_delay});
    } else if (shows) {
        show_press_effect(n);
    } else if (n.spec.on_press == OnPress::toggle) {
        auto it = n.attributes.find("AXValue");
        bool on = it != n.attributes.end() && it->second.as_int64().value_or(0) != 0;
        n.attributes["AXValue"] = Value::integer(on ? 0 : 1);
    }
    // Choosing a command closes the menus it sat in; an item that opens a submenu keeps them.
    if (n.role() == "AXMenuItem" && n.spec.on_press != OnPress::show_menu)
        if (App* a = app(n.pid)) close_menus(*a);
}

void World::show_press_effect(Node& n) {
    if (n.spec.on_press == OnPress::show_menu) {
        for (int c : n.children)
            if (nodes[c].role() == "AXMenu") show_menu(c, menu_origin(n, nodes[c]));
    } else if (n.spec.on_press == OnPress::open_window) {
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
        std::filesystem::path path = file_path(url).value_or(std::filesystem::path(url));
        // A folder's URL may end in a slash.
        std::string name = path.filename().string();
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
    a.activation_due.reset();
    a.windows_due.reset();
    for (Window& w : windows)
        if (w.pid == a.pid) w.on_screen = false;
    if (frontmost == a.pid) {
        frontmost = 0;
        for (const Window& w : windows)
            if (w.on_screen && w.spec.layer == 0) {
                frontmost = w.pid;
                break;
            }
    }
}

bool World::launch(App& a) {
    if (a.running && !a.terminated) return false;
    a.running = true;
    a.terminated = false;
    if (a.spec.launch_delay > base::Duration::zero())
        a.windows_due = base::now() + a.spec.launch_delay;
    else
        show_windows(a);
    return true;
}

void World::show_windows(App& a) {
    a.windows_due.reset();
    std::vector<WindowNumber> shown;
    for (Window& w : windows)
        if (w.pid == a.pid) {
            w.on_screen = true;
            shown.push_back(w.number);
            if (a.focused_window == 0) a.focused_window = w.number;
        }
    // Windows that show up for the app in front open in front.
    if (frontmost == a.pid)
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            raise(*it);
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
    if (w.on_screen) d.emplace_back(platform::window_key::is_on_screen, Value::boolean(true));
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

} // namespace sim::detail
