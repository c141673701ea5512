// Scene files: the JSON form of sim::Scene, described in platform/scenes/README.md.
#include "platform/events.h"
#include "sim/scene.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Each reader names the place of a bad value by its path, e.g. apps[0].windows[1].bounds.
class Reader {
  public:
    // Reads the whole scene, then checks what entries say of each other, which no single reader
    // can see.
    base::Result<Scene> scene(const Json& j);

  private:
    base::Result<AppSpec> app(const Json& j, const std::string& at);
    base::Result<WindowSpec> window(const Json& j, const std::string& at);
    base::Result<ElementSpec> element(const Json& j, const std::string& at);
    // With bar set, the entry becomes a menu-bar item, otherwise a menu item. The entries nested
    // under either are menu items.
    base::Result<ElementSpec> menu_entry(const Json& j, const std::string& at, bool bar);
    base::Result<Value> value(const Json& j, const std::string& at);
    base::Result<SceneChange> change(const Json& j, const std::string& at);
    base::Result<std::vector<double>> numbers(const Json& j, const std::string& at,
                                              std::size_t count, const char* form);
    base::Result<base::Rect> rect(const Json& j, const std::string& at);
    base::Result<std::string> text(const Json& j, const std::string& at);
    base::Result<std::vector<std::string>> texts(const Json& j, const std::string& at);
    base::Result<bool> flag(const Json& j, const std::string& at);
    base::Result<double> number(const Json& j, const std::string& at);
    // Seconds from 0 to 3600.
    base::Result<base::Duration> delay(const Json& j, const std::string& at);
    base::Result<void> known_keys(const Json& j, const std::string& at,
                                  std::initializer_list<std::string_view> keys);
};

// Extends a path by a key: "apps[0]" and "name" give "apps[0].name". At the top of the scene the
// path is empty, and the key stands without a leading dot.
std::string join(const std::string& at, std::string_view key) {
    return at.empty() ? std::string(key) : at + "." + std::string(key);
}

// The accessibility error with that code; success and unknown codes are none.
std::optional<platform::ax::Error> ax_error(std::int64_t code) {
    using E = platform::ax::Error;
    // Goes through the errors by their numeric code, so an error missing from this list is refused
    // in scene files even where platform::ax has it.
    for (E e : {E::failure, E::illegal_argument, E::invalid_element, E::cannot_complete,
                E::attribute_unsupported, E::action_unsupported, E::not_implemented,
                E::api_disabled, E::no_value})
        if (platform::ax::code(e) == code) return e;
    return std::nullopt;
}

// Extends a path by a position counted from 0. Applied twice it names a place in a list of lists,
// such as script[2][1].
std::string index(const std::string& at, std::size_t i) {
    return at + "[" + std::to_string(i) + "]";
}

// Checks that the value is an object and that each of its keys is in the list, so a misspelled key
// is an error and not a setting silently lost. A reader that learns a new key must also add it to
// its list here, or the key is refused before it is read.
base::Result<void> Reader::known_keys(const Json& j, const std::string& at,
                                      std::initializer_list<std::string_view> keys) {
    if (!j.is_object()) return base::errf("{} must be an object", at.empty() ? "the scene" : at);
    for (const auto& [k, v] : j.items()) {
        bool known = false;
        for (auto key : keys)
            known = known || key == k;
        if (!known) return base::errf("{} has an unknown key {}", at.empty() ? "the scene" : at, k);
    }
    return {};
}

// Both ends are allowed. The test is written as !(x >= 0) because that also turns away a NaN,
// which x < 0 would let through. Fractions such as 0.25 are converted from seconds to the unit of
// base::Duration.
base::Result<base::Duration> Reader::delay(const Json& j, const std::string& at) {
    if (!j.is_number() || !(j.get<double>() >= 0) || j.get<double>() > 3600)
        return base::errf("{} must be seconds from 0 to 3600", at);
    return std::chrono::duration_cast<base::Duration>(
        std::chrono::duration<double>(j.get<double>()));
}

base::Result<std::string> Reader::text(const Json& j, const std::string& at) {
    if (!j.is_string()) return base::errf("{} must be a string", at);
    return j.get<std::string>();
}

// Stops at the first item that is not a string and names it by its position, such as actions[1].
// An empty list is accepted.
base::Result<std::vector<std::string>> Reader::texts(const Json& j, const std::string& at) {
    if (!j.is_array()) return base::errf("{} must be a list of strings", at);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < j.size(); ++i)
        out.push_back(TRY(text(j[i], index(at, i))));
    return out;
}

base::Result<bool> Reader::flag(const Json& j, const std::string& at) {
    if (!j.is_boolean()) return base::errf("{} must be true or false", at);
    return j.get<bool>();
}

base::Result<double> Reader::number(const Json& j, const std::string& at) {
    if (!j.is_number()) return base::errf("{} must be a number", at);
    return j.get<double>();
}

