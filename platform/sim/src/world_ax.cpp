// What the apps answer through accessibility, and which element lies under a point.
#include "compositor.h"
#include "world.h"

#include <algorithm>

namespace sim::detail {

// An element outlives its app: the node may still be in the table after the app has stopped, so
// the app is checked as well as the node. The system-wide element belongs to no app and stays
// valid.
bool World::valid(const Ref& ref) {
    if (ref.kind == Ref::Kind::system_wide) return true;
    const Node* n = node(ref.node);
    if (!n) return false;
    const App* a = app(n->pid);
    return a && a->running && !a->terminated;
}

// For the system-wide element this is the frontmost app. The result is null when there is no such
// app or no such node, so callers have to check it.
App* World::app_of(const Ref& ref) {
    if (ref.kind == Ref::Kind::system_wide) return app(frontmost);
    const Node* n = node(ref.node);
    return n ? app(n->pid) : nullptr;
}

// The id must be an index into nodes; it is not checked, so a -1 meaning "none" has to be turned
// away first, as read() does. Windows and elements both become Kind::node; just the app's root
// node gets Kind::app.
Value World::element_value(int id) {
    const Node& n = nodes[id];
    Ref r;
    r.kind = n.kind == Node::Kind::app ? Ref::Kind::app : Ref::Kind::node;
    r.node = id;
    r.pid = n.pid;
    return element_value(r);
}

// shared_from_this() needs a World that a shared_ptr already owns; on any other it throws.
Value World::element_value(const Ref& ref) {
    return Value::element(make_element(shared_from_this(), ref));
}

// Frames inside windows are relative to the nearest ancestor with a frame (the window at the
// top), shifted by the offsets of the scroll areas they sit in; outside windows, and for the
// context menus shown at the pointer, they are global.
base::Point World::content_origin(const Node& a) {
    if (a.kind == Node::Kind::window) {
        const Window* w = window(a.window);
        return w ? base::Point{w->spec.bounds.x, w->spec.bounds.y} : base::Point{};
    }
    base::Point o;
    if (a.frame) {
        auto f = global_frame(a);
        o = {f->x, f->y};
    } else if (a.parent >= 0) {
        o = content_origin(nodes[a.parent]);
    }
    // Applied whether or not the area has a frame of its own, so the offsets of nested scroll
    // areas add up.
    if (a.spec.content_size) {
        o.x -= a.scroll.x;
        o.y -= a.scroll.y;
    }
    return o;
}

// Empty for an element without a frame and for a window that cannot be found. Such an element can
// still have children with frames, which are then placed by the nearest framed ancestor.
std::optional<base::Rect> World::global_frame(const Node& n) {
    if (n.kind == Node::Kind::window) {
        const Window* w = window(n.window);
        return w ? std::optional(w->spec.bounds) : std::nullopt;
    }
    if (!n.frame) return std::nullopt;
    if (n.window == 0 || n.parent < 0 || n.context_menu) return n.frame;
    base::Point o = content_origin(nodes[n.parent]);
    return base::Rect{o.x + n.frame->x, o.y + n.frame->y, n.frame->width, n.frame->height};
}

std::string World::record_name(const Ref& ref) {
    if (ref.kind == Ref::Kind::system_wide) return "AXSystemWide";
    const Node& n = nodes[ref.node];
    return n.spec.name.empty() ? n.role() : n.spec.name;
}

// The ref must already have passed valid(): the node is indexed and its app dereferenced without a
// check. Computed answers come first and the stored attributes last, so a stored attribute is
// hidden by a computed one of the same name.
platform::ax::Result<Value> World::read(const Ref& ref, std::string_view attribute) {
    auto none = std::unexpected(Error::no_value);
    if (ref.kind == Ref::Kind::system_wide) {
        if (attribute == "AXRole") return Value::string("AXSystemWide");
        App* a = app(frontmost);
        if (attribute == "AXFocusedApplication") {
            if (!a) return none;
            return element_value(a->root);
        }
        if (attribute == "AXFocusedUIElement") {
            int focus = a ? keyboard_focus(*a) : -1;
            if (focus < 0) return none;
            return element_value(focus);
        }
        return std::unexpected(Error::attribute_unsupported);
    }

    Node& n = nodes[ref.node];
    App& a = *app(n.pid);
    // An app's focused_window may name a window that is gone or off screen; both read as no
    // window.
    auto on_screen_window = [&](WindowNumber number) -> const Window* {
        const Window* w = window(number);
        return w && w->on_screen ? w : nullptr;
    };

    if (n.kind == Node::Kind::app) {
        if (attribute == "AXWindows" || attribute == "AXChildren") {
            platform::Array out;
            // The windows come front to back, the order hit() relies on when it takes the first
            // one under the point.
            for (const Window& w : windows)
                if (w.pid == a.pid && w.on_screen) out.push_back(element_value(w.root));
            if (attribute == "AXChildren" && a.menu_bar >= 0)
                out.push_back(element_value(a.menu_bar));
            return Value::array(std::move(out));
        }
        if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
            const Window* w = on_screen_window(a.focused_window);
            if (!w) return none;
            return element_value(w->root);
        }
        if (attribute == "AXFocusedUIElement") {
            int focus = keyboard_focus(a);
            if (focus < 0) return none;
            return element_value(focus);
        }
        if (attribute == "AXFrontmost") return Value::boolean(frontmost == a.pid);
        if (attribute == "AXMenuBar") {
            if (a.menu_bar < 0) return none;
            return element_value(a.menu_bar);
        }
        // A known attribute without a value, unlike the error an unknown name gets at the end.
        if (attribute == "AXParent") return none;
    }

