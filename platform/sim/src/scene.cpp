/*
 * Builds scene descriptions in code and parses the key names that scenes use. The factory
 * functions start from element() and preset a role with its actions and press behaviour, and the
 * setters return the same object, so a tree of elements can be written as one expression.
 * AppSpec::window and Scene::app append an empty entry and hand back a reference to it, to be
 * filled in place. parse_key_equivalent reads a chord such as cmd+a; parse_user_key builds on it
 * for strokes whose last key is itself a modifier.
 */
#include "sim/scene.h"

#include "base/text.h"
#include "platform/events.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sim {

ElementSpec& ElementSpec::named(std::string n) {
    name = std::move(n);
    return *this;
}

ElementSpec& ElementSpec::at(base::Rect r) {
    frame = r;
    return *this;
}

ElementSpec& ElementSpec::with_value(Value v) {
    value = std::move(v);
    return *this;
}

// Appends without looking for an earlier entry, so the same attribute given twice leaves two
// entries in the list.
ElementSpec& ElementSpec::with_attribute(std::string attribute, Value v) {
    attributes.emplace_back(std::move(attribute), std::move(v));
    return *this;
}

ElementSpec& ElementSpec::with_child(ElementSpec child) {
    children.push_back(std::move(child));
    return *this;
}

ElementSpec& ElementSpec::settable_attribute(std::string attribute) {
    settable.push_back(std::move(attribute));
    return *this;
}

ElementSpec& ElementSpec::disabled() {
    enabled = false;
    return *this;
}

ElementSpec& ElementSpec::focused_at_start() {
    focused = true;
    return *this;
}
ElementSpec& ElementSpec::dragged_by_pointer() {
    draggable = true;
    return *this;
}
ElementSpec& ElementSpec::accepting_drops() {
    accepts_drops = true;
    return *this;
}
ElementSpec& ElementSpec::with_context_menu(std::vector<ElementSpec> items) {
    context_menu = std::move(items);
    return *this;
}

// Reads modifiers joined by '+', then one key: "cmd+shift+a" gives the command and shift flags and
// the keycode of a. Names are matched exactly, in lower case.
base::Result<KeyEquivalent> parse_key_equivalent(std::string_view text) {
    namespace ev = platform::events;
    static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 4> MODIFIERS = {{
        {"cmd", ev::flag::command},
        {"ctrl", ev::flag::control},
        {"option", ev::flag::option},
        {"shift", ev::flag::shift},
    }};
    static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 12> KEYS = {{
        {"tab", ev::key::tab},
        {"space", 49},
        {"return", ev::key::return_key},
        {"escape", ev::key::escape},
        {"delete", ev::key::delete_key},
        {"left", ev::key::left},
        {"right", ev::key::right},
        {"up", ev::key::up},
        {"down", ev::key::down},
        {"home", ev::key::home},
        {"end", ev::key::end},
        {"f13", 105},
    }};
    KeyEquivalent chord;
    std::string_view rest = text;
    // Each turn takes the name before the next '+', so what is left in rest at the end is the key.
    // A plus sign therefore cannot be the key: "cmd++" fails on an empty modifier name. A modifier
    // named twice sets the same flag again.
    for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
        std::string_view name = rest.substr(0, plus);
        auto it = std::find_if(MODIFIERS.begin(), MODIFIERS.end(),
                               [&](const auto& m) { return m.first == name; });
        if (it == MODIFIERS.end()) return base::errf("unknown modifier {}", base::debug(name));
        chord.flags |= it->second;
        rest.remove_prefix(plus + 1);
    }
    // One character is looked up as an ANSI key; longer names, and an empty rest as in "cmd+", go
    // to the table below, where the empty one is refused.
    if (rest.size() == 1) {
        auto code = ev::key::ansi(rest[0]);
        if (!code) return base::errf("unknown key {}", base::debug(rest));
        chord.keycode = *code;
        return chord;
    }
    auto it =
        std::find_if(KEYS.begin(), KEYS.end(), [&](const auto& k) { return k.first == rest; });
    if (it == KEYS.end()) return base::errf("unknown key {}", base::debug(rest));
    chord.keycode = it->second;
    return chord;
}

ElementSpec element(std::string role, std::string title) {
    ElementSpec e;
    e.role = std::move(role);
    e.title = std::move(title);
    return e;
}

ElementSpec button(std::string title, base::Rect frame) {
    ElementSpec e = element("AXButton", std::move(title));
    e.frame = frame;
    e.enabled = true;
    e.actions = {"AXPress"};
    return e;
}

ElementSpec checkbox(std::string title, base::Rect frame, bool checked) {
    ElementSpec e = element("AXCheckBox", std::move(title));
    e.frame = frame;
    e.enabled = true;
    e.value = Value::integer(checked ? 1 : 0);
    e.actions = {"AXPress"};
    e.on_press = OnPress::toggle;
    return e;
}