// Reads a list of exactly count numbers, so callers may index the result up to count - 1 without
// checking its size. Whole numbers and fractions both pass. The message is the same for a wrong
// type, a wrong length and a bad item: it shows the expected form, not which item failed.
base::Result<std::vector<double>> Reader::numbers(const Json& j, const std::string& at,
                                                  std::size_t count, const char* form) {
    if (!j.is_array() || j.size() != count) return base::errf("{} must be {}", at, form);
    std::vector<double> out;
    for (const auto& n : j) {
        if (!n.is_number()) return base::errf("{} must be {}", at, form);
        out.push_back(n.get<double>());
    }
    return out;
}

// Takes the four numbers as they come; no range is checked, so coordinates left of or above the
// origin work.
base::Result<base::Rect> Reader::rect(const Json& j, const std::string& at) {
    auto n = TRY(numbers(j, at, 4, "[x, y, width, height]"));
    return base::Rect{n[0], n[1], n[2], n[3]};
}

// Turns JSON into a Value. Plain JSON covers null, booleans, numbers, strings and lists; types
// that JSON lacks are written as an object with one key, such as {"point": [3, 4]}. Lists and
// dictionaries call back into this method, so they may hold typed values at any depth.
base::Result<Value> Reader::value(const Json& j, const std::string& at) {
    if (j.is_null()) return Value();
    if (j.is_boolean()) return Value::boolean(j.get<bool>());
    // Must come before the general number test, which is true of whole numbers too. Here 3 becomes
    // an integer, while 3.0 goes on to the next line and becomes a real.
    if (j.is_number_integer()) return Value::integer(j.get<std::int64_t>());
    if (j.is_number()) return Value::real(j.get<double>());
    if (j.is_string()) return Value::string(j.get<std::string>());
    if (j.is_array()) {
        platform::Array items;
        for (std::size_t i = 0; i < j.size(); ++i)
            items.push_back(TRY(value(j[i], index(at, i))));
        return Value::array(std::move(items));
    }
    // After the tests above only an object can be left in parsed JSON. Its one key names the type,
    // so {} and an object with two keys are both refused, and a dictionary value has to be spelled
    // {"dictionary": {...}}.
    if (j.size() != 1)
        return base::errf("{} must be a plain value or an object with one type key", at);
    const std::string kind = j.begin().key();
    const Json& v = j.begin().value();
    // Errors inside a typed value name the type as part of the path, such as value.point.
    std::string inner = join(at, kind);
    if (kind == "point") {
        auto n = TRY(numbers(v, inner, 2, "[x, y]"));
        return Value::point({n[0], n[1]});
    }
    if (kind == "size") {
        auto n = TRY(numbers(v, inner, 2, "[width, height]"));
        return Value::size({n[0], n[1]});
    }
    if (kind == "rect") return Value::rect(TRY(rect(v, inner)));
    if (kind == "range") {
        // Not read through numbers(), because that would let fractions through and a range counts
        // in whole units.
        if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() ||
            !v[1].is_number_integer())
            return base::errf("{} must be [location, length]", inner);
        return Value::range({v[0].get<std::int64_t>(), v[1].get<std::int64_t>()});
    }
    if (kind == "integer") {
        if (!v.is_number_integer()) return base::errf("{} must be a whole number", inner);
        return Value::integer(v.get<std::int64_t>());
    }
    // Lets a file ask for a real with a whole value: {"float": 3} gives the real 3, where a plain
    // 3 gives an integer.
    if (kind == "float") return Value::real(TRY(number(v, inner)));
    if (kind == "utf16") {
        std::u16string units;
        if (!v.is_array()) return base::errf("{} must be a list of UTF-16 units", inner);
        for (const auto& u : v) {
            // Negative numbers are already refused for not being unsigned. The limit keeps the
            // cast below exact: 65536 would otherwise come out as unit 0. Pairing is not checked,
            // so one half of a surrogate pair can be given by itself.
            if (!u.is_number_unsigned() || u.get<std::uint64_t>() > 0xFFFF)
                return base::errf("{} must be a list of UTF-16 units", inner);
            units.push_back(static_cast<char16_t>(u.get<std::uint64_t>()));
        }
        return Value::string16(std::move(units));
    }
    if (kind == "dictionary") {
        if (!v.is_object()) return base::errf("{} must be an object", inner);
        platform::Dictionary d;
        // The entries are appended in the order of the file, which ordered_json keeps.
        for (const auto& [k, item] : v.items())
            d.emplace_back(k, TRY(value(item, join(inner, k))));
        return Value::dictionary(std::move(d));
    }
    if (kind == "other") return Value::other(TRY(text(v, inner)));
    return base::errf("{} has an unknown value type {}", at, kind);
}

