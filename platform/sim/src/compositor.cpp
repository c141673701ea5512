#include "compositor.h"

#include "base/spare_memory.h"
#include "base/unicode.h"
#include "drawing_library.h"
#include "world.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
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

// Adds the element and what shows of its subtree, parents first; a menu shown from a window
// only when it is `id` itself, as the menus are painted apart from their windows.
void collect(World& world, int id, const base::Rect& clip, std::vector<Item>& out,
             bool menu = false) {
    const Node& n = world.nodes[id];
    if (n.kind == Node::Kind::value || n.hidden || (window_menu(n) && !menu)) return;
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
    const base::Rect everywhere{-1e7, -1e7, 2e7, 2e7};
    App* front = world.app(world.frontmost);
    if (front && front->menu_bar >= 0 && !world.displays.empty()) {
        for (int child : world.nodes[front->menu_bar].children)
            collect(world, child, everywhere, p.menus);
    } else if (front && front->pid == own_pid() && !world.displays.empty()) {
        // This program sets no menus of its own: the bar shows its application menu, its name.
        const base::Rect& main = world.displays.front().bounds;
        Item name;
        name.look = Look::menu_bar_item;
        name.text = front->spec.name;
        name.frame = {main.x + menu_bar_inset, main.y,
                      menu_title_width(base::char_count(front->spec.name)), menu_bar_height};
        name.clip = main;
        p.menus.push_back(std::move(name));
    }
    // The menus shown from windows, as their windows are stacked, over the menu bar's.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        for (int menu : (*it)->spec.alpha > 0 ? world.shown_menus(**it) : std::vector<int>{})
            collect(world, menu, everywhere, p.menus, true);
    // The first menu is the app's own, named in bold.
    for (Item& it : p.menus)
        if (it.look == Look::menu_bar_item) {
            it.bold = true;
            break;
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

bool Sheet::operator==(const Sheet& other) const {
    auto same = [](const std::optional<platform::Image>& a,
                   const std::optional<platform::Image>& b) {
        return a.has_value() == b.has_value() && (!a || a->same_pixels(*b));
    };
    return number == other.number && title == other.title && bounds == other.bounds &&
           layer == other.layer && alpha == other.alpha && desktop == other.desktop &&
           scale == other.scale && items == other.items && same(pixels, other.pixels);
}

base::Rect title_bar(const base::Rect& bounds) {
    return {bounds.x, bounds.y, bounds.width, std::min(title_bar_height, bounds.height)};
}

bool title_hidden(const Sheet& sheet) {
    const base::Rect bar = title_bar(sheet.bounds);
    return std::any_of(sheet.items.begin(), sheet.items.end(), [&](const Item& it) {
        return base::intersection(it.frame, bar).has_value();
    });
}

namespace {

// Held while painting and while the kept frames are read or changed.
std::mutex paint_mutex;

// A frame painted before: what it showed, where and how large, and its pixels.
struct Frame {
    Picture picture;
    base::Rect area;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<platform::WindowNumber> only;
    platform::Image image;

    std::size_t bytes() const { return std::size_t{image.stride()} * image.height(); }
};

// The frames kept, oldest first; under paint_mutex. At most this many and this many bytes: the
// screen and the windows a read of it captures each on their own (sixteen or so), at a Retina
// display's density.
constexpr std::size_t kept_frames = 24;
constexpr std::size_t kept_bytes = std::size_t{80} << 20;
std::vector<Frame> frames;

[[maybe_unused]] const bool frames_are_spare = [] {
    base::spare_memory::keep([] {
        std::lock_guard lock(paint_mutex);
        frames.clear();
        frames.shrink_to_fit();
    });
    return true;
}();

// Where a new picture may paint differently from the one a frame was painted from, in global
// points, as rectangles that may overlap.
using Damage = std::vector<base::Rect>;

// At most this many rectangles: painting tests every element against each of them, so many
// small changes (a list scrolled) are painted as the one rectangle that bounds them.
constexpr std::size_t max_damage_rects = 16;

// Adds where the paint of something framed by `r` may show, unless it is already there.
void add(Damage& damage, const base::Rect& r) {
    const base::Rect reached = reach(r);
    auto inside = [](const base::Rect& a, const base::Rect& b) {
        return a.x >= b.x && a.y >= b.y && a.right() <= b.right() && a.bottom() <= b.bottom();
    };
    if (std::any_of(damage.begin(), damage.end(),
                    [&](const base::Rect& d) { return inside(reached, d); }))
        return;
    std::erase_if(damage, [&](const base::Rect& d) { return inside(d, reached); });
    damage.push_back(reached);
    if (damage.size() <= max_damage_rects) return;
    base::Rect bound = damage.front();
    for (const base::Rect& d : damage) {
        const double left = std::min(bound.x, d.x), top = std::min(bound.y, d.y);
        const double right = std::max(bound.right(), d.right());
        const double bottom = std::max(bound.bottom(), d.bottom());
        bound = {left, top, right - left, bottom - top};
    }
    damage = {bound};
}

// Where two pictures of one window may paint differently: the elements that changed, old and
// new, while the window itself (its place, title, look and count of elements) stays; else all
// of it, old and new.
void add_window(Damage& damage, const Sheet& before, const Sheet& now) {
    if (before == now) return;
    const bool same_pixels = before.pixels.has_value() == now.pixels.has_value() &&
                             (!now.pixels || before.pixels->same_pixels(*now.pixels));
    if (before.bounds != now.bounds || before.title != now.title || before.layer != now.layer ||
        before.alpha != now.alpha || before.desktop != now.desktop || before.scale != now.scale ||
        !same_pixels || before.items.size() != now.items.size()) {
        add(damage, before.bounds);
        add(damage, now.bounds);
        return;
    }
    for (std::size_t i = 0; i < now.items.size(); ++i)
        if (!(before.items[i] == now.items[i])) {
            add(damage, before.items[i].frame);
            add(damage, now.items[i].frame);
        }
    // An element that comes onto the title bar or leaves it shows or hides the title.
    if (!now.desktop && title_hidden(before) != title_hidden(now))
        add(damage, title_bar(now.bounds));
}

const Sheet* find_window(const Picture& p, platform::WindowNumber number) {
    for (const Sheet& s : p.sheets)
        if (s.number == number) return &s;
    return nullptr;
}

// Where `now` may paint differently from `before` over `area`: nothing when the two are the
// same, the whole area when the displays changed. With `only`, that window alone counts. Each
// window that appeared or went adds its bounds; one that changed, what changed of it (above);
// one that moved in the stacking order, its old and new bounds; a change of the menus, the
// menus that changed when as many show, else the menu bar and every menu, old and new.
Damage damage_between(const Picture& before, const Picture& now, const base::Rect& area,
                      std::optional<platform::WindowNumber> only) {
    if (before.displays != now.displays) return {area};
    Damage damage;
    if (only) {
        const Sheet* was = find_window(before, *only);
        const Sheet* is = find_window(now, *only);
        if (!was || !is) return {area};
        add_window(damage, *was, *is);
        return damage;
    }
    // The windows both show, in each one's stacking order.
    std::vector<platform::WindowNumber> order_before, order_now;
    for (const Sheet& s : before.sheets) {
        if (!find_window(now, s.number))
            add(damage, s.bounds);
        else
            order_before.push_back(s.number);
    }
    for (const Sheet& s : now.sheets) {
        const Sheet* other = find_window(before, s.number);
        if (!other) {
            add(damage, s.bounds);
            continue;
        }
        order_now.push_back(s.number);
        add_window(damage, *other, s);
    }
    for (std::size_t i = 0; i < order_now.size(); ++i)
        if (order_before[i] != order_now[i]) {
            add(damage, find_window(now, order_now[i])->bounds);
            add(damage, find_window(before, order_now[i])->bounds);
        }
    if (before.menus.size() == now.menus.size()) {
        for (std::size_t i = 0; i < now.menus.size(); ++i)
            if (!(before.menus[i] == now.menus[i])) {
                add(damage, before.menus[i].frame);
                add(damage, now.menus[i].frame);
            }
    } else {
        for (const Picture* p : {&before, &now}) {
            if (!p->displays.empty()) {
                const base::Rect& main = p->displays.front().bounds;
                add(damage, {main.x, main.y, main.width, menu_bar_height});
            }
            for (const Item& it : p->menus)
                add(damage, it.frame);
        }
    }
    return damage;
}

// A run is whole only when nothing painted later lies over it.
void mark_covered_runs(const Picture& picture, std::vector<TextRun>& runs, std::size_t first) {
    auto level_of = [&](platform::WindowNumber number) {
        for (const Sheet& s : picture.sheets)
            if (s.number == number) return s.layer;
        return std::int64_t{0};
    };
    for (std::size_t i = first; i < runs.size(); ++i) {
        TextRun& run = runs[i];
        if (!run.whole) continue;
        bool seen = false;
        for (const Sheet& s : picture.sheets) {
            if (seen && s.alpha > 0 && base::intersection(s.bounds, run.rect)) run.whole = false;
            if (s.number == run.window) seen = true;
        }
        if (run.window != 0 && !picture.displays.empty()) {
            const std::int64_t level = level_of(run.window);
            const base::Rect& m = picture.displays.front().bounds;
            if (level <= main_menu_level &&
                base::intersection(run.rect, {m.x, m.y, m.width, menu_bar_height}))
                run.whole = false;
            for (const Item& it : picture.menus)
                if (level <= pop_up_menu_level && it.look == Look::menu &&
                    base::intersection(run.rect, it.frame))
                    run.whole = false;
        }
    }
}

// The damaged parts of a `width` × `height` frame of `area` in whole pixels, those that lie on
// it; none when together they would be most of the frame anyway.
std::optional<Damage> damaged_pixels(const Damage& damage, const base::Rect& area,
                                     std::uint32_t width, std::uint32_t height) {
    const double sx = width / area.width, sy = height / area.height;
    Damage pixels;
    double covered = 0;
    for (const base::Rect& d : damage) {
        const double left = std::max(0.0, std::floor((d.x - area.x) * sx));
        const double top = std::max(0.0, std::floor((d.y - area.y) * sy));
        const double right = std::min<double>(width, std::ceil((d.right() - area.x) * sx));
        const double bottom = std::min<double>(height, std::ceil((d.bottom() - area.y) * sy));
        if (!(left < right && top < bottom)) continue;
        pixels.push_back({left, top, right - left, bottom - top});
        covered += (right - left) * (bottom - top);
    }
    if (covered > 0.6 * double(width) * height) return std::nullopt;
    return pixels;
}

} // namespace

platform::Image render(const Picture& picture, const base::Rect& area, std::uint32_t width,
                       std::uint32_t height, std::optional<platform::WindowNumber> only,
                       std::vector<TextRun>* runs) {
    // Cairo's image surfaces end at 32767 pixels a side.
    width = std::clamp<std::uint32_t>(width, 1, 32767);
    height = std::clamp<std::uint32_t>(height, 1, 32767);
    const DrawingLibrary& drawing = drawing_library();
    const std::uint32_t stride = drawing.stride(width);
    const std::size_t size = std::size_t(stride) * height;

    std::lock_guard lock(paint_mutex);
    // Painted text is only known by painting, so a call that asks for it paints it all.
    auto kept =
        runs ? frames.end() : std::find_if(frames.begin(), frames.end(), [&](const Frame& f) {
            return f.area == area && f.width == width && f.height == height && f.only == only;
        });
    std::vector<std::uint8_t> bytes;
    std::optional<Damage> clip;
    if (kept != frames.end()) {
        Frame frame = std::move(*kept);
        frames.erase(kept);
        clip =
            damaged_pixels(damage_between(frame.picture, picture, area, only), area, width, height);
        if (clip && clip->empty()) {
            frame.picture = picture;
            platform::Image image = frame.image;
            frames.push_back(std::move(frame));
            return image;
        }
        // The frame as it was, to be painted over: its own bytes when no one holds the image
        // any more, which spares mapping and filling as many fresh ones, else a copy.
        std::optional<std::vector<std::uint8_t>> own;
        if (std::size_t{frame.image.stride()} * height == size)
            own = platform::Image::take_bytes(frame.image);
        if (own) {
            bytes = std::move(*own);
        } else if (clip) {
            bytes.reserve(size);
            for (std::uint32_t y = 0; y < height; ++y) {
                auto row = frame.image.row(y);
                bytes.insert(bytes.end(), row.begin(), row.end());
            }
        }
    }
    const bool blank = bytes.empty();
    if (blank) bytes.assign(size, 0);

    const std::size_t first_run = runs ? runs->size() : 0;
    drawing.paint(bytes.data(), stride, picture, area, width, height, only, runs,
                  clip ? std::span<const base::Rect>(*clip) : std::span<const base::Rect>(), blank);
    if (runs && !only) mark_covered_runs(picture, *runs, first_run);

    platform::Image image = *platform::Image::from_bgra(width, height, stride, std::move(bytes));
    if (!runs) {
        frames.push_back({picture, area, width, height, only, image});
        std::size_t total = 0;
        for (const Frame& f : frames)
            total += f.bytes();
        while (frames.size() > kept_frames || (frames.size() > 1 && total > kept_bytes)) {
            total -= frames.front().bytes();
            frames.erase(frames.begin());
        }
    }
    return image;
}

double painted_width(std::string_view text) {
    const DrawingLibrary& drawing = drawing_library();
    std::lock_guard lock(paint_mutex);
    return drawing.line_width(text);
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
