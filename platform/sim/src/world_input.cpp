// Events reaching the desktop: clicks, drags, context menus, scrolls and keys.
#include "base/clock.h"
#include "base/unicode.h"
#include "compositor.h"
#include "world.h"

#include <algorithm>
#include <string>

namespace sim::detail {

namespace ev = platform::events;

// Each event is logged, those not delivered included, but only delivered ones go further. settle()
// runs before that, so the routing works on the state it leaves.
void World::deliver(LoggedEvent e) {
    settle();
    events.push_back(e);
    if (!e.delivered) return;
    const ev::Event& event = e.event;
    // Events posted to one process skip the counters and the desktop's routing. Only keys have an
    // effect there; a mouse or scroll event ends in the log.
    if (e.origin == LoggedEvent::Origin::posted_to_pid) {
        if (ev::is_key_type(event.type())) send_key(e.pid, event);
        return;
    }
    ++counters[static_cast<std::uint32_t>(event.type())];
    if (ev::is_mouse_type(event.type()))
        route_mouse(event);
    else if (event.type() == ev::Type::scroll_wheel)
        route_scroll(event);
    else if (ev::is_key_type(event.type()) && !own_window_takes_key(event))
        send_key(frontmost, event);
}

bool World::own_keyboard_window() const {
    return std::any_of(windows.begin(), windows.end(), [](const Window& w) {
        return w.pid == own_pid() && w.on_screen && w.takes_keyboard;
    });
}

// Keys are taken while one of the program's windows takes the keyboard, and also while
// own_in_flight is not zero and another app is in front. With the program itself in front and no
// such window, send_key() passes them on instead. Key-ups are taken too but not forwarded.
bool World::own_window_takes_key(const ev::Event& e) {
    if (!own_key_in_turn) return false;
    if (!own_keyboard_window() && (own_in_flight == 0 || frontmost == own_pid())) return false;
    if (e.type() == ev::Type::key_down) own_key_in_turn(e);
    return true;
}

void World::route_mouse(const ev::Event& e) {
    using T = ev::Type;
    // Set for every mouse event, so plain moves, which return further down, still update the
    // position.
    pointer = e.location();
    T t = e.type();
    std::size_t button = 0;
    if (t == T::right_mouse_down || t == T::right_mouse_up || t == T::right_mouse_dragged)
        button = 1;
    else if (t == T::other_mouse_down || t == T::other_mouse_up || t == T::other_mouse_dragged)
        button = static_cast<std::size_t>(
            std::clamp<std::int64_t>(e.integer_field(ev::field::mouse_button_number), 2, 31));

    if (t == T::left_mouse_dragged) {
        // A drag follows the window that took the mouse-down, even after the pointer has left it.
        if (own_down[0] != 0) {
            if (own_mouse) own_mouse(own_down[0], e);
            return;
        }
        if (drag) carry_drag(pointer);
        return;
    }
    bool down = t == T::left_mouse_down || t == T::right_mouse_down || t == T::other_mouse_down;
    bool up = t == T::left_mouse_up || t == T::right_mouse_up || t == T::other_mouse_up;
    if (!down && !up) return;
    // Found before anything is raised, focused or closed, so the target is what lay under the
    // pointer when the event came.
    int target = hit(pointer, std::nullopt);
    // A press that closes menus does nothing else. It is marked in closing_menus so that its
    // release is swallowed below; otherwise that release could reach the window underneath. This
    // comes before own_window_mouse(), so the program's windows do not get such a press either.
    if (down && close_menus_elsewhere(target)) {
        buttons[button] = true;
        down_target[button] = -1;
        closing_menus[button] = true;
        if (button == 0) drag.reset();
        return;
    }
    if (up && closing_menus[button]) {
        buttons[button] = false;
        closing_menus[button] = false;
        return;
    }
    // own_down does not have to cover all button numbers; buttons beyond its size are treated as
    // if no window of the program were involved.
    if (button < own_down.size() && own_window_mouse(target, e, button, down)) return;
    if (down) {
        buttons[button] = true;
        down_target[button] = target;
        if (button == 0) drag.reset();
        if (target < 0) return;
        Node& n = nodes[target];
        App* a = app(n.pid);
        if (!a) return;
        // The press takes effect in order: the window comes to the front, then its app, then the
        // element gets the focus. Menu bar items have no window, so they only bring their app
        // forward.
        if (n.window != 0) {
            a->focused_window = n.window;
            raise(n.window);
        }
        if (frontmost != a->pid) frontmost = a->pid;
        // The app is in front now, so an activation still waiting for its time is dropped.
        a->activation_due.reset();
        if (n.kind == Node::Kind::element && n.enabled() &&
            (editable_role(n.role()) || n.is_settable("AXFocused"))) {
            focus(n.id);
            // The caret goes to the end of the text, wherever in the field the click fell.
            n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
        }
        if (button == 0) start_drag(target, pointer);
        // The context menu opens on the press, not the release. A right press inside an open menu
        // does not open another.
        if (button == 1 && !in_menus(target)) show_context_menu(target, pointer);
        return;
    }
    buttons[button] = false;
    // Saved before it is cleared, as the comparison for a click below needs it.
    int pressed = down_target[button];
    down_target[button] = -1;
    if (button == 0 && drag) {
        // Read before drop(), which clears the drag.
        bool moved = drag->moved;
        drop(pointer);
        // What was carried somewhere else was not clicked.
        if (moved) return;
    }
    // A click needs press and release on the same node; sliding off a button before letting go
    // presses nothing. Whether it is enabled is judged at the release.
    if (button == 0 && target >= 0 && target == pressed) {
        Node& n = nodes[target];
        if (n.kind == Node::Kind::element && n.has_action("AXPress") && n.enabled()) press(n);
    }
}

// Null for no node, for nodes outside windows such as the menu bar, and for windows of other apps.
const Window* World::own_window_of(int node) {
    if (node < 0 || nodes[node].window == 0) return nullptr;
    const Window* w = window(nodes[node].window);
    return w && w->pid == own_pid() ? w : nullptr;
}

// The nearest ancestor with a context menu wins, starting at the node itself, so a row's menu
// comes before that of the list around it. Returns false when there is none up to the root.
bool World::show_context_menu(int node, base::Point at) {
    for (int id = node; id >= 0; id = nodes[id].parent)
        for (int c : nodes[id].children)
            if (nodes[c].context_menu) {
                show_menu(c, at);
                return true;
            }
    return false;
}

// Returns true when the press was spent on closing menus, and route_mouse() then stops. A press
// outside a popover is different: the program is told, but the press still goes on to its target.
bool World::close_menus_elsewhere(int target) {
    const Window* own = own_window_of(target);
    // The program's open menus are its windows on the pop-up menu level; its popover is one
    // above the normal level.
    bool own_menus = false, own_above = false;
    for (const Window& w : windows) {
        if (w.pid != own_pid() || !w.on_screen) continue;
        own_menus = own_menus || w.spec.layer >= pop_up_menu_level;
        own_above = own_above || (w.spec.layer > 0 && !w.spec.ignores_mouse_events);
    }
    bool on_own_menu = own && own->spec.layer >= pop_up_menu_level;
    bool menus =
        std::any_of(apps.begin(), apps.end(), [&](const App& a) { return innermost_menu(a) >= 0; });
    // Either kind of menu is enough: the program's menus with the press off them, or an app's menu
    // with the press outside all menus. Both kinds then close together.
    if ((own_menus && !on_own_menu) || (menus && !in_menus(target))) {
        close_all_menus();
        // The program's menus go with the click that ends them.
        for (Window& w : windows)
            if (w.pid == own_pid() && w.spec.layer >= pop_up_menu_level) w.on_screen = false;
        if (own_click_elsewhere) own_click_elsewhere();
        return true;
    }
    if (!own && own_above && own_click_elsewhere) own_click_elsewhere();
    return false;
}

// Returns true when the event belongs to the program and must not reach an app. A press is
// recorded in own_down, where the later drags and the release find their window; a press elsewhere
// records 0 and so clears an old entry.
bool World::own_window_mouse(int target, const ev::Event& e, std::size_t button, bool down) {
    const Window* own = own_window_of(target);
    WindowNumber number = own ? own->number : 0;
    WindowNumber went_down = own_down[button];
    if (down) own_down[button] = number;
    // Left to the apps are a press outside the program's windows and a release outside them whose
    // press was not theirs. A release over one of them after a press elsewhere is taken here but
    // forwarded to no window.
    if (number == 0 && (down || went_down == 0)) return false;
    // The program's AppKit handles the mouse on its own windows; no app is activated here.
    buttons[button] = down;
    down_target[button] = -1;
    if (button == 0) drag.reset();
    if (!down) own_down[button] = 0;
    // The window that took the mouse-down gets the mouse-up, wherever it is.
    WindowNumber to = down ? number : went_down;
    if (to != 0 && own_mouse) own_mouse(to, e);
    return true;
}

// The innermost draggable element around the target is carried. Without one, a window moves only
// if the press hit the window itself within its title bar, so pressing a button there does not
// drag it.
void World::start_drag(int target, base::Point at) {
    for (int id = target; id >= 0; id = nodes[id].parent) {
        const Node& n = nodes[id];
        if (n.kind != Node::Kind::element || !n.spec.draggable || !n.frame) continue;
        // The starting frame is kept as it is, relative for an element and global for a window.
        // Only distances are added to it later, so both kinds can be carried in the same way.
        drag = Drag{.node = id, .start = at, .origin = *n.frame};
        return;
    }
    const Node& n = nodes[target];
    if (n.kind != Node::Kind::window) return;
    if (Window* w = window(n.window); w && at.y < w->spec.bounds.y + title_bar_height)
        drag = Drag{.window = w->number, .start = at, .origin = w->spec.bounds};
}

// Needs a drag in progress. The position is computed from the start each time and not from the
// last step, so repeated calls do not add up: from an origin of 20 and a start at 100, the pointer
// at 130 gives 50, and at 110 gives 30.
void World::carry_drag(base::Point at) {
    double dx = at.x - drag->start.x;
    double dy = at.y - drag->start.y;
    base::Rect moved{drag->origin.x + dx, drag->origin.y + dy, drag->origin.width,
                     drag->origin.height};
    // Once set it stays set, so carrying something away and back to its start still does not count
    // as a click.
    drag->moved = drag->moved || dx != 0 || dy != 0;
    if (drag->node >= 0)
        nodes[drag->node].frame = moved;
    else if (Window* w = window(drag->window))
        w->spec.bounds = moved;
}

// Carries to the final point first, then looks for an element that accepts drops. If there is
// none, the element stays where it was let go, under its old parent. Windows end after the move.
void World::drop(base::Point at) {
    carry_drag(at);
    Drag done = *drag;
    drag.reset();
    if (done.node < 0 || !done.moved) return;
    Node& n = nodes[done.node];
    // What lies under the pointer beneath the element carried.
    n.hidden = true;
    int under = hit(at, std::nullopt);
    n.hidden = false;
    for (int id = under; id >= 0; id = nodes[id].parent) {
        if (nodes[id].kind != Node::Kind::element || !nodes[id].spec.accepts_drops) continue;
        // Taken while the old parent still applies, since the frame is relative to it.
        base::Rect now = *global_frame(n);
        if (id != n.parent) move_into(done.node, id, {now.x, now.y});
        return;
    }
}

// The element keeps its place on screen: its frame is recomputed for the new parent, so a top left
// of (400, 300) and a content origin of (350, 280) give (50, 20). The node needs a parent and a
// frame beforehand.
void World::move_into(int node, int parent, base::Point top_left) {
    Node& n = nodes[node];
    std::erase(nodes[n.parent].children, node);
    base::Point origin = content_origin(nodes[parent]);
    n.frame =
        base::Rect{top_left.x - origin.x, top_left.y - origin.y, n.frame->width, n.frame->height};
    n.parent = parent;
    // Added last, which puts it above its new siblings when deepest() looks for a hit.
    nodes[parent].children.push_back(node);
    // Dropped into another window, or another app, the element now belongs there.
    std::vector<int> subtree{node};
    while (!subtree.empty()) {
        Node& moved = nodes[subtree.back()];
        subtree.pop_back();
        moved.window = nodes[parent].window;
        moved.pid = nodes[parent].pid;
        subtree.insert(subtree.end(), moved.children.begin(), moved.children.end());
    }
}

// Goes by what lies under the pointer, not by the focus, and neither raises nor activates
// anything.
void World::route_scroll(const ev::Event& e) {
    int target = hit(e.location(), std::nullopt);
    if (target >= 0 && nodes[target].window != 0)
        if (const Window* w = window(nodes[target].window); w && w->pid == own_pid()) {
            // Continuous deltas are used as they come; others count lines, so a delta of 3 moves
            // by three times line_height.
            double unit = e.integer_field(ev::field::scroll_is_continuous) ? 1.0 : line_height;
            base::Point delta{
                static_cast<double>(e.integer_field(ev::field::scroll_delta_axis2)) * unit,
                static_cast<double>(e.integer_field(ev::field::scroll_delta_axis1)) * unit};
            const base::Rect& b = w->spec.bounds;
            base::Point at = e.location();
            // AppKit measures from the bottom left corner of the window: for a window at y 100
            // with height 400, a pointer at y 150 becomes 350.
            if (own_scroll) own_scroll(w->number, {at.x - b.x, b.y + b.height - at.y}, delta);
            return;
        }
    // The innermost scroll area takes the whole event, even at its limit, so the rest does not
    // pass to an outer one.
    for (int id = target; id >= 0; id = nodes[id].parent) {
        Node& area = nodes[id];
        if (!area.spec.content_size) continue;
        double unit = e.integer_field(ev::field::scroll_is_continuous) ? 1.0 : line_height;
        double dy = static_cast<double>(e.integer_field(ev::field::scroll_delta_axis1)) * unit;
        double dx = static_cast<double>(e.integer_field(ev::field::scroll_delta_axis2)) * unit;
        base::Size view =
            area.frame ? base::Size{area.frame->width, area.frame->height} : base::Size{};
        // Content smaller than the view gives 0, so it cannot scroll. An area without a frame
        // counts as a view of size zero.
        double max_x = std::max(0.0, area.spec.content_size->width - view.width);
        double max_y = std::max(0.0, area.spec.content_size->height - view.height);
        // A positive wheel delta scrolls toward the top of the content.
        area.scroll.y = std::clamp(area.scroll.y - dy, 0.0, max_y);
        area.scroll.x = std::clamp(area.scroll.x - dx, 0.0, max_x);
        return;
    }
}

// The order of the steps decides who gets a key: open menus, then moving the focus, key
// equivalents, arrows and at last the text. A key whose event carries a string counts as typed
// text, so most steps that go by the key code require that string to be empty.
void World::send_key(Pid pid, const ev::Event& e) {
    if (e.type() != ev::Type::key_down) return;
    App* a = app(pid);
    if (!a || a->terminated) return;
    // The program's AppKit handles keys for its own windows.
    if (a->pid == own_pid()) {
        if (own_key && a->focused_window != 0) own_key(a->focused_window, e);
        return;
    }
    std::int64_t keycode = e.integer_field(ev::field::keyboard_keycode);
    // Other flags are masked off, so they cannot keep a chord from matching.
    std::uint64_t chord_flags =
        e.flags() & (ev::flag::command | ev::flag::control | ev::flag::option | ev::flag::shift);
    // Has to come before key_in_menu(), which would swallow Escape without closing anything. The
    // key ends here even when no menu is open.
    if (keycode == ev::key::escape && chord_flags == 0) return close_menus(*a);
    if (key_in_menu(*a, e)) return;
    if (keycode == ev::key::tab && (chord_flags & ~ev::flag::shift) == 0 &&
        e.unicode_string().empty())
        return move_focus(*a, (chord_flags & ev::flag::shift) != 0);
    // Comes before the editing below, so a menu item with Command-A wins over selecting all text.
    if (e.unicode_string().empty() &&
        choose_key_equivalent(*a, std::uint16_t(keycode), chord_flags))
        return;
    if (chord_flags == 0 && e.unicode_string().empty() && move_by_arrow(*a, std::uint16_t(keycode)))
        return;
    if (a->focused_element < 0) return;
    Node& n = nodes[a->focused_element];
    // Counted for whatever has the focus, before the check that lets only enabled, editable
    // elements go on.
    if (keycode == ev::key::return_key && e.unicode_string().empty()) ++n.returns;
    if (!editable_role(n.role()) || !n.enabled()) return;
    // Apart from Command-A, a key with Command never changes the text.
    if (e.flags() & ev::flag::command) {
        if (keycode == ev::key::a && e.unicode_string().empty())
            n.selection = {0, static_cast<std::int64_t>(n.text().size())};
        return;
    }
    if (!e.unicode_string().empty()) return edit(n, e.unicode_string(), false);
    if (keycode == ev::key::delete_key) return edit(n, {}, true);
    // Only a text area gets a line break; in other fields Return is just counted above.
    if (keycode == ev::key::return_key && n.role() == "AXTextArea") edit(n, u"\n", false);
}

// True only when an item was pressed. The first match decides: if it is disabled the search stops
// with false, and the key goes on to the steps that follow in send_key(). The flags must be equal,
// so Command-Shift-S does not choose an item with Command-S.
bool World::choose_key_equivalent(App& a, std::uint16_t keycode, std::uint64_t flags) {
    if (a.menu_bar < 0) return false;
    KeyEquivalent chord{keycode, flags};
    // The menu bar's items in tree order, closed menus included.
    std::vector<int> pending{a.menu_bar};
    while (!pending.empty()) {
        int id = pending.back();
        pending.pop_back();
        Node& n = nodes[id];
        if (n.kind == Node::Kind::element && n.spec.key_equivalent == chord) {
            if (!n.enabled()) return false;
            press(n);
            return true;
        }
        // Pushed in reverse because the last one in comes out first, which gives tree order.
        pending.insert(pending.end(), n.children.rbegin(), n.children.rend());
    }
    return false;
}

namespace {

// A menu item that is highlighted, or a row that is selected.
bool selected(const Node& n) {
    // A missing attribute or one that is not a boolean counts as not selected.
    auto it = n.attributes.find("AXSelected");
    return it != n.attributes.end() && it->second.as_bool().value_or(false);
}

} // namespace

// While a menu is open this returns true for every key, used or not, so nothing typed then ends up
// in the text field behind it.
bool World::key_in_menu(App& a, const ev::Event& e) {
    int menu = innermost_menu(a);
    if (menu < 0) return false;
    std::vector<int> items;
    // Only visible, enabled items of the innermost menu can be reached, so the arrows skip
    // disabled ones, and a highlight on a disabled item counts as none.
    for (int id : nodes[menu].children)
        if (const Node& item = nodes[id]; item.kind == Node::Kind::element && !item.hidden &&
                                          item.role() == "AXMenuItem" && item.enabled())
            items.push_back(id);
    auto keycode = static_cast<std::uint16_t>(e.integer_field(ev::field::keyboard_keycode));
    std::uint64_t chord =
        e.flags() & (ev::flag::command | ev::flag::control | ev::flag::option | ev::flag::shift);
    bool typed = !e.unicode_string().empty();
    if (typed) {
        // Shift and Option may take part in typing a character; with Command or Control the text
        // is dropped.
        if (!(chord & (ev::flag::command | ev::flag::control)))
            type_select(items, base::from_utf16_lossy(e.unicode_string()));
        return true;
    }
    bool down = keycode == ev::key::down;
    // Keys other than up, down and Return, and those with modifiers, may still choose an item of
    // the menu bar. The result is ignored, as the key is used up anyway.
    if (chord != 0 || (!down && keycode != ev::key::up && keycode != ev::key::return_key)) {
        choose_key_equivalent(a, keycode, chord);
        return true;
    }
    auto lit = std::ranges::find_if(items, [&](int id) { return selected(nodes[id]); });
    if (keycode == ev::key::return_key) {
        // Nothing highlighted: the menus close without a choice.
        if (lit == items.end())
            close_menus(a);
        else
            press(nodes[*lit]);
        return true;
    }
    step_selection(items, down);
    return true;
}

// The typed text is handed over with its time before any title is compared. The first matching
// item becomes the only one highlighted; without a match the old highlight stays.
void World::type_select(const std::vector<int>& items, std::string_view typed) {
    menu_typing.type(typed, base::clock().now());
    auto title = [&](int id) {
        auto it = nodes[id].attributes.find("AXTitle");
        return it == nodes[id].attributes.end() ? std::string()
                                                : it->second.as_string().value_or("");
    };
    auto match =
        std::ranges::find_if(items, [&](int id) { return menu_typing.matches(title(id)); });
    if (match == items.end()) return;
    for (int id : items)
        nodes[id].attributes["AXSelected"] = Value::boolean(id == *match);
}

// Stops at the ends and does not wrap: of four rows, forward from the last stays at the last. With
// none selected, forward starts at index 0 and backward at 3. Every row is written, so exactly one
// stays selected even if several were before.
void World::step_selection(const std::vector<int>& ids, bool forward) {
    // Must come first, since size() - 1 would wrap around for an empty list.
    if (ids.empty()) return;
    auto at = std::ranges::find_if(ids, [&](int id) { return selected(nodes[id]); });
    std::size_t next = 0;
    if (at == ids.end())
        next = forward ? 0 : ids.size() - 1;
    else if (forward)
        next = std::min<std::size_t>(std::size_t(at - ids.begin()) + 1, ids.size() - 1);
    else
        next = std::size_t(at - ids.begin()) - (at == ids.begin() ? 0 : 1);
    for (std::size_t i = 0; i < ids.size(); ++i)
        nodes[ids[i]].attributes["AXSelected"] = Value::boolean(i == next);
}

// Returns whether the arrow was used. In text it moves the caret, elsewhere the row selection of a
// list around the focus; a false lets send_key() go on.
bool World::move_by_arrow(App& a, std::uint16_t keycode) {
    bool horizontal = keycode == ev::key::left || keycode == ev::key::right;
    bool vertical = keycode == ev::key::up || keycode == ev::key::down;
    if ((!horizontal && !vertical) || a.focused_element < 0) return false;
    Node& n = nodes[a.focused_element];
    bool forward = keycode == ev::key::right || keycode == ev::key::down;
    if (editable_role(n.role())) {
        // A disabled field uses up the arrow, so a list around it does not move.
        if (!n.enabled()) return true;
        std::u16string text = n.text();
        auto size = static_cast<std::int64_t>(text.size());
        platform::TextRange r = clamp(n.selection, size);
        std::int64_t caret = 0;
        if (horizontal && r.length > 0) {
            // A selection collapses to the end the arrow points to.
            caret = forward ? r.location + r.length : r.location;
        } else if (horizontal) {
            caret = std::clamp<std::int64_t>(r.location + (forward ? 1 : -1), 0, size);
        } else if (n.role() == "AXTextArea") {
            // The same column on the line above or below, or the text's end.
            std::int64_t from = forward ? r.location + r.length : r.location;
            auto line_start = [&](std::int64_t at) {
                while (at > 0 && text[std::size_t(at - 1)] != u'\n')
                    --at;
                return at;
            };
            std::int64_t start = line_start(from);
            std::int64_t column = from - start;
            if (forward) {
                std::int64_t next = from;
                while (next < size && text[std::size_t(next)] != u'\n')
                    ++next;
                if (next == size) {
                    caret = size;
                } else {
                    std::int64_t line = next + 1;
                    std::int64_t end = line;
                    while (end < size && text[std::size_t(end)] != u'\n')
                        ++end;
                    // A shorter line stops the caret at its end. In "abcd\nef\nxyz", down from 3
                    // has column 3 and would reach 8, but the line ends at 7, so the caret goes to
                    // 7.
                    caret = std::min(line + column, end);
                }
            } else if (start == 0) {
                caret = 0;
            } else {
                std::int64_t above = line_start(start - 1);
                // The column is taken anew each time: in the same text, up from 7 has column 2 and
                // gives 2, not the 3 it came from. The position start - 1 is the line break, the
                // last place on the line above.
                caret = std::min(above + column, start - 1);
            }
        } else {
            // In a single-line field up goes to the beginning and down to the end.
            caret = forward ? size : 0;
        }
        n.selection = {caret, 0};
        return true;
    }
    if (!vertical) return false;
    // The list around the focus: its rows are the elements below it that know a selection
    // state, in tree order.
    int list = a.focused_element;
    while (list >= 0 && nodes[list].role() != "AXList" && nodes[list].role() != "AXTable" &&
           nodes[list].role() != "AXOutline")
        list = nodes[list].parent;
    if (list < 0) return false;
    std::vector<int> rows;
    std::vector<int> pending(nodes[list].children.rbegin(), nodes[list].children.rend());
    while (!pending.empty()) {
        int id = pending.back();
        pending.pop_back();
        if (nodes[id].kind != Node::Kind::element || nodes[id].hidden) continue;
        // A row is not searched further, so elements inside it do not become rows themselves.
        if (nodes[id].attributes.contains("AXSelected"))
            rows.push_back(id);
        else
            pending.insert(pending.end(), nodes[id].children.rbegin(), nodes[id].children.rend());
    }
    step_selection(rows, forward);
    // The arrow counts as used even if the list has no rows.
    return true;
}

// A hidden ancestor rules an element out too, as only the top of a closed part is marked hidden.
bool World::focusable(const Node& n) const {
    if (n.kind != Node::Kind::element || n.window == 0 || !n.enabled()) return false;
    if (!editable_role(n.role()) && !n.is_settable("AXFocused")) return false;
    for (int id = n.id; id >= 0; id = nodes[id].parent)
        if (nodes[id].hidden) return false;
    return true;
}

void World::move_focus(App& a, bool backward) {
    // The focusable elements of the app's focused window, in the order of its tree.
    std::vector<int> order;
    for (const Node& n : nodes)
        if (n.pid == a.pid && n.window == a.focused_window && focusable(n)) order.push_back(n.id);
    if (order.empty()) return;
    auto at = std::find(order.begin(), order.end(), a.focused_element);
    std::size_t next = 0;
    if (at == order.end())
        next = backward ? order.size() - 1 : 0;
    else if (backward)
        next = (static_cast<std::size_t>(at - order.begin()) + order.size() - 1) % order.size();
    else
        next = (static_cast<std::size_t>(at - order.begin()) + 1) % order.size();
    Node& n = nodes[order[next]];
    focus(n.id);
    // The whole text is selected, so the next typed character replaces it; a click instead leaves
    // a caret at the end.
    if (editable_role(n.role())) n.selection = {0, static_cast<std::int64_t>(n.text().size())};
}

// Replaces the selection with the new text, which inserts when the selection is empty. Deleting
// with a selection removes just that, and at the beginning of the text with none it removes
// nothing.
void World::edit(Node& n, std::u16string_view insert, bool delete_backward) {
    std::u16string text = n.text();
    platform::TextRange r = clamp(n.selection, static_cast<std::int64_t>(text.size()));
    auto loc = static_cast<std::size_t>(r.location);
    auto len = static_cast<std::size_t>(r.length);
    if (delete_backward && len == 0 && loc > 0) {
        // One character back: a surrogate pair goes as a whole.
        len = 1;
        --loc;
        // For "a" followed by a pair, the caret is at 3: one step back gives 2, the low half, so
        // the start moves to 1 and the length becomes 2. Taking one unit would leave half a pair
        // behind.
        if (loc > 0 && text[loc] >= 0xDC00 && text[loc] <= 0xDFFF && text[loc - 1] >= 0xD800 &&
            text[loc - 1] <= 0xDBFF) {
            --loc;
            ++len;
        }
    }
    text.replace(loc, len, insert);
    n.attributes["AXValue"] = Value::string16(text);
    // The caret goes behind what was inserted: two units put in at 4 leave it at 6, and a deletion
    // leaves it where the removed text began.
    n.selection = {static_cast<std::int64_t>(loc + insert.size()), 0};
}

} // namespace sim::detail