// Reads one element and, through children, the tree below it. The order of the steps matters: the
// kind lays down presets, then the file's own keys replace them, and a few keys override others
// read before them.
base::Result<ElementSpec> Reader::element(const Json& j, const std::string& at) {
    TRY(known_keys(j, at,
                   {"kind",
                    "name",
                    "role",
                    "subrole",
                    "title",
                    "description",
                    "identifier",
                    "value",
                    "frame",
                    "enabled",
                    "settable",
                    "actions",
                    "on_press",
                    "opens_window",
                    "attributes",
                    "children",
                    "hidden",
                    "painted_only",
                    "focused",
                    "content_size",
                    "not_element",
                    "ignores_value_writes",
                    "secure",
                    "max_selection_end",
                    "value_write_delay",
                    "press_delay",
                    "focus_delay",
                    "draggable",
                    "accepts_drops",
                    "context_menu",
                    "errors"}));
    ElementSpec e;
    // The kind comes first, as it assigns the whole of e and would wipe out anything read earlier.
    // Each key is tested with contains() before j[...], here and below, because the const
    // operator[] of nlohmann::json must not be used with a key that is absent.
    if (j.contains("kind")) {
        std::string kind = TRY(text(j["kind"], join(at, "kind")));
        base::Rect none;
        if (kind == "button")
            e = button("", none);
        else if (kind == "checkbox")
            e = checkbox("", none);
        else if (kind == "text_field")
            e = text_field("", none);
        else if (kind == "text_area")
            e = text_area("", none);
        else if (kind == "static_text")
            e = static_text("", none);
        else if (kind == "scroll_area")
            e = scroll_area(none, {});
        else if (kind == "web_area")
            e = web_area(none);
        else
            return base::errf("{}.kind {} is not one of button, checkbox, text_field, text_area, "
                              "static_text, scroll_area, web_area",
                              at, kind);
        // The helpers' frames and sizes only hold where the file gives them.
        e.frame.reset();
        e.content_size.reset();
    }
    // A value standing where an element is expected. It returns before the role is demanded and
    // before the keys below are read, so even a name given beside it is not taken over.
    if (j.contains("not_element")) {
        e.not_element = TRY(value(j["not_element"], join(at, "not_element")));
        return e;
    }
    // Writes to out only if the key is present, so the role or subrole preset by the kind survives
    // when the file says nothing. An empty string in the file does replace the preset.
    auto str = [&](const char* key, std::string& out) -> base::Result<void> {
        if (j.contains(key)) out = TRY(text(j[key], join(at, key)));
        return {};
    };
    TRY(str("name", e.name));
    TRY(str("role", e.role));
    TRY(str("subrole", e.subrole));
    TRY(str("title", e.title));
    TRY(str("description", e.description));
    TRY(str("identifier", e.identifier));
    // Read after subrole, so "secure": true wins over a subrole in the file; false leaves the
    // subrole as it is.
    if (j.contains("secure") && TRY(flag(j["secure"], join(at, "secure"))))
        e.subrole = "AXSecureTextField";
    // Waits until both kind and role have been read, as either can supply the role. A role given
    // as "" counts as none, even over a kind.
    if (e.role.empty()) return base::errf("{} needs a role or a kind", at);
    if (j.contains("value")) e.value = TRY(value(j["value"], join(at, "value")));
    if (j.contains("frame")) e.frame = TRY(rect(j["frame"], join(at, "frame")));
    if (j.contains("enabled")) e.enabled = TRY(flag(j["enabled"], join(at, "enabled")));
    // This list and the actions below replace the presets of the kind and do not add to them: a
    // text field with "settable": ["AXValue"] no longer has AXFocused or AXSelectedTextRange as
    // settable.
    if (j.contains("settable")) e.settable = TRY(texts(j["settable"], join(at, "settable")));
    if (j.contains("actions")) e.actions = TRY(texts(j["actions"], join(at, "actions")));
    if (j.contains("on_press")) {
        std::string p = TRY(text(j["on_press"], join(at, "on_press")));
        if (p == "nothing")
            e.on_press = OnPress::nothing;
        else if (p == "toggle")
            e.on_press = OnPress::toggle;
        else if (p == "show_menu")
            e.on_press = OnPress::show_menu;
        else if (p == "open_window")
            e.on_press = OnPress::open_window;
        else
            return base::errf("{}.on_press must be nothing, toggle, show_menu or open_window", at);
    }
    // Naming a window is enough to make a press open it. Read after on_press, it overrides
    // whatever was given there: "toggle" with a window number ends as open_window.
    if (j.contains("opens_window")) {
        const Json& n = j["opens_window"];
        if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 0xFFFFFFFFu)
            return base::errf("{}.opens_window must be a window number", at);
        e.opens_window = static_cast<platform::WindowNumber>(n.get<std::uint64_t>());
        e.on_press = OnPress::open_window;
    }
    if (j.contains("attributes")) {
        const Json& attrs = j["attributes"];
        if (!attrs.is_object()) return base::errf("{}.attributes must be an object", at);
        // Kept in file order, with each value read by value(), so an attribute may be a typed
        // value or a list.
        for (const auto& [k, v] : attrs.items())
            e.attributes.emplace_back(k, TRY(value(v, join(join(at, "attributes"), k))));
    }
    if (j.contains("children")) {
        const Json& c = j["children"];
        std::string where = join(at, "children");
        if (!c.is_array()) return base::errf("{} must be a list", where);
        // Children are read by this same method, and index() carries the path down, so a fault
        // deep in the tree is reported with its full place, such as elements[0].children[2].frame.
        for (std::size_t i = 0; i < c.size(); ++i)
            e.children.push_back(TRY(element(c[i], index(where, i))));
    }
    if (j.contains("hidden")) e.hidden = TRY(flag(j["hidden"], join(at, "hidden")));
    if (j.contains("painted_only"))
        e.painted_only = TRY(flag(j["painted_only"], join(at, "painted_only")));
    if (j.contains("focused")) e.focused = TRY(flag(j["focused"], join(at, "focused")));
    // Read for elements of whatever kind, not only scroll areas; without the key the size stays
    // unset, even for a scroll_area.
    if (j.contains("content_size")) {
        auto n = TRY(numbers(j["content_size"], join(at, "content_size"), 2, "[width, height]"));
        e.content_size = base::Size{n[0], n[1]};
    }
    if (j.contains("ignores_value_writes"))
        e.ignores_value_writes =
            TRY(flag(j["ignores_value_writes"], join(at, "ignores_value_writes")));
    if (j.contains("value_write_delay")) {
        const Json& d = j["value_write_delay"];
        // The same range as in delay(): 0 and 3600 both pass.
        if (!d.is_number() || !(d.get<double>() >= 0) || d.get<double>() > 3600)
            return base::errf("{}.value_write_delay must be seconds from 0 to 3600", at);
        e.value_write_delay = std::chrono::duration_cast<base::Duration>(
            std::chrono::duration<double>(d.get<double>()));
    }
    if (j.contains("press_delay"))
        e.press_delay = TRY(delay(j["press_delay"], join(at, "press_delay")));
    if (j.contains("focus_delay")) {
        const Json& d = j["focus_delay"];
        if (!d.is_number() || !(d.get<double>() >= 0) || d.get<double>() > 3600)
            return base::errf("{}.focus_delay must be seconds from 0 to 3600", at);
        e.focus_delay = std::chrono::duration_cast<base::Duration>(
            std::chrono::duration<double>(d.get<double>()));
    }
    if (j.contains("draggable")) e.draggable = TRY(flag(j["draggable"], join(at, "draggable")));
    if (j.contains("accepts_drops"))
        e.accepts_drops = TRY(flag(j["accepts_drops"], join(at, "accepts_drops")));
    if (j.contains("context_menu")) {
        const Json& list = j["context_menu"];
        std::string where = join(at, "context_menu");
        if (!list.is_array()) return base::errf("{} must be a list", where);
        // The list holds the menu items themselves, as menu_entry() makes them; no AXMenu element
        // is put around them here. Each item may have a submenu of its own through "items".
        for (std::size_t i = 0; i < list.size(); ++i)
            e.context_menu.push_back(TRY(menu_entry(list[i], index(where, i), false)));
    }
    if (j.contains("errors")) {
        const Json& list = j["errors"];
        std::string where = join(at, "errors");
        if (!list.is_object()) return base::errf("{} must map names to error codes", where);
        for (const auto& [name, code] : list.items()) {
            // A code that is not a whole number goes the same way as an unknown one, and both end
            // in the one message below. Success, code 0, is refused too: a name without an error
            // is simply left out of the map.
            auto known =
                code.is_number_integer() ? ax_error(code.get<std::int64_t>()) : std::nullopt;
            if (!known)
                return base::errf("{} must be an accessibility error code such as -25200",
                                  join(where, name));
            e.errors[name] = *known;
        }
    }
    if (j.contains("max_selection_end")) {
        const Json& m = j["max_selection_end"];
        // 0 is allowed; only negative numbers and fractions are refused.
        if (!m.is_number_integer() || m.get<std::int64_t>() < 0)
            return base::errf("{}.max_selection_end must be a whole number of UTF-16 units", at);
        e.max_selection_end = m.get<std::int64_t>();
    }
    return e;
}