// A secure field differs only in its subrole; its value is kept in plain form here like that of
// another field.
ElementSpec text_field(std::string value, base::Rect frame, bool secure) {
    ElementSpec e = element("AXTextField");
    if (secure) e.subrole = "AXSecureTextField";
    e.frame = frame;
    e.enabled = true;
    e.value = Value::string(value);
    e.settable = {"AXValue", "AXSelectedTextRange", "AXFocused"};
    return e;
}

// Shares the value, the enabled state and the settable attributes of a text field, so a change to
// text_field() reaches text areas too.
ElementSpec text_area(std::string value, base::Rect frame) {
    ElementSpec e = text_field(std::move(value), frame);
    e.role = "AXTextArea";
    return e;
}

ElementSpec static_text(std::string value, base::Rect frame) {
    ElementSpec e = element("AXStaticText");
    e.frame = frame;
    e.value = Value::string(value);
    return e;
}

ElementSpec scroll_area(base::Rect frame, base::Size content) {
    ElementSpec e = element("AXScrollArea");
    e.frame = frame;
    e.content_size = content;
    return e;
}

ElementSpec web_area(base::Rect frame) {
    ElementSpec e = element("AXWebArea");
    e.frame = frame;
    return e;
}

namespace {

// Wraps the items in the AXMenu element that stands between an opener and its items, hidden at the
// start.
ElementSpec menu(std::vector<ElementSpec> items) {
    ElementSpec m = element("AXMenu");
    m.hidden = true;
    m.actions = {"AXCancel"};
    m.children = std::move(items);
    return m;
}

} // namespace

ElementSpec menu_bar_item(std::string title, std::vector<ElementSpec> items) {
    ElementSpec e = element("AXMenuBarItem", std::move(title));
    e.enabled = true;
    e.actions = {"AXPress", "AXCancel"};
    e.on_press = OnPress::show_menu;
    e.children.push_back(menu(std::move(items)));
    return e;
}

// Only an item with a submenu gets a menu child and opens it on a press. Scene parsing relies on
// this: it takes an item with children to have a submenu.
ElementSpec menu_item(std::string title, std::vector<ElementSpec> submenu) {
    ElementSpec e = element("AXMenuItem", std::move(title));
    e.enabled = true;
    e.actions = {"AXPress", "AXPick", "AXCancel"};
    if (!submenu.empty()) {
        e.on_press = OnPress::show_menu;
        e.children.push_back(menu(std::move(submenu)));
    }
    return e;
}

WindowSpec& WindowSpec::add(ElementSpec e) {
    elements.push_back(std::move(e));
    return *this;
}

WindowSpec& AppSpec::window(std::string title, base::Rect bounds) {
    WindowSpec& w = windows.emplace_back();
    w.title = std::move(title);
    w.bounds = bounds;
    return w;
}

AppSpec& Scene::app(std::string name, std::string bundle_id) {
    AppSpec& a = apps.emplace_back();
    a.name = std::move(name);
    a.bundle_id = std::move(bundle_id);
    return a;
}

} // namespace sim

namespace sim {

// Reads a stroke of the user's keyboard. For "cmd+right_shift" the chord holds the command flag
// and keycode 60, and modifier holds the shift flag with the bit 0x4. For "cmd+a" modifier stays
// 0. Names with a side, such as right_cmd, are known only as the last key.
base::Result<UserKey> parse_user_key(std::string_view text) {
    namespace ev = platform::events;
    struct ModifierKey {
        std::string_view name;
        std::uint16_t keycode;
        std::uint64_t flag;
        std::uint64_t device; // the side's bit of the device-dependent flags
    };
    static constexpr std::array<ModifierKey, 8> MODIFIER_KEYS = {{
        {"cmd", 55, ev::flag::command, 0x8},
        {"ctrl", 59, ev::flag::control, 0x1},
        {"option", 58, ev::flag::option, 0x20},
        {"shift", 56, ev::flag::shift, 0x2},
        {"right_cmd", 54, ev::flag::command, 0x10},
        {"right_ctrl", 62, ev::flag::control, 0x2000},
        {"right_option", 61, ev::flag::option, 0x40},
        {"right_shift", 60, ev::flag::shift, 0x4},
    }};
    // Without a '+' the whole text is the last key, which is how "shift" alone is read as a stroke
    // of that key.
    std::string_view last = text;
    if (auto plus = text.rfind('+'); plus != std::string_view::npos) last = text.substr(plus + 1);
    auto it = std::find_if(MODIFIER_KEYS.begin(), MODIFIER_KEYS.end(),
                           [&](const ModifierKey& m) { return m.name == last; });
    if (it == MODIFIER_KEYS.end()) return UserKey{TRY(parse_key_equivalent(text)), 0};
    UserKey key;
    // "cmd+shift" leaves "cmd+", which becomes "cmd+a" and parses. The keycode of a is replaced
    // below; only the flags of the held keys remain.
    if (last.size() < text.size()) {
        // The modifiers held with it: parsed as a chord on a stand-in key.
        std::string held(text.substr(0, text.size() - last.size()));
        key.chord = TRY(parse_key_equivalent(held + "a"));
    }
    key.chord.keycode = it->keycode;
    key.modifier = it->flag | it->device;
    return key;
}

} // namespace sim
