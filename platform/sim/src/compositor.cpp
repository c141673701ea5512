#include "compositor.h"

#include "drawing_library.h"
#include "world.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace sim::detail {

namespace {

std::string text_of(const Node& n, std::string_view attribute) {
    auto it = n.attributes.find(attribute);
    if (it == n.attributes.end()) return {};
    return it->second.as_string().value_or("");
}

std::optional<double> number_of(const Node& n, std::string_view attribute) {
    auto it = n.attributes.find(attribute);
    if (it == n.attributes.end()) return std::nullopt;
    return it->second.as_double();
}

bool flag_of(const Node& n, std::string_view attribute) {
    auto it = n.attributes.find(attribute);
    if (it == n.attributes.end()) return false;
    if (auto b = it->second.as_bool()) return *b;
    return it->second.as_double().value_or(0) != 0;
}

Look look_of(const Node& n) {
    const std::string role = n.role();
    const std::string subrole = text_of(n, "AXSubrole");
    if (role == "AXButton") return Look::button;
    if (role == "AXPopUpButton" || role == "AXMenuButton") return Look::pop_up;
    if (role == "AXCheckBox") return Look::checkbox;
    if (role == "AXRadioButton") return Look::radio;
    if (role == "AXSearchField" || subrole == "AXSearchField") return Look::search_field;
    if (role == "AXTextArea") return Look::text_area;
    if (role == "AXTextField" || role == "AXComboBox") return Look::field;
    if (role == "AXStaticText") return Look::text;
    if (role == "AXRow" || role == "AXCell") return Look::row;
    if (role == "AXLink") return Look::link;
    if (role == "AXHeading") return Look::heading;
    if (role == "AXImage") return Look::image;
    if (role == "AXScrollArea") return Look::scroll_area;
    if (role == "AXWebArea") return Look::web_area;
    if (role == "AXSlider" || role == "AXProgressIndicator") return Look::slider;
    if (role == "AXMenu") return Look::menu;
    if (role == "AXMenuItem") return Look::menu_item;
    if (role == "AXMenuBarItem") return Look::menu_bar_item;
    return Look::plain;
}

// What the element shows as text.
std::string shown_text(const Node& n, Look look) {
    switch (look) {
    case Look::field:
    case Look::search_field:
    case Look::text_area:
    case Look::text:
        if (std::string v = text_of(n, "AXValue"); !v.empty() || look != Look::text) return v;
        return text_of(n, "AXTitle");
    case Look::row:
    case Look::link:
    case Look::heading:
    case Look::pop_up:
        if (std::string t = text_of(n, "AXTitle"); !t.empty()) return t;
        return text_of(n, "AXValue");
    case Look::web_area: // its title names the page; the page shows its own children
    case Look::scroll_area:
    case Look::menu:
    case Look::image:
    case Look::slider:
        return {};
    default:
        return text_of(n, "AXTitle");
    }
}

Item item_of(const Node& n, const base::Rect& frame, const base::Rect& clip) {
    Item it;
    it.look = look_of(n);
    it.text = shown_text(n, it.look);
    it.description = text_of(n, "AXDescription");
    it.placeholder = text_of(n, "AXPlaceholderValue");
    it.frame = frame;
    it.clip = clip;
    it.enabled = n.enabled();
    it.secure = n.secure();
    if (it.secure) {
        std::size_t count = n.text().size();
        it.text.clear();
        for (std::size_t i = 0; i < count; ++i)
            it.text += "\u2022";
    }
    it.on = it.look == Look::checkbox || it.look == Look::radio ? flag_of(n, "AXValue")
                                                                : flag_of(n, "AXSelected");
    if (it.look == Look::slider) {
        double v = number_of(n, "AXValue").value_or(0);
        double lo = number_of(n, "AXMinValue").value_or(0);
        double hi = number_of(n, "AXMaxValue").value_or(1);
        it.fraction = hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    }
    if (n.spec.content_size) {
        it.content = *n.spec.content_size;
        it.scroll = n.scroll;
    }
    return it;
}

// Adds the element and what shows of its subtree, parents first.
void collect(World& world, int id, const base::Rect& clip, std::vector<Item>& out) {
    const Node& n = world.nodes[id];
    if (n.kind == Node::Kind::value || n.hidden) return;
    base::Rect inner = clip;
    if (auto frame = world.global_frame(n); frame && n.kind == Node::Kind::element) {
        out.push_back(item_of(n, *frame, clip));
        // Scroll areas show their content only inside themselves.
        if (n.spec.content_size) inner = base::intersection(clip, *frame).value_or(base::Rect{});
    }
    if (inner.empty()) return;
    for (int child : n.children)
        collect(world, child, inner, out);
}

double area_of(const std::optional<base::Rect>& r) {
    return r ? r->width * r->height : 0;
}

} // namespace