// Menu-bar items and menu items: {"title", "items", "enabled", "name"}.
base::Result<ElementSpec> Reader::menu_entry(const Json& j, const std::string& at, bool bar) {
    // The entry is built by the same helpers that scenes written in code use, so roles, actions
    // and the hidden menu around the items come from there. Keys of ordinary elements, such as
    // frame or role, are refused.
    TRY(known_keys(
        j, at,
        {"title", "items", "enabled", "name", "press_delay", "key_equivalent", "opens_window"}));
    if (!j.contains("title")) return base::errf("{} needs a title", at);
    std::string title = TRY(text(j["title"], join(at, "title")));
    std::vector<ElementSpec> items;
    if (j.contains("items")) {
        const Json& list = j["items"];
        std::string where = join(at, "items");
        if (!list.is_array()) return base::errf("{} must be a list", where);
        // Only the top row of a menu bar is made of bar items, so nested entries pass false
        // whatever this entry is.
        for (std::size_t i = 0; i < list.size(); ++i)
            items.push_back(TRY(menu_entry(list[i], index(where, i), false)));
    }
    // An empty "items" list differs between the two: a bar item still gets a menu with nothing in
    // it, while a menu item is left without a submenu.
    ElementSpec e =
        bar ? menu_bar_item(title, std::move(items)) : menu_item(title, std::move(items));
    if (j.contains("enabled")) e.enabled = TRY(flag(j["enabled"], join(at, "enabled")));
    if (j.contains("name")) e.name = TRY(text(j["name"], join(at, "name")));
    if (j.contains("press_delay"))
        e.press_delay = TRY(delay(j["press_delay"], join(at, "press_delay")));
    if (j.contains("key_equivalent")) {
        std::string where = join(at, "key_equivalent");
        // A value that is not a string returns from inside TRY with its path already in the
        // message. The chord parser knows nothing of paths, so its errors get theirs on the next
        // line.
        auto chord = parse_key_equivalent(TRY(text(j["key_equivalent"], where)));
        if (!chord) return base::errf("{}: {}", where, chord.error());
        e.key_equivalent = *chord;
    }
    if (j.contains("opens_window")) {
        const Json& n = j["opens_window"];
        if (!n.is_number_integer() || n.get<std::int64_t>() <= 0)
            return base::errf("{}.opens_window must be a window number", at);
        // The helpers give an entry children only for its menu, so children mean a submenu. A bar
        // item has its menu even when that is empty, so opens_window is refused on bar items in
        // each case.
        if (!e.children.empty())
            return base::errf("{} cannot both open a submenu and a window", at);
        e.on_press = OnPress::open_window;
        e.opens_window = static_cast<platform::WindowNumber>(n.get<std::int64_t>());
    }
    return e;
}