    if (n.kind == Node::Kind::window) {
        const Window* w = window(n.window);
        // An ax_title that is set wins even when it is empty; the visible title serves only when
        // none is set.
        if (attribute == "AXTitle") return Value::string(w->spec.ax_title.value_or(w->spec.title));
        // Main needs just the app's own choice of window, while focused below also needs the app
        // in front. A background app therefore has a main window but no focused one.
        if (attribute == "AXMain") return Value::boolean(a.focused_window == w->number);
        if (attribute == "AXFocused")
            return Value::boolean(frontmost == a.pid && a.focused_window == w->number);
        // The keyboard focus is kept for the whole app, so a window reports it only when the
        // focused node lies inside that window.
        if (attribute == "AXFocusedUIElement") {
            int focus = keyboard_focus(a);
            if (focus < 0 || nodes[focus].window != w->number) return none;
            return element_value(focus);
        }
    }

    if (n.kind != Node::Kind::app) {
        if (attribute == "AXChildren") {
            platform::Array out;
            // Windows of an app that builds its tree on request stay empty until it is built.
            if (n.kind == Node::Kind::window && !a.tree_built) return Value::array(std::move(out));
            // A closed menu is there, as menus are, but lists its items only once open.
            auto closed_menu = [](const Node& m) {
                return m.hidden && m.spec.hidden && m.role() == "AXMenu";
            };
            if (closed_menu(n)) return Value::array(std::move(out));
            for (int c : n.children) {
                const Node& child = nodes[c];
                // Some children are plain values instead of elements; they are handed out as they
                // are, with no ref made for them. Painted-only nodes are left out here and in
                // deepest(), so they can be neither listed nor hit.
                if (child.kind == Node::Kind::value)
                    out.push_back(*child.spec.not_element);
                else if ((!child.hidden || closed_menu(child)) && !child.spec.painted_only)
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
        // Elements outside windows, such as those of the menu bar, skip this and get whatever
        // their stored attributes hold.
        if ((attribute == "AXWindow" || attribute == "AXTopLevelUIElement") &&
            n.kind == Node::Kind::element && n.window != 0)
            return element_value(window(n.window)->root);
        if (n.kind == Node::Kind::element) {
            // Answered from the app's single focused_element, so two elements of an app cannot
            // both report the focus. Elements that cannot take the focus fall through to their
            // stored attributes.
            if (attribute == "AXFocused" && (editable_role(n.role()) || n.is_settable("AXFocused")))
                return Value::boolean(a.focused_element == n.id);
            // Clamped on reading too, because the text may have become shorter since the selection
            // was set. Positions count UTF-16 units.
            if (attribute == "AXSelectedTextRange" && editable_role(n.role()))
                return Value::range(clamp(n.selection, static_cast<std::int64_t>(n.text().size())));
            // A secure element gives a fixed string before the lookup below could reach its stored
            // value.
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
    return n.is_settable(attribute);
}

// Checking settable() first also turns away the system-wide element, which has no node to index
// below.
Error World::write(const Ref& ref, std::string_view attribute, const Value& value) {
    if (!settable(ref, attribute)) return Error::attribute_unsupported;
    Node& n = nodes[ref.node];
    App& a = *app(n.pid);
    if (attribute == "AXFrontmost" && n.kind == Node::Kind::app) {
        // Anything but true, a value of another type included, changes nothing and still reports
        // success.
        if (value.as_bool() == true) request_activation(a, 0);
        return Error::success;
    }
    // A tree already built or due is left alone, so repeated requests do not push the due time
    // back. There is no return here: the value goes on to the end of the method and is stored,
    // where read() finds it.
    if ((attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface") &&
        n.kind == Node::Kind::app && value.as_bool() == true && !a.tree_built && !a.tree_due) {
        a.tree_due = base::now() + *a.spec.tree_on_request;
        settle();
    }
    if (attribute == "AXMain" && n.kind == Node::Kind::window) {
        // Writing false is accepted without effect, as a window stops being main only when another
        // takes its place.
        if (value.as_bool() == true) {
            a.focused_window = n.window;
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
                // A new request replaces the one still waiting for this node, so there is at most
                // one and its delay starts again.
                std::erase_if(pending_focus, [&](const PendingFocus& p) { return p.node == n.id; });
                pending_focus.push_back({n.id, base::now() + n.spec.focus_delay});
            } else {
                focus(n.id);
            }
        } else if (a.focused_element == n.id) {
            a.focused_element = -1;
        }
        return Error::success;
    }
    if (attribute == "AXSelectedTextRange") {
        auto r = value.as_range();
        if (!r) return Error::illegal_argument;
        std::int64_t end = static_cast<std::int64_t>(n.text().size());
        // The limit cannot leave the text: with 10 units of text, a maximum of 6 gives 6, one of
        // 20 gives 10 and a negative one gives 0.
        if (n.spec.max_selection_end)
            end = std::clamp<std::int64_t>(*n.spec.max_selection_end, 0, end);
        n.selection = clamp(*r, end);
        return Error::success;
    }
    if (attribute == "AXValue") {
        // The caller is told of success although nothing changes, so only reading the value back
        // shows it.
        if (n.spec.ignores_value_writes) return Error::success;
        // Success is reported before the value arrives. A later write replaces the waiting one and
        // starts the delay anew.
        if (n.spec.value_write_delay > base::Duration::zero()) {
            std::erase_if(pending_values, [&](const PendingValue& p) { return p.node == n.id; });
            pending_values.push_back({n.id, value, base::now() + n.spec.value_write_delay});
            return Error::success;
        }
        n.attributes["AXValue"] = value;
        // Taken after the value is stored, so the caret lands behind the new text: writing "abc"
        // leaves the selection at {3, 0}.
        n.selection = {static_cast<std::int64_t>(n.text().size()), 0};
        return Error::success;
    }
    n.attributes[std::string(attribute)] = value;
    return Error::success;
}

// An action the element lacks is reported before its being disabled is. An action the element has
// but no branch handles succeeds without effect.
Error World::perform(const Ref& ref, std::string_view action) {
    if (ref.kind == Ref::Kind::system_wide) return Error::action_unsupported;
    Node& n = nodes[ref.node];
    if (!n.has_action(action)) return Error::action_unsupported;
    if (!n.enabled()) return Error::cannot_complete;
    if (action == "AXPress") {
        press(n);
    } else if (action == "AXRaise") {
        // Works from any element inside the window, not just from the window itself.
        if (n.window != 0) {
            app(n.pid)->focused_window = n.window;
            raise_within_app(n.window);
        }
    } else if (action == "AXCancel") {
        // Only menus that start out hidden are closed, either the node itself or its direct
        // children. A menu that is shown permanently stays.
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
            // Inner ancestors that do not scroll are passed over. The first real scroll area ends
            // the search, even when nothing had to move.
            if (!area.spec.content_size || !area.frame || !n.frame) continue;
            auto mine = global_frame(n);
            auto view = global_frame(area);
            // With the view from 100 to 300, an element at 350 and scroll.y at 40, the offset
            // becomes 40 + 250 = 290 and the element moves to 100. An element already in full view
            // is left where it is.
            if (mine && view && !(mine->y >= view->y && mine->bottom() <= view->bottom()))
                area.scroll.y = std::max(0.0, area.scroll.y + (mine->y - view->y));
            break;
        }
    }
    return Error::success;
}

// Returns the innermost node under the point, or -1. Children are asked before the node itself,
// and the last child first, since later siblings lie on top. A node without a frame is never the
// answer, but its children can be.
int World::deepest(int id, base::Point p) {
    const Node& n = nodes[id];
    if (n.kind == Node::Kind::value || n.hidden || n.spec.painted_only) return -1;
    auto f = global_frame(n);
    // Children may stick out of their parent (menus below the menu bar), except where a
    // window or a scroll area clips them.
    bool clips = n.kind == Node::Kind::window || n.spec.content_size;
    if (clips && f && !f->contains(p)) return -1;
    // The window's menus lie over every window, and are hit before them.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
        if (int hit = window_menu(nodes[*it]) ? -1 : deepest(*it, p); hit >= 0) return hit;
    return f && f->contains(p) ? id : -1;
}

// Gives a node id or -1, and looks only at one app's windows and menus when a pid is passed.
// Within a level the first window containing the point settles it, so nothing behind it is tried.
int World::hit(base::Point p, std::optional<Pid> only) {
    auto in = [&](bool above_menu_bar) {
        for (const Window& w : windows) {
            if ((w.spec.layer > main_menu_level) != above_menu_bar) continue;
            if (!w.on_screen || w.spec.alpha <= 0 || w.spec.ignores_mouse_events) continue;
            if (only && w.pid != *only) continue;
            if (!w.spec.bounds.contains(p)) continue;
            const App* owner = app(w.pid);
            // Until the tree is built only the window itself can be hit, in line with the empty
            // AXChildren that read() gives.
            if (owner && !owner->tree_built) return w.root;
            int h = deepest(w.root, p);
            return h >= 0 ? h : w.root;
        }
        return -1;
    };
    // The menu bar and the open menus lie above every window but those on higher levels
    // (status items, the program's menus): the menus shown from windows, the frontmost
    // window's first and each submenu before its menu, then the menu bar's.
    if (int h = in(true); h >= 0) return h;
    for (const Window& w : windows) {
        if (!w.on_screen || w.spec.alpha <= 0 || (only && w.pid != *only)) continue;
        std::vector<int> menus = shown_menus(w);
        for (auto it = menus.rbegin(); it != menus.rend(); ++it)
            if (int h = deepest(*it, p); h >= 0) return h;
    }
    // When a pid is given its own menu bar is searched, even if another app is in front.
    if (App* a = app(only.value_or(frontmost)); a && a->menu_bar >= 0)
        if (int h = deepest(a->menu_bar, p); h >= 0) return h;
    return in(false);
}

} // namespace sim::detail