Picture take_picture(World& world) {
    world.settle();
    Picture p;
    p.displays = world.displays;
    // The window server's stacking: layers first, then front to back within a layer.
    std::vector<const Window*> order;
    // The program's own windows that refuse capture are left out.
    for (const Window& w : world.windows)
        if (w.on_screen && w.shared) order.push_back(&w);
    std::stable_sort(order.begin(), order.end(), [](const Window* a, const Window* b) {
        return a->spec.layer > b->spec.layer;
    });
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Window& w = **it;
        Sheet s;
        s.number = w.number;
        s.title = w.spec.title;
        s.bounds = w.spec.bounds;
        s.layer = w.spec.layer;
        s.alpha = w.spec.alpha;
        s.desktop = w.spec.desktop;
        s.scale = scale_at(p, s.bounds);
        s.pixels = w.pixels;
        if (w.root >= 0)
            for (int child : world.nodes[w.root].children)
                collect(world, child, w.spec.bounds, s.items);
        p.sheets.push_back(std::move(s));
    }
    if (App* front = world.app(world.frontmost);
        front && front->menu_bar >= 0 && !world.displays.empty()) {
        base::Rect everywhere{-1e7, -1e7, 2e7, 2e7};
        for (int child : world.nodes[front->menu_bar].children)
            collect(world, child, everywhere, p.menus);
        // The first menu is the app's own, named in bold.
        for (Item& it : p.menus)
            if (it.look == Look::menu_bar_item) {
                it.bold = true;
                break;
            }
    }
    return p;
}

double scale_at(const Picture& picture, const base::Rect& rect) {
    double best = 0, scale = picture.displays.empty() ? 1 : picture.displays.front().scale;
    for (const DisplaySpec& d : picture.displays) {
        double a = area_of(base::intersection(d.bounds, rect));
        if (a > best) best = a, scale = d.scale;
    }
    return scale;
}

platform::Image render(const Picture& picture, const base::Rect& area, std::uint32_t width,
                       std::uint32_t height, std::optional<platform::WindowNumber> only,
                       std::vector<TextRun>* runs) {
    return drawing_library().render(picture, area, width, height, only, runs);
}

std::vector<TextRun> text_runs(const Picture& picture, std::optional<platform::WindowNumber> only) {
    base::Rect area;
    if (only) {
        for (const Sheet& s : picture.sheets)
            if (s.number == *only) area = s.bounds;
    } else {
        bool first = true;
        for (const DisplaySpec& d : picture.displays) {
            if (first) area = d.bounds;
            double l = std::min(area.x, d.bounds.x), t = std::min(area.y, d.bounds.y);
            double r = std::max(area.right(), d.bounds.right());
            double b = std::max(area.bottom(), d.bounds.bottom());
            area = {l, t, r - l, b - t};
            first = false;
        }
    }
    std::vector<TextRun> runs;
    if (area.empty()) return runs;
    // Painting at one pixel per point lays the text out exactly as at any other scale.
    auto w = static_cast<std::uint32_t>(std::ceil(area.width));
    auto h = static_cast<std::uint32_t>(std::ceil(area.height));
    render(picture, area, w, h, only, &runs);
    return runs;
}

} // namespace sim::detail