// Reads one window; bounds is the only key it must have. What it says of other windows, such as
// its number being unique, is left to scene().
base::Result<WindowSpec> Reader::window(const Json& j, const std::string& at) {
    TRY(known_keys(j, at,
                   {"number", "title", "ax_title", "name", "bounds", "layer", "alpha", "on_screen",
                    "desktop", "ignores_mouse_events", "elements", "entry"}));
    WindowSpec w;
    if (j.contains("number")) {
        const Json& n = j["number"];
        // 0 is refused because the checks at the end of scene() take a number of 0 to mean that
        // none was given.
        if (!n.is_number_unsigned() || n.get<std::uint64_t>() == 0 ||
            n.get<std::uint64_t>() > 0xFFFFFFFFu)
            return base::errf("{}.number must be a window number from 1 to 4294967295", at);
        w.number = static_cast<platform::WindowNumber>(n.get<std::uint64_t>());
    }
    if (j.contains("title")) w.title = TRY(text(j["title"], join(at, "title")));
    if (j.contains("ax_title")) w.ax_title = TRY(text(j["ax_title"], join(at, "ax_title")));
    if (j.contains("name")) w.name = TRY(text(j["name"], join(at, "name")));
    if (!j.contains("bounds")) return base::errf("{} needs bounds", at);
    w.bounds = TRY(rect(j["bounds"], join(at, "bounds")));
    if (j.contains("layer")) {
        // Negative layers are accepted; a fraction such as 1.5 is not.
        if (!j["layer"].is_number_integer())
            return base::errf("{}.layer must be a whole number", at);
        w.layer = j["layer"].get<std::int64_t>();
    }
    if (j.contains("alpha")) w.alpha = TRY(number(j["alpha"], join(at, "alpha")));
    if (j.contains("on_screen")) w.on_screen = TRY(flag(j["on_screen"], join(at, "on_screen")));
    if (j.contains("desktop")) w.desktop = TRY(flag(j["desktop"], join(at, "desktop")));
    if (j.contains("ignores_mouse_events"))
        w.ignores_mouse_events =
            TRY(flag(j["ignores_mouse_events"], join(at, "ignores_mouse_events")));
    if (j.contains("elements")) {
        const Json& list = j["elements"];
        std::string where = join(at, "elements");
        if (!list.is_array()) return base::errf("{} must be a list", where);
        for (std::size_t i = 0; i < list.size(); ++i)
            w.elements.push_back(TRY(element(list[i], index(where, i))));
    }
    if (j.contains("entry")) {
        const Json& entry = j["entry"];
        if (!entry.is_object()) return base::errf("{}.entry must be an object", at);
        // Each key is kept with its value in file order; the names are not checked against a list.
        for (const auto& [k, v] : entry.items())
            w.entry.emplace_back(k, TRY(value(v, join(join(at, "entry"), k))));
    }
    return w;
}

// Reads one app with its windows and menu bar. Only the name is required; it is also what
// "frontmost" refers to.
base::Result<AppSpec> Reader::app(const Json& j, const std::string& at) {
    TRY(known_keys(j, at,
                   {"name", "bundle_id", "path", "pid", "own", "running", "activation",
                    "activation_delay", "tree_on_request", "launch_delay", "launch_error",
                    "windows", "menu_bar"}));
    AppSpec a;
    if (!j.contains("name")) return base::errf("{} needs a name", at);
    a.name = TRY(text(j["name"], join(at, "name")));
    if (j.contains("bundle_id")) a.bundle_id = TRY(text(j["bundle_id"], join(at, "bundle_id")));
    if (j.contains("path")) a.bundle_path = TRY(text(j["path"], join(at, "path")));
    if (j.contains("pid")) {
        const Json& p = j["pid"];
        // 0 is left out because scene() takes a pid of 0 to mean that none was given. The upper
        // limit is the largest signed 32-bit number, 2147483647.
        if (!p.is_number_integer() || p.get<std::int64_t>() <= 0 ||
            p.get<std::int64_t>() > 0x7FFFFFFF)
            return base::errf("{}.pid must be a positive process id", at);
        a.pid = static_cast<platform::Pid>(p.get<std::int64_t>());
    }
    if (j.contains("own")) a.own = TRY(flag(j["own"], join(at, "own")));
    if (j.contains("running")) a.running = TRY(flag(j["running"], join(at, "running")));
    if (j.contains("activation")) {
        std::string s = TRY(text(j["activation"], join(at, "activation")));
        if (s == "at_once")
            a.activation = Activation::at_once;
        else if (s == "late")
            a.activation = Activation::late;
        else if (s == "never")
            a.activation = Activation::never;
        else if (s == "on_reopen")
            a.activation = Activation::on_reopen;
        else
            return base::errf("{}.activation must be at_once, late, never or on_reopen", at);
    }
    if (j.contains("activation_delay")) {
        double s = TRY(number(j["activation_delay"], join(at, "activation_delay")));
        // The range test is made on the double, before the conversion, so a huge number never
        // reaches duration_cast, where it could overflow.
        if (!(s >= 0 && s <= 3600))
            return base::errf("{}.activation_delay must be 0 to 3600 seconds", at);
        a.activation_delay =
            std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
    }
    if (j.contains("tree_on_request")) {
        double s = TRY(number(j["tree_on_request"], join(at, "tree_on_request")));
        if (!(s >= 0 && s <= 3600))
            return base::errf("{}.tree_on_request must be 0 to 3600 seconds", at);
        a.tree_on_request =
            std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
    }
    if (j.contains("launch_delay"))
        a.launch_delay = TRY(delay(j["launch_delay"], join(at, "launch_delay")));
    if (j.contains("launch_error"))
        a.launch_error = TRY(text(j["launch_error"], join(at, "launch_error")));
    if (j.contains("windows")) {
        const Json& list = j["windows"];
        std::string where = join(at, "windows");
        if (!list.is_array()) return base::errf("{} must be a list", where);
        for (std::size_t i = 0; i < list.size(); ++i)
            a.windows.push_back(TRY(window(list[i], index(where, i))));
    }
    if (j.contains("menu_bar")) {
        const Json& list = j["menu_bar"];
        std::string where = join(at, "menu_bar");
        if (!list.is_array()) return base::errf("{} must be a list", where);
        // The true makes each entry of this list a menu-bar item; the entries below it become menu
        // items.
        for (std::size_t i = 0; i < list.size(); ++i)
            a.menu_bar.push_back(TRY(menu_entry(list[i], index(where, i), true)));
    }
    return a;
}

// Reads one change of a script step. There are three forms: a single user action that stands
// alone, a user_click by itself, or changes to a named element, which a user_click may accompany.
base::Result<SceneChange> Reader::change(const Json& j, const std::string& at) {
    TRY(known_keys(j, at,
                   {"element", "set", "hidden", "frame", "user_key", "user_key_down", "user_key_up",
                    "user_type", "user_status_item", "user_popover_click", "user_choose",
                    "user_scroll", "user_right_click", "user_drag", "user_click"}));
    SceneChange c;
    // The user's keyboard and mouse and the program's own status item, popover and menus: one
    // change each, naming nothing else.
    static constexpr std::array<std::string_view, 10> ALONE = {
        "user_key",         "user_key_down",      "user_key_up", "user_type",
        "user_status_item", "user_popover_click", "user_choose", "user_scroll",
        "user_right_click", "user_drag"};
    // A match returns from within the loop, so the code after it sees only user_click and element
    // changes.
    for (std::string_view key : ALONE) {
        if (!j.contains(key)) continue;
        // Counts all keys of the object, so two user actions in one change are refused as well;
        // they have to be written as two changes.
        if (j.size() != 1) return base::errf("{}: a {} change names nothing else", at, key);
        std::string where = join(at, std::string(key));
        const Json& v = j[std::string(key)];
        // The prefix covers three keys, user_key, user_key_down and user_key_up, which are parsed
        // alike and differ only in the stroke chosen below. Another key starting with user_key
        // would land here too.
        if (key.starts_with("user_key")) {
            auto pressed = parse_user_key(TRY(text(v, where)));
            if (!pressed) return base::errf("{}: {}", where, pressed.error());
            c.user_key = *pressed;
            // Plain user_key falls to the last case, a full press; the other two stand for one
            // half of it, so a key can be held across changes.
            c.stroke = key == "user_key_down" ? SceneChange::Stroke::down
                       : key == "user_key_up" ? SceneChange::Stroke::up
                                              : SceneChange::Stroke::press;
        } else if (key == "user_type") {
            c.user_type = TRY(text(v, where));
        } else if (key == "user_status_item") {
            std::string how = TRY(text(v, where));
            if (how == "left")
                c.user_status_item = SceneChange::StatusClick::left;
            else if (how == "right")
                c.user_status_item = SceneChange::StatusClick::right;
            else if (how == "control")
                c.user_status_item = SceneChange::StatusClick::control;
            else
                return base::errf("{} must be \"left\", \"right\" or \"control\"", where);
        } else if (key == "user_scroll") {
            auto n = TRY(numbers(v, where, 3, "[x, y, lines]"));
            // The first two numbers are the point and the third the lines: [100, 200, -3] scrolls
            // by -3 at (100, 200).
            c.user_scroll = std::pair{base::Point{n[0], n[1]}, n[2]};
        } else if (key == "user_popover_click") {
            auto n = TRY(numbers(v, where, 2, "[x, y]"));
            c.user_popover_click = base::Point{n[0], n[1]};
        } else if (key == "user_right_click") {
            auto n = TRY(numbers(v, where, 2, "[x, y]"));
            c.user_right_click = base::Point{n[0], n[1]};
        } else if (key == "user_drag") {
            auto n = TRY(numbers(v, where, 4, "[x1, y1, x2, y2]"));
            // [10, 20, 30, 40] gives the points (10, 20) and (30, 40): two corners of a path, not
            // a point and a size as in a frame.
            c.user_drag = std::pair{base::Point{n[0], n[1]}, base::Point{n[2], n[3]}};
        } else {
            // The one key of ALONE not tested above is user_choose. A key added to ALONE without a
            // branch of its own would be stored here as a choice.
            c.user_choose = TRY(text(v, where));
        }
        return c;
    }
    // Left out of ALONE because a click may share its change with an element.
    if (j.contains("user_click")) {
        auto n = TRY(numbers(j["user_click"], join(at, "user_click"), 2, "[x, y]"));
        c.user_click = base::Point{n[0], n[1]};
        // A click without an element is complete. With one, c keeps the click and the changes to
        // the element are read into it below.
        if (!j.contains("element")) return c;
    }
    if (!j.contains("element")) return base::errf("{} needs an element", at);
    c.element = TRY(text(j["element"], join(at, "element")));
    if (j.contains("set")) {
        const Json& set = j["set"];
        if (!set.is_object()) return base::errf("{}.set must be an object", at);
        // The values go through value(), so a script can set the same typed values that the
        // element reader accepts. An empty "set" is accepted and changes nothing.
        for (auto it = set.begin(); it != set.end(); ++it)
            c.set.emplace_back(it.key(), TRY(value(it.value(), join(join(at, "set"), it.key()))));
    }
    if (j.contains("hidden")) c.hidden = TRY(flag(j["hidden"], join(at, "hidden")));
    if (j.contains("frame")) c.frame = TRY(rect(j["frame"], join(at, "frame")));
    return c;
}

// Works in two passes. The first reads each section into s; the second, from the sets onwards,
// checks numbers and names across the whole scene. Since that pass starts only when all is read,
// the order of keys in the file does not matter.
base::Result<Scene> Reader::scene(const Json& j) {
    TRY(known_keys(j, "",
                   {"displays", "apps", "order", "frontmost", "default_apps", "pointer",
                    "permissions", "script"}));
    Scene s;
    if (j.contains("displays")) {
        const Json& list = j["displays"];
        if (!list.is_array()) return base::err("displays must be a list");
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string at = index("displays", i);
            // Displays have no reader method of their own, so their keys are checked here, which
            // also refuses an entry that is not an object.
            TRY(known_keys(list[i], at, {"id", "bounds", "scale"}));
            DisplaySpec d;
            if (list[i].contains("id")) {
                const Json& id = list[i]["id"];
                if (!id.is_number_unsigned() || id.get<std::uint64_t>() == 0 ||
                    id.get<std::uint64_t>() > 0xFFFFFFFFu)
                    return base::errf("{}.id must be a display id from 1 to 4294967295", at);
                d.id = static_cast<platform::DisplayId>(id.get<std::uint64_t>());
            }
            if (!list[i].contains("bounds")) return base::errf("{} needs bounds", at);
            d.bounds = TRY(rect(list[i]["bounds"], join(at, "bounds")));
            if (list[i].contains("scale"))
                d.scale = TRY(number(list[i]["scale"], join(at, "scale")));
            s.displays.push_back(d);
        }
    }
    if (j.contains("apps")) {
        const Json& list = j["apps"];
        if (!list.is_array()) return base::err("apps must be a list");
        for (std::size_t i = 0; i < list.size(); ++i)
            s.apps.push_back(TRY(app(list[i], index("apps", i))));
    }
    if (j.contains("order")) {
        const Json& list = j["order"];
        if (!list.is_array()) return base::err("order must be a list of window numbers");
        for (const auto& n : list) {
            // Tests only the form and range of each number; whether a window has it is checked at
            // the end, once the apps are read.
            if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 0xFFFFFFFFu)
                return base::err("order must be a list of window numbers");
            s.order.push_back(static_cast<platform::WindowNumber>(n.get<std::uint64_t>()));
        }
    }
    if (j.contains("frontmost")) s.frontmost = TRY(text(j["frontmost"], "frontmost"));
    if (j.contains("default_apps")) {
        const Json& map = j["default_apps"];
        if (!map.is_object()) return base::err("default_apps must be an object");
        for (const auto& [k, v] : map.items())
            s.default_apps[k] = TRY(text(v, join("default_apps", k)));
    }
    if (j.contains("script")) {
        const Json& steps = j["script"];
        if (!steps.is_array()) return base::err("script must be a list of steps");
        for (std::size_t i = 0; i < steps.size(); ++i) {
            std::string at = index("script", i);
            if (!steps[i].is_array()) return base::errf("{} must be a list of changes", at);
            std::vector<SceneChange> step;
            // The script is a list of steps and each step a list of changes, so a bad one is named
            // by two positions, such as script[0][2]. An empty step is accepted and kept.
            for (std::size_t k = 0; k < steps[i].size(); ++k)
                step.push_back(TRY(change(steps[i][k], index(at, k))));
            s.script.push_back(std::move(step));
        }
    }
    if (j.contains("pointer")) {
        auto n = TRY(numbers(j["pointer"], "pointer", 2, "[x, y]"));
        s.pointer = {n[0], n[1]};
    }
    if (j.contains("permissions")) {
        const Json& granted = j["permissions"];
        // Also makes sure that permissions is an object. A permission not named keeps the default
        // of Scene.
        TRY(known_keys(granted, "permissions", {"accessibility", "screen_capture"}));
        if (granted.contains("accessibility"))
            s.accessibility_granted =
                TRY(flag(granted["accessibility"], "permissions.accessibility"));
        if (granted.contains("screen_capture"))
            s.screen_capture_granted =
                TRY(flag(granted["screen_capture"], "permissions.screen_capture"));
    }

    // Numbers and names that other entries refer to must be unique and known.
    std::set<platform::WindowNumber> numbers;
    // From here on the set called numbers hides the member function numbers(), so sections that
    // read coordinates, such as pointer, must be handled above.
    std::set<platform::Pid> pids;
    std::set<std::string> names;
    // A std::function and not a plain lambda, because it calls itself for the children, and a
    // lambda declared with auto cannot refer to itself by name.
    std::function<base::Result<void>(const ElementSpec&)> check_names =
        [&](const ElementSpec& e) -> base::Result<void> {
        // Elements without a name are skipped, so there may be many of them. insert() reports in
        // second whether the name was new; the one set serves all apps, so two apps cannot share
        // an element name either.
        if (!e.name.empty() && !names.insert(e.name).second)
            return base::errf("element name {} is used twice", e.name);
        for (const auto& c : e.children)
            TRY(check_names(c));
        return {};
    };
    int own = 0;
    for (const AppSpec& a : s.apps) {
        own += a.own ? 1 : 0;
        // 0 stands for a pid not given and may occur in several apps.
        if (a.pid != 0 && !pids.insert(a.pid).second)
            return base::errf("process id {} is used twice", a.pid);
        for (const WindowSpec& w : a.windows) {
            if (w.number != 0 && !numbers.insert(w.number).second)
                return base::errf("window number {} is used twice", w.number);
            for (const auto& e : w.elements)
                TRY(check_names(e));
        }
        // Menu-bar entries share the set of names with window elements, and their menus are
        // reached through children.
        for (const auto& e : a.menu_bar)
            TRY(check_names(e));
    }
    // Having no own app at all is accepted.
    if (own > 1) return base::err("only one app can be this program (own)");
    // Only nonzero numbers were gathered, so a 0 in order, which passes the range test above, is
    // refused here.
    for (auto n : s.order)
        if (!numbers.count(n)) return base::errf("order names window {}, which no app has", n);
    // An empty frontmost means that none was named. The match is by the app's name, not its bundle
    // id, and one app with that name is enough.
    if (!s.frontmost.empty() && std::none_of(s.apps.begin(), s.apps.end(), [&](const AppSpec& a) {
            return a.name == s.frontmost;
        }))
        return base::errf("frontmost names {}, which is not an app of the scene", s.frontmost);
    return s;
}

} // namespace

// Parses the text and reads the scene from it. The parser of nlohmann::json throws on bad input,
// and the exception is turned into a result here, so callers handle one kind of error. An empty
// text ends there too, as it is not valid JSON.
base::Result<Scene> parse_scene(std::string_view json) {
    Json j;
    try {
        j = Json::parse(json);
    } catch (const Json::exception& e) {
        return base::errf("the scene is not valid JSON: {}", e.what());
    }
    // Reading stands outside the try: the readers test the type of each value before get() and
    // report faults as results, not exceptions.
    return Reader().scene(j);
}

// Reads the whole file into memory and hands it to parse_scene(). An empty file opens without
// trouble and then fails as invalid JSON.
base::Result<Scene> load_scene(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::errf("Cannot read the scene file {}", path.string());
    std::stringstream text;
    text << in.rdbuf();
    auto scene = parse_scene(text.str());
    // Puts the file in front of the place within it, as in "Scene file demo.json: apps[0] needs a
    // name".
    if (!scene) return base::errf("Scene file {}: {}", path.string(), scene.error());
    return scene;
}

// The directory is fixed when the program is built, so the path does not follow the working
// directory if the macro holds an absolute path.
std::filesystem::path demo_scene_path() {
    return std::filesystem::path(PAVONIX_SCENES_DIR) / "demo.json";
}

// Picks the scene named by the PAVONIX_SCENE environment variable, or else the demo scene. The
// path is not checked here; a missing file is reported by load_scene().
std::filesystem::path default_scene_path() {
    // An empty variable counts as unset; without the *scene test it would give an empty path
    // instead of the demo scene.
    if (const char* scene = std::getenv("PAVONIX_SCENE"); scene && *scene) return scene;
    return demo_scene_path();
}

} // namespace sim
