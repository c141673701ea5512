// The desktop painted with Cairo and Pango: the compositor's picture of the world turned
// into pixels, with the text it laid out.
#include "drawing/drawing.h"
#include "drawing/text.h"
#include "drawing_library.h"
#include "world.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <numbers>
#include <pango/pangocairo.h>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim::detail {

namespace {

// Window chrome, in points.
constexpr double corner = 10;
// Default size of TextLayout and the size line_width() measures at, so a width measured there fits
// text painted at the default size.
constexpr double font_size = 13;
constexpr const char* font_family = "DejaVu Sans";

// Only builds the path; the caller fills, strokes or clips with it. The radius is held to half the
// shorter side so that opposite corners never overlap: a bar 3 wide and 4 high asked for a radius
// of 2 gets 1.5.
void rounded(cairo_t* cr, const base::Rect& r, double radius) {
    radius = std::min({radius, r.width / 2, r.height / 2});
    const double pi = std::numbers::pi;
    // Without a fresh sub-path, the first arc would be joined by a line to whatever point the last
    // drawing left.
    cairo_new_sub_path(cr);
    // Angles grow clockwise here, since y runs down: top right, bottom right, bottom left, top
    // left. Cairo joins each arc to the next with a straight line, which makes the sides.
    cairo_arc(cr, r.right() - radius, r.y + radius, radius, -pi / 2, 0);
    cairo_arc(cr, r.right() - radius, r.bottom() - radius, radius, 0, pi / 2);
    cairo_arc(cr, r.x + radius, r.bottom() - radius, radius, pi / 2, pi);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// The colour is 0xRRGGBB and any bits above those 24 are ignored. 0xff5f57 gives 255, 95 and 87,
// each divided by 255.
void rgb(cairo_t* cr, std::uint32_t colour, double alpha = 1) {
    cairo_set_source_rgba(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                          (colour & 0xff) / 255.0, alpha);
}

// One font map for every painting thread: layouts come out the same everywhere. Pango's font
// maps are not to be shared between threads without a lock: the compositor's, held by every
// caller of paint().
PangoFontMap* font_map() {
    // Made on first use and kept until the process ends. line_width() reaches this map too,
    // through painting_context(), so the rule about the lock covers it as well.
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

// A context that lays text out as the desktop is painted; the caller unrefs it.
PangoContext* painting_context() {
    PangoContext* context = pango_font_map_create_context(font_map());
    // Unhinted outlines and metrics: the same layout at every scale and on every run.
    cairo_font_options_t* options = cairo_font_options_create();
    // Grey smoothing only: subpixel smoothing would leave coloured fringes in the picture.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // The context keeps its own copy, so the options can go at once. Options set here take
    // precedence over the surface's when pango_cairo_update_context() merges the two.
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    return context;
}

// One text in the desktop's font, on one line until given a width; the caller unrefs it.
PangoLayout* desktop_layout(PangoContext* context, std::string_view s, bool bold, double size) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, font_family);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in the drawing's own units and skips the conversion by screen
    // resolution. Size 13 becomes 13 * 1024 = 13312 Pango units.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // The length is passed because a string_view need not end in a null byte. It counts bytes of
    // UTF-8, and the layout copies the text.
    pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
    return layout;
}

// How a text painted on the desktop is laid out: its words, weight and size; the width in Pango
// units it wraps at, or with `ellipsis` is cut short at (none when negative); and the drawing's
// pixels per point each way, as Cairo's matrix holds them.
struct TextLayout {
    std::string text;
    bool bold = false;
    double size = font_size;
    int width = -1;
    bool ellipsis = false;
    // Cairo's translation (x0, y0) is left out on purpose: a layout does not depend on where it is
    // painted, so a window that has only moved still finds its texts.
    double xx = 1, yx = 0, xy = 0, yy = 1;
    // Compares each member, so a new field that affects the layout becomes part of the key by
    // itself. The numbers must match exactly; a scale that differs in the last bit is another
    // layout.
    bool operator==(const TextLayout&) const = default;
};

// Equal keys must hash alike, so only fields that operator== compares may be mixed in. The reverse
// is not needed: a field left out here would cost collisions, not wrong layouts.
struct TextLayoutHash {
    std::size_t operator()(const TextLayout& t) const {
        std::size_t h = std::hash<std::string>{}(t.text);
        for (const double v : {t.size, double(t.width), t.xx, t.yx, t.xy, t.yy})
            h = h * 31 + std::hash<double>{}(v);
        // Multiplying by four frees the two lowest bits for the flags: bold adds 2 and ellipsis
        // adds 1, so a window title adds 3.
        return h * 4 + t.bold * 2 + t.ellipsis;
    }
};

// The layouts of the texts painted lately. Every capture paints again the windows it shows, most
// of them unchanged, and laying their texts out anew took most of a small capture's time. Kept for
// at most LAID_TEXT bytes of text, the last used the last to go; under the compositor's lock, as
// every painting is.
class LaidTexts {
  public:
    // The layout of `how`, as `cr` draws; the caller unrefs it.
    PangoLayout* layout(cairo_t* cr, TextLayout how) {
        // Checked before any lookup, so that a layout kept from before the counter moved is never
        // handed out again. The contexts stay; only the layouts go.
        if (const std::uint64_t now = drawing::layouts_let_go(); now != seen_) {
            clear();
            seen_ = now;
        }
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        // This has to come before the search in index_: a new scale may empty the whole cache, and
        // an iterator found earlier would then dangle.
        PangoContext* context = context_for(cr, m);
        // The matrix always comes from `cr`, whatever the caller left in these fields.
        how.xx = m.xx, how.yx = m.yx, how.xy = m.xy, how.yy = m.yy;
        if (auto found = index_.find(how); found != index_.end()) {
            // Marks the text as last used by moving its node to the end. Splicing copies nothing
            // and keeps the iterator in index_ valid, so the index needs no change.
            order_.splice(order_.end(), order_, found->second);
            // The caller gets a reference of its own, which keeps the layout alive even if the
            // cache drops it.
            return static_cast<PangoLayout*>(g_object_ref(found->second->second));
        }
        PangoLayout* layout = desktop_layout(context, how.text, how.bold, how.size);
        // A width of 0 is a real limit; only a negative one leaves the text unbroken.
        if (how.width >= 0) {
            pango_layout_set_width(layout, how.width);
            if (how.ellipsis) {
                // With ellipsizing on and no height set, Pango keeps each paragraph to one line
                // instead of wrapping it.
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            } else {
                // Breaks between words, and inside a word only when the word alone is wider than
                // the line.
                pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
                PangoAttrList* attrs = pango_attr_list_new();
                drawing::no_hyphens(attrs);
                pango_layout_set_attributes(layout, attrs);
                // The layout holds its own reference to the list.
                pango_attr_list_unref(attrs);
            }
        }
        // A text larger than the whole limit is not kept, since making room for it would drop
        // everything else and still not be enough. The caller then holds the only reference.
        if (how.text.size() > LAID_TEXT) return layout;
        // The new text is counted first, so the loop below makes room for it. With 65,000 bytes
        // held, a text of 1,000 makes 66,000, and the oldest go until the sum is at most 65,536.
        bytes_ += how.text.size();
        while (!order_.empty() && bytes_ > LAID_TEXT) {
            const Kept& oldest = order_.front();
            bytes_ -= oldest.first.text.size();
            g_object_unref(oldest.second);
            // The key lies inside the list node, so the index entry has to be erased while the
            // node still exists, before pop_front().
            index_.erase(oldest.first);
            order_.pop_front();
        }
        // The list takes a second reference beside the caller's. `how` is copied here because the
        // next line moves it into the index.
        order_.emplace_back(how, static_cast<PangoLayout*>(g_object_ref(layout)));
        index_.emplace(std::move(how), std::prev(order_.end()));
        return layout;
    }

  private:
    // Counts bytes of text only, not the memory Pango uses for the layouts. Painter never asks for
    // an empty text, so each entry adds at least one byte and the number of entries is bounded
    // too.
    static constexpr std::size_t LAID_TEXT = 64 * 1024;
    // Scales kept at once: a display's density, and the few a part of a window rounded to whole
    // pixels is drawn at. A scale beyond them starts afresh, as any picture's size may ask for one.
    static constexpr std::size_t KEPT_SCALES = 4;

    // A context for each of the drawing's scales, set up as `cr` draws when made: a layout is
    // laid out again whenever its context changes, as it does each time Pango sets it up.
    PangoContext* context_for(cairo_t* cr, const cairo_matrix_t& m) {
        // Matched on the scale alone, ignoring the translation. The context returned still belongs
        // to contexts_, and callers must not unref it.
        for (const auto& [scale, context] : contexts_)
            if (scale.xx == m.xx && scale.yx == m.yx && scale.xy == m.xy && scale.yy == m.yy)
                return context;
        // A fifth scale empties everything, not just one context. The layouts go as well because
        // each holds a reference to its context and would keep the old one alive.
        if (contexts_.size() == KEPT_SCALES) {
            clear();
            for (const auto& kept : contexts_)
                g_object_unref(kept.second);
            contexts_.clear();
        }
        PangoContext* context = painting_context();
        // Done once, when the context is made. Calling it again for each text would mark the
        // context changed and force its layouts to be laid out anew.
        pango_cairo_update_context(cr, context);
        contexts_.emplace_back(m, context);
        return context;
    }

    // Gives back the cache's references; a layout that a caller still holds lives on until that
    // caller unrefs it. The contexts and seen_ are left alone.
    void clear() {
        for (const Kept& k : order_)
            g_object_unref(k.second);
        order_.clear();
        index_ = {};
        bytes_ = 0;
    }

    using Kept = std::pair<TextLayout, PangoLayout*>;
    // Oldest first.
    std::list<Kept> order_;
    // Points into order_, whose nodes keep their place in memory when others are moved or removed.
    // Each node has exactly one entry here, so the two must be changed together.
    std::unordered_map<TextLayout, std::list<Kept>::iterator, TextLayoutHash> index_;
    // The sum of the text sizes in order_, to be adjusted with each insertion and removal.
    std::size_t bytes_ = 0;
    // Each context is owned here through one reference. The stored matrix includes the translation
    // at the time it was made, which the search ignores.
    std::vector<std::pair<cairo_matrix_t, PangoContext*>> contexts_;
    // Lets go of its layouts when drawing::layouts_let_go() moves on from this.
    std::uint64_t seen_ = 0;
};

// One cache shared by all painters, so a text laid out for one capture is found by the next.
LaidTexts& laid_texts() {
    static LaidTexts laid;
    return laid;
}

// The layout's logical size in points.
base::Size logical_size(PangoLayout* layout) {
    PangoRectangle logical;
    // The logical box covers the full line height rather than just the ink, so vertical centring
    // does not shift with the letters a text happens to contain. 20480 Pango units make 20 points.
    pango_layout_get_extents(layout, nullptr, &logical);
    return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

// What a line of `s` shows: its part of the text, with an ellipsis where Pango left some out.
std::string shown_part(const std::string& s, PangoLayoutLine* line) {
    // `s` must be the very text the layout was made from, because the indexes are byte offsets
    // into it. A wrapped line is simply a slice of that text.
    if (!pango_layout_is_ellipsized(line->layout))
        return s.substr(static_cast<std::size_t>(line->start_index),
                        static_cast<std::size_t>(line->length));
    // The runs in the text's order, each its own text or, left out, an ellipsis.
    std::vector<const PangoItem*> items;
    // Pango lists runs as they appear from left to right, which for right-to-left text is not the
    // order of the string. Hence the sort by offset below.
    for (GSList* run = line->runs; run; run = run->next)
        items.push_back(static_cast<PangoGlyphItem*>(run->data)->item);
    std::sort(items.begin(), items.end(),
              [](const PangoItem* a, const PangoItem* b) { return a->offset < b->offset; });
    std::string part;
    // A title cut after "Quart" yields "Quart…": the run of the kept letters is copied from `s`,
    // and the run for the omitted part gives one ellipsis in place of its text.
    for (const PangoItem* item : items)
        part += item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS
                    ? std::string("\u2026")
                    : s.substr(static_cast<std::size_t>(item->offset),
                               static_cast<std::size_t>(item->length));
    return part;
}

// Draws in global points, so the scale and translation must already be set on `cr`. What the
// damage misses is skipped before it is laid out, and its text is therefore not recorded either.
// The window number set last is stamped on each run recorded after it.
class Painter {
  public:
    // Paints only what may show inside `damage` (global points) when it has any rectangles.
    Painter(cairo_t* cr, std::vector<TextRun>* runs, std::span<const base::Rect> damage)
        : cr_(cr), runs_(runs), damage_(damage) {}
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void set_window(platform::WindowNumber window) { window_ = window; }

    // Lays the text out in `box` (left-aligned and vertically centred unless `wrap`), paints
    // it, and records each line.
    void text(const std::string& s, const base::Rect& box, const base::Rect& clip,
              std::uint32_t colour, bool bold = false, bool centred = false, bool wrap = false,
              double size = font_size) {
        // Nothing is recorded for an empty text or box.
        if (s.empty() || box.empty()) return;
        auto visible = base::intersection(box, clip);
        if (!visible || !shows(*visible)) return;
        // Without `wrap` the width is -1, so a long text stays on one line and is cut off at the
        // box, with no ellipsis.
        PangoLayout* layout = laid_texts().layout(
            cr_, {.text = s,
                  .bold = bold,
                  .size = size,
                  .width = wrap ? static_cast<int>(box.width * PANGO_SCALE) : -1});
        const base::Size extent = logical_size(layout);
        // A text 40 wide in a box of 100 starts 30 in. One wider than the box starts left of it,
        // and the clip in show() then cuts both ends alike.
        double x = centred ? box.x + (box.width - extent.width) / 2 : box.x;
        double y = wrap ? box.y : box.y + (box.height - extent.height) / 2;
        show(layout, s, {x, y}, *visible, colour);
        // Gives back the caller's reference; the cache may still hold its own.
        g_object_unref(layout);
    }

    // The window's title in its title bar: centred, clear of the buttons, and shortened with an
    // ellipsis only when it does not fit.
    void title(const Sheet& sheet) {
        namespace bar = platform::appkit::title_bar;
        const base::Rect strip = title_bar(sheet.bounds);
        const double room = bar::title_room(strip.width);
        // Besides being pointless, a negative room would read as "no limit" in LaidTexts::layout()
        // and let the title run over the buttons.
        if (sheet.title.empty() || room <= 0 || !shows(strip)) return;
        PangoLayout* layout =
            laid_texts().layout(cr_, {.text = sheet.title,
                                      .bold = true,
                                      .width = static_cast<int>(room * PANGO_SCALE),
                                      .ellipsis = true});
        // Measured after shortening, so a title with an ellipsis is placed by the width it really
        // takes.
        const base::Size extent = logical_size(layout);
        show(layout, sheet.title,
             {strip.x + bar::title_x(strip.width, extent.width),
              strip.y + (strip.height - extent.height) / 2},
             strip, 0x333333);
        g_object_unref(layout);
    }

    void desktop(const Picture& p, const base::Rect& area) {
        // Beyond the displays the image stays black, as a capture of a corner that belongs to
        // no display does.
        rgb(cr_, 0x000000);
        cairo_rectangle(cr_, area.x, area.y, area.width, area.height);
        cairo_fill(cr_);
        // Each display has a gradient of its own, spanning its full height, so displays of
        // different heights begin and end in the same colours.
        for (const DisplaySpec& d : p.displays) {
            const base::Rect& b = d.bounds;
            cairo_pattern_t* g = cairo_pattern_create_linear(b.x, b.y, b.x, b.bottom());
            cairo_pattern_add_color_stop_rgb(g, 0, 0.23, 0.43, 0.65);
            cairo_pattern_add_color_stop_rgb(g, 1, 0.10, 0.22, 0.38);
            cairo_set_source(cr_, g);
            cairo_rectangle(cr_, b.x, b.y, b.width, b.height);
            cairo_fill(cr_);
            // The context holds its own reference to the pattern while it is the source.
            cairo_pattern_destroy(g);
        }
    }

    // A picture the window's owner drew, stretched over its bounds.
    void drawn(const platform::Image& image, const base::Rect& b, double alpha) {
        // Read where the pixels lie: a source surface is never written.
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            const_cast<std::uint8_t*>(image.row(0).data()), CAIRO_FORMAT_ARGB32, int(image.width()),
            int(image.height()), int(image.stride()));
        cairo_save(cr_);
        cairo_translate(cr_, b.x, b.y);
        // Makes one image pixel one unit, so an image 400 wide in a window of 200 points is drawn
        // at a scale of 0.5. The image must have a width and height above zero.
        cairo_scale(cr_, b.width / image.width(), b.height / image.height());
        cairo_set_source_surface(cr_, surface, 0, 0);
        // Covers only the window's bounds, since a surface source is transparent outside its own
        // pixels.
        cairo_paint_with_alpha(cr_, alpha);
        cairo_restore(cr_);
        // The surface only borrows the image's memory. The restore above has already dropped it as
        // the source, so nothing refers to the pixels afterwards.
        cairo_surface_destroy(surface);
    }

    // Paints from back to front: shadow, body, title bar, buttons, title, items, and the outline
    // last. `with_shadow` is false when a window is painted alone.
    void window(const Sheet& s, bool with_shadow) {
        set_window(s.number);
        if (s.alpha <= 0 || !shows(s.bounds)) return;
        // The owner's picture stands for the whole window: no chrome or items are painted and no
        // text is recorded.
        if (s.pixels) return drawn(*s.pixels, s.bounds, s.alpha);
        // A translucent window is painted in full strength into a group and blended once at the
        // end. Fading each part by itself would let the body show through the items. The pop at
        // the end must match this push, so no return may come in between.
        if (s.alpha < 1) cairo_push_group(cr_);
        const base::Rect& b = s.bounds;
        if (!s.desktop) {
            if (with_shadow)
                for (int i = 1; i <= 4; ++i) {
                    // Four shapes grown by 2, 4, 6 and 8 points and moved down by 4, each 5%
                    // black. Where all four overlap they darken by 1 - 0.95^4, about 19%, fading
                    // to 5% at the rim. The shadow extends 12 points below the bounds, and reach()
                    // has to cover that for shows() to judge rightly.
                    double grow = i * 2.0;
                    rounded(cr_,
                            {b.x - grow, b.y - grow + 4, b.width + 2 * grow, b.height + 2 * grow},
                            corner + grow);
                    rgb(cr_, 0x000000, 0.05);
                    cairo_fill(cr_);
                }
            rounded(cr_, b, corner);
            rgb(cr_, 0xf5f5f5);
            // The path is kept so that cairo_clip() below can use it: the square title bar then
            // takes on the window's rounded top corners.
            cairo_fill_preserve(cr_);
            cairo_save(cr_);
            cairo_clip(cr_);
            const base::Rect bar = title_bar(b);
            rgb(cr_, 0xe6e6e6);
            cairo_rectangle(cr_, bar.x, bar.y, bar.width, bar.height);
            cairo_fill(cr_);
            rgb(cr_, 0xcfcfcf);
            cairo_rectangle(cr_, bar.x, bar.bottom() - 1, bar.width, 1);
            cairo_fill(cr_);
            namespace bar_button = platform::appkit::title_bar;
            const std::pair<bar_button::Button, std::uint32_t> lights[] = {
                {bar_button::Button::close, 0xff5f57},
                {bar_button::Button::miniaturize, 0xfebc2e},
                {bar_button::Button::zoom, 0x28c840}};
            for (const auto& [button, colour] : lights) {
                // Button centres are relative to the window's top-left corner, hence b.x and b.y
                // added below.
                base::Point c = bar_button::button_centre(button);
                cairo_arc(cr_, b.x + c.x, b.y + c.y, bar_button::BUTTON_RADIUS, 0,
                          2 * std::numbers::pi);
                rgb(cr_, colour);
                cairo_fill(cr_);
            }
            // Ends the clip to the body before the title, which is clipped to its own strip.
            cairo_restore(cr_);
            if (!title_hidden(s)) title(s);
        }
        // Keeps the items inside the rounded corners. A desktop sheet has no such shape, so its
        // items are held only by their own clips.
        cairo_save(cr_);
        if (!s.desktop) {
            rounded(cr_, b, corner);
            cairo_clip(cr_);
        }
        for (const Item& it : s.items)
            item(it);
        cairo_restore(cr_);
        if (!s.desktop) {
            rounded(cr_, {b.x + 0.25, b.y + 0.25, b.width - 0.5, b.height - 0.5}, corner);
            rgb(cr_, 0x9a9a9a);
            cairo_set_line_width(cr_, 0.5);
            cairo_stroke(cr_);
        }
        if (s.alpha < 1) {
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, s.alpha);
        }
    }

    void menus(const std::vector<Item>& items) {
        // Text in menus is recorded under window number 0.
        set_window(0);
        for (const Item& it : items)
            item(it);
    }

    void item(const Item& it) {
        const base::Rect& f = it.frame;
        auto visible = base::intersection(f, it.clip);
        if (!visible || !shows(f)) return;
        cairo_save(cr_);
        // Clips to the item's clip, not its frame: borders are stroked half outside the frame, and
        // a slider's knob passes its ends. The cases below must leave by `break`, so that the
        // restore at the end is reached.
        cairo_rectangle(cr_, it.clip.x, it.clip.y, it.clip.width, it.clip.height);
        cairo_clip(cr_);
        std::uint32_t ink = it.enabled ? 0x222222 : 0x9a9a9a;
        // Six points of margin on each side. A frame narrower than 12 gives a width of 0, which
        // text() passes over.
        base::Rect inner{f.x + 6, f.y, std::max(0.0, f.width - 12), f.height};
        switch (it.look) {
        case Look::button:
        case Look::pop_up: {
            rounded(cr_, f, 6);
            rgb(cr_, 0xffffff);
            cairo_fill_preserve(cr_);
            rgb(cr_, 0xb8b8b8);
            cairo_set_line_width(cr_, 1);
            cairo_stroke(cr_);
            if (it.look == Look::pop_up) {
                double cx = f.right() - 12, cy = f.y + f.height / 2;
                cairo_move_to(cr_, cx - 4, cy - 2);
                cairo_line_to(cr_, cx, cy + 2);
                cairo_line_to(cr_, cx + 4, cy - 2);
                rgb(cr_, 0x444444);
                cairo_set_line_width(cr_, 1.5);
                cairo_stroke(cr_);
                // The text ends 20 points before the right edge, while the arrow begins 16 before
                // it, so the two never touch.
                text(it.text, {f.x + 8, f.y, std::max(0.0, f.width - 28), f.height}, it.clip, ink);
            } else if (!it.text.empty()) {
                text(it.text, inner, it.clip, ink, false, true);
            } else {
                // A button without text shows a picture chosen by its description; icons are not
                // recorded as text.
                icon(it.description, f);
            }
            break;
        }
        case Look::checkbox:
        case Look::radio: {
            // A mark of 14 points centred in height: in a frame 20 high it starts 3 points down.
            // The label starts at 20, which leaves a gap of 6.
            base::Rect box{f.x, f.y + (f.height - 14) / 2, 14, 14};
            if (it.look == Look::radio)
                cairo_arc(cr_, box.x + 7, box.y + 7, 7, 0, 2 * std::numbers::pi);
            else
                rounded(cr_, box, 3);
            rgb(cr_, it.on ? 0x2f7cf6 : 0xffffff);
            cairo_fill_preserve(cr_);
            rgb(cr_, it.on ? 0x2f7cf6 : 0xa0a0a0);
            cairo_set_line_width(cr_, 1);
            cairo_stroke(cr_);
            if (it.on && it.look == Look::checkbox) {
                cairo_move_to(cr_, box.x + 3, box.y + 7);
                cairo_line_to(cr_, box.x + 6, box.y + 10.5);
                cairo_line_to(cr_, box.x + 11, box.y + 3.5);
                rgb(cr_, 0xffffff);
                cairo_set_line_width(cr_, 2);
                cairo_stroke(cr_);
            } else if (it.on) {
                cairo_arc(cr_, box.x + 7, box.y + 7, 3, 0, 2 * std::numbers::pi);
                rgb(cr_, 0xffffff);
                cairo_fill(cr_);
            }
            text(it.text, {f.x + 20, f.y, std::max(0.0, f.width - 20), f.height}, it.clip, ink);
            break;
        }
        case Look::field:
        case Look::search_field:
        case Look::text_area: {
            if (it.look == Look::search_field)
                rounded(cr_, f, std::min(8.0, f.height / 2));
            else
                cairo_rectangle(cr_, f.x, f.y, f.width, f.height);
            rgb(cr_, 0xffffff);
            cairo_fill_preserve(cr_);
            rgb(cr_, 0xaaaaaa);
            cairo_set_line_width(cr_, 1);
            cairo_stroke(cr_);
            base::Rect box = inner;
            if (it.look == Look::search_field) {
                // In a field 22 high the icon is 14 wide, and the text starts 24 points in and
                // ends 6 before the right edge. A field 6 high or less gives no room, and icon()
                // draws nothing.
                double side = std::min(14.0, f.height - 6);
                icon("search", {f.x + 5, f.y + (f.height - side) / 2, side, side});
                box = {f.x + side + 10, f.y, std::max(0.0, f.width - side - 16), f.height};
            }
            // Text in a field is also cut at the field's own frame, so a long value cannot spill
            // over its neighbours.
            base::Rect field_clip = base::intersection(it.clip, f).value_or(base::Rect{});
            bool wrap = it.look == Look::text_area;
            if (wrap) box = {f.x + 8, f.y + 6, std::max(0.0, f.width - 16), f.height - 12};
            if (!it.text.empty())
                text(it.text, box, field_clip, ink, false, false, wrap);
            else
                text(it.placeholder, box, field_clip, 0xa0a0a0, false, false, wrap);
            break;
        }
        case Look::text:
        case Look::row:
        case Look::menu_item:
        case Look::menu_bar_item: {
            if (it.on) {
                rgb(cr_, 0x2f7cf6);
                cairo_rectangle(cr_, f.x, f.y, f.width, f.height);
                cairo_fill(cr_);
            }
            // Selection wins over the disabled state: the text is white on blue whether the item
            // is enabled or not.
            std::uint32_t colour = it.on ? 0xffffff : ink;
            // Menu titles have an inset of their own and may be bold. Plain texts and rows are set
            // in by 4 points and ignore `bold`.
            if (it.look == Look::menu_item || it.look == Look::menu_bar_item)
                text(it.text,
                     {f.x + menu_title_inset, f.y, std::max(0.0, f.width - menu_title_inset),
                      f.height},
                     it.clip, colour, it.bold);
            else
                text(it.text, {f.x + 4, f.y, std::max(0.0, f.width - 4), f.height}, it.clip,
                     colour);
            break;
        }
        case Look::link:
            text(it.text, f, it.clip, 0x1a5fd0);
            break;
        case Look::heading:
            text(it.text, f, it.clip, ink, true, false, false, 16);
            break;
        case Look::image:
            icon(it.description, f);
            break;
        case Look::scroll_area:
        case Look::web_area: {
            rgb(cr_, 0xffffff);
            cairo_rectangle(cr_, f.x, f.y, f.width, f.height);
            cairo_fill(cr_);
            if (it.look == Look::scroll_area && it.content.height > f.height) {
                // In a frame 204 high with content of 1000, the track is 200 and the thumb 200 *
                // 204 / 1000 = 40.8. Scrolled by 398 of 796, it stands halfway along the 159.2
                // left over, at 79.6. A thumb is at least 20 high, and since its length is taken
                // off the track it still ends at the bottom.
                double track = f.height - 4;
                double thumb = std::max(20.0, track * f.height / it.content.height);
                double travel = it.content.height - f.height;
                double at = travel > 0 ? (track - thumb) * (it.scroll.y / travel) : 0;
                rounded(cr_, {f.right() - 8, f.y + 2 + at, 5, thumb}, 2.5);
                rgb(cr_, 0x000000, 0.3);
                cairo_fill(cr_);
            }
            break;
        }
        case Look::slider: {
            // The fraction runs from 0 at the left to 1 at the right: on a slider 200 wide, 0.25
            // fills 50 points and centres the knob there.
            double cy = f.y + f.height / 2;
            rounded(cr_, {f.x, cy - 2, f.width, 4}, 2);
            rgb(cr_, 0xcccccc);
            cairo_fill(cr_);
            rounded(cr_, {f.x, cy - 2, f.width * it.fraction, 4}, 2);
            rgb(cr_, 0x2f7cf6);
            cairo_fill(cr_);
            cairo_arc(cr_, f.x + f.width * it.fraction, cy, std::min(8.0, f.height / 2), 0,
                      2 * std::numbers::pi);
            rgb(cr_, 0xffffff);
            cairo_fill_preserve(cr_);
            rgb(cr_, 0xa0a0a0);
            cairo_set_line_width(cr_, 1);
            cairo_stroke(cr_);
            break;
        }
        case Look::menu: {
            // Paints only the panel; the entries are items of their own, painted after it if they
            // follow it in the list.
            rounded(cr_, f, 6);
            rgb(cr_, 0xf7f7f7);
            cairo_fill_preserve(cr_);
            rgb(cr_, 0xb0b0b0);
            cairo_set_line_width(cr_, 0.5);
            cairo_stroke(cr_);
            break;
        }
        case Look::plain:
            text(it.text, f, it.clip, ink);
            break;
        }
        cairo_restore(cr_);
    }

    // A simple line drawing that the description names; other descriptions get a glyph of
    // their own, chosen from the text so that the same icon always looks the same.
    void icon(const std::string& description, const base::Rect& f) {
        // The drawing fills 70% of the shorter side, so a frame of 30 by 20 gives a side of 14 and
        // an `r` of 7. The shapes below are set out in parts of `r` around the centre and scale
        // with it.
        double side = std::min(f.width, f.height) * 0.7;
        if (side <= 0) return;
        double cx = f.x + f.width / 2, cy = f.y + f.height / 2, r = side / 2;
        std::string d;
        // Lowers ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
        // unchanged.
        for (char c : description)
            d += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // A word counts anywhere in the description, even inside another, and the first branch
        // that matches wins. So "Clear search" draws the magnifying glass, not the cross, and
        // moving a branch changes which icons appear.
        auto has = [&](std::initializer_list<std::string_view> words) {
            return std::any_of(words.begin(), words.end(),
                               [&](std::string_view w) { return d.find(w) != std::string::npos; });
        };
        const double pi = std::numbers::pi;
        cairo_save(cr_);
        rgb(cr_, 0x3c3c3c);
        // Lines thicken with the icon but never fall below one point: a side of 14 gives 1.4.
        cairo_set_line_width(cr_, std::max(1.0, side / 10));
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        if (has({"search", "find"})) {
            cairo_arc(cr_, cx - r * 0.2, cy - r * 0.2, r * 0.55, 0, 2 * pi);
            // Begins just where the rim lies towards the lower right: -0.2 + 0.55 * cos 45° is
            // about 0.19 of `r`.
            cairo_move_to(cr_, cx + r * 0.2, cy + r * 0.2);
            cairo_line_to(cr_, cx + r * 0.8, cy + r * 0.8);
            cairo_stroke(cr_);
        } else if (has({"close", "cancel", "clear"})) {
            cairo_move_to(cr_, cx - r * 0.6, cy - r * 0.6);
            cairo_line_to(cr_, cx + r * 0.6, cy + r * 0.6);
            cairo_move_to(cr_, cx + r * 0.6, cy - r * 0.6);
            cairo_line_to(cr_, cx - r * 0.6, cy + r * 0.6);
            cairo_stroke(cr_);
        } else if (has({"add", "new", "plus"})) {
            cairo_move_to(cr_, cx - r * 0.7, cy);
            cairo_line_to(cr_, cx + r * 0.7, cy);
            cairo_move_to(cr_, cx, cy - r * 0.7);
            cairo_line_to(cr_, cx, cy + r * 0.7);
            cairo_stroke(cr_);
        } else if (has({"remove", "minus"})) {
            cairo_move_to(cr_, cx - r * 0.7, cy);
            cairo_line_to(cr_, cx + r * 0.7, cy);
            cairo_stroke(cr_);
        } else if (has({"back", "previous"})) {
            cairo_move_to(cr_, cx + r * 0.3, cy - r * 0.7);
            cairo_line_to(cr_, cx - r * 0.4, cy);
            cairo_line_to(cr_, cx + r * 0.3, cy + r * 0.7);
            cairo_stroke(cr_);
        } else if (has({"forward", "next"})) {
            cairo_move_to(cr_, cx - r * 0.3, cy - r * 0.7);
            cairo_line_to(cr_, cx + r * 0.4, cy);
            cairo_line_to(cr_, cx - r * 0.3, cy + r * 0.7);
            cairo_stroke(cr_);
        } else if (has({"setting", "preference", "gear", "option"})) {
            // Eight teeth, 45 degrees apart. They are stroked before the ring, as the arc would
            // otherwise be joined by a line to the last tooth.
            for (int i = 0; i < 8; ++i) {
                double a = i * pi / 4;
                cairo_move_to(cr_, cx + std::cos(a) * r * 0.55, cy + std::sin(a) * r * 0.55);
                cairo_line_to(cr_, cx + std::cos(a) * r * 0.9, cy + std::sin(a) * r * 0.9);
            }
            cairo_stroke(cr_);
            cairo_arc(cr_, cx, cy, r * 0.5, 0, 2 * pi);
            cairo_stroke(cr_);
            cairo_arc(cr_, cx, cy, r * 0.18, 0, 2 * pi);
            cairo_fill(cr_);
        } else if (has({"share", "upload", "export"})) {
            cairo_move_to(cr_, cx - r * 0.35, cy - r * 0.1);
            cairo_line_to(cr_, cx - r * 0.7, cy - r * 0.1);
            cairo_line_to(cr_, cx - r * 0.7, cy + r * 0.9);
            cairo_line_to(cr_, cx + r * 0.7, cy + r * 0.9);
            cairo_line_to(cr_, cx + r * 0.7, cy - r * 0.1);
            cairo_line_to(cr_, cx + r * 0.35, cy - r * 0.1);
            cairo_move_to(cr_, cx, cy + r * 0.4);
            cairo_line_to(cr_, cx, cy - r * 0.9);
            cairo_move_to(cr_, cx - r * 0.35, cy - r * 0.55);
            cairo_line_to(cr_, cx, cy - r * 0.9);
            cairo_line_to(cr_, cx + r * 0.35, cy - r * 0.55);
            cairo_stroke(cr_);
        } else if (has({"trash", "delete", "bin"})) {
            cairo_move_to(cr_, cx - r * 0.8, cy - r * 0.6);
            cairo_line_to(cr_, cx + r * 0.8, cy - r * 0.6);
            cairo_move_to(cr_, cx - r * 0.25, cy - r * 0.6);
            cairo_line_to(cr_, cx - r * 0.25, cy - r * 0.85);
            cairo_line_to(cr_, cx + r * 0.25, cy - r * 0.85);
            cairo_line_to(cr_, cx + r * 0.25, cy - r * 0.6);
            cairo_move_to(cr_, cx - r * 0.6, cy - r * 0.6);
            cairo_line_to(cr_, cx - r * 0.5, cy + r * 0.9);
            cairo_line_to(cr_, cx + r * 0.5, cy + r * 0.9);
            cairo_line_to(cr_, cx + r * 0.6, cy - r * 0.6);
            cairo_stroke(cr_);
        } else if (has({"star", "favorite", "favourite", "bookmark"})) {
            // Ten corners, 36 degrees apart from the top, alternate between 0.95 and 0.4 of `r`,
            // which makes five points.
            for (int i = 0; i < 10; ++i) {
                double a = -pi / 2 + i * pi / 5, len = i % 2 ? r * 0.4 : r * 0.95;
                double x = cx + std::cos(a) * len, y = cy + std::sin(a) * len;
                if (i == 0)
                    cairo_move_to(cr_, x, y);
                else
                    cairo_line_to(cr_, x, y);
            }
            cairo_close_path(cr_);
            cairo_fill(cr_);
        } else if (has({"refresh", "reload"})) {
            // Round from the right, ending at the top with the arrow pointing onwards.
            double top = cy - r * 0.7;
            cairo_arc(cr_, cx, cy, r * 0.7, 0, 1.5 * pi);
            cairo_stroke(cr_);
            cairo_move_to(cr_, cx - r * 0.3, top - r * 0.3);
            cairo_line_to(cr_, cx, top);
            cairo_line_to(cr_, cx - r * 0.3, top + r * 0.3);
            cairo_stroke(cr_);
        } else if (has({"home"})) {
            cairo_move_to(cr_, cx - r * 0.85, cy - r * 0.05);
            cairo_line_to(cr_, cx, cy - r * 0.85);
            cairo_line_to(cr_, cx + r * 0.85, cy - r * 0.05);
            cairo_move_to(cr_, cx - r * 0.6, cy - r * 0.25);
            cairo_line_to(cr_, cx - r * 0.6, cy + r * 0.85);
            cairo_line_to(cr_, cx + r * 0.6, cy + r * 0.85);
            cairo_line_to(cr_, cx + r * 0.6, cy - r * 0.25);
            cairo_stroke(cr_);
        } else if (has({"menu", "more", "sidebar", "list"})) {
            for (int i = -1; i <= 1; ++i) {
                cairo_move_to(cr_, cx - r * 0.7, cy + i * r * 0.5);
                cairo_line_to(cr_, cx + r * 0.7, cy + i * r * 0.5);
            }
            cairo_stroke(cr_);
        } else if (has({"download"})) {
            cairo_move_to(cr_, cx, cy - r * 0.9);
            cairo_line_to(cr_, cx, cy + r * 0.3);
            cairo_move_to(cr_, cx - r * 0.4, cy - r * 0.1);
            cairo_line_to(cr_, cx, cy + r * 0.3);
            cairo_line_to(cr_, cx + r * 0.4, cy - r * 0.1);
            cairo_move_to(cr_, cx - r * 0.8, cy + r * 0.85);
            cairo_line_to(cr_, cx + r * 0.8, cy + r * 0.85);
            cairo_stroke(cr_);
        } else {
            // FNV-1a of the description picks a colour and one of four shapes.
            std::uint32_t h = 2166136261u;
            for (unsigned char c : d)
                h = (h ^ c) * 16777619u;
            // Each channel takes six bits, doubled and added to 0x40, so it lies between 0x40 and
            // 0xbe and never carries into the next one. The glyph is thus never close to black or
            // white.
            rgb(cr_, 0x404040 + (h & 0x3f3f3f) * 2);
            // The top two bits give 0 to 3, and `default` stands for 3. The colour uses none of
            // them, so shape and colour vary separately.
            switch (h >> 30) {
            case 0:
                cairo_arc(cr_, cx, cy, r * 0.85, 0, 2 * pi);
                break;
            case 1:
                rounded(cr_, {cx - r * 0.8, cy - r * 0.8, r * 1.6, r * 1.6}, r * 0.3);
                break;
            case 2:
                cairo_move_to(cr_, cx, cy - r * 0.9);
                cairo_line_to(cr_, cx + r * 0.9, cy + r * 0.75);
                cairo_line_to(cr_, cx - r * 0.9, cy + r * 0.75);
                cairo_close_path(cr_);
                break;
            default:
                cairo_move_to(cr_, cx, cy - r * 0.9);
                cairo_line_to(cr_, cx + r * 0.9, cy);
                cairo_line_to(cr_, cx, cy + r * 0.9);
                cairo_line_to(cr_, cx - r * 0.9, cy);
                cairo_close_path(cr_);
                break;
            }
            cairo_fill(cr_);
        }
        cairo_restore(cr_);
    }

    // Only the strip, slightly see-through; the titles are painted over it by menus().
    void menu_bar(const base::Rect& main) {
        set_window(0);
        rgb(cr_, 0xf2f2f2, 0.92);
        cairo_rectangle(cr_, main.x, main.y, main.width, menu_bar_height);
        cairo_fill(cr_);
    }

  private:
    // Paints the layout of `s` with its top-left at `at`, inside `visible`, and records each
    // line it shows.
    void show(PangoLayout* layout, const std::string& s, base::Point at, const base::Rect& visible,
              std::uint32_t colour) {
        cairo_save(cr_);
        cairo_rectangle(cr_, visible.x, visible.y, visible.width, visible.height);
        cairo_clip(cr_);
        rgb(cr_, colour);
        cairo_move_to(cr_, at.x, at.y);
        pango_cairo_show_layout(cr_, layout);
        cairo_restore(cr_);
        // A null `runs_` means that only the picture is wanted.
        if (!runs_) return;
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle extents;
            pango_layout_iter_get_line_extents(iter, nullptr, &extents);
            std::string part = shown_part(s, line);
            // Trims the recorded text only. The rectangle stays as Pango measured the line.
            while (!part.empty() && (part.back() == '\n' || part.back() == ' '))
                part.pop_back();
            // In a do-while loop `continue` jumps to the condition, so the iterator still moves on
            // to the next line.
            if (part.empty()) continue;
            base::Rect r{at.x + double(extents.x) / PANGO_SCALE,
                         at.y + double(extents.y) / PANGO_SCALE,
                         double(extents.width) / PANGO_SCALE, double(extents.height) / PANGO_SCALE};
            auto shown = base::intersection(r, visible);
            if (!shown) continue;
            // A line partly cut off is recorded with its full text but only the rectangle that
            // shows, and the last field is then false. Lines wholly outside were skipped above.
            runs_->push_back({part, *shown, window_, *shown == r});
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    }

    // Whether what is framed by `r` may paint inside the damage.
    bool shows(const base::Rect& r) const {
        // No damage means that everything is painted, not nothing.
        if (damage_.empty()) return true;
        // Judged by what reach() makes of the frame rather than the frame alone, as a window's
        // shadow lies outside its bounds.
        const base::Rect reached = reach(r);
        return std::any_of(damage_.begin(), damage_.end(), [&](const base::Rect& d) {
            return base::intersection(reached, d).has_value();
        });
    }

    cairo_t* cr_;
    std::vector<TextRun>* runs_;
    // Only a view: the rectangles belong to paint() and must outlive the painter.
    std::span<const base::Rect> damage_;
    platform::WindowNumber window_ = 0;
};

// Bytes per row at four bytes a pixel, aligned as Cairo demands, so a width of 100 gives 400. The
// buffer given to paint() needs a stride that Cairo accepts.
std::uint32_t stride_for_width(std::uint32_t width) {
    return static_cast<std::uint32_t>(
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width)));
}

// Clears the `width` × `height` pixels of `area`, which hold something else, for a painting of
// them all; but for a window alone, the whole pixels of its opaque body, which that painting
// puts back exactly whatever lay beneath: all but its edges and rounded corners.
void clear_for_whole(cairo_t* cr, const Picture& picture, const base::Rect& area,
                     std::uint32_t width, std::uint32_t height,
                     std::optional<platform::WindowNumber> only) {
    // Stays null when the whole desktop is painted, and then all the pixels are cleared.
    const Sheet* sheet = nullptr;
    for (const Sheet& s : picture.sheets)
        if (only && s.number == *only) sheet = &s;
    const double w = width, h = height;
    const double sx = w / area.width, sy = h / area.height;
    // From global points to pixels of the picture, held within it. With an area starting at 100
    // and two pixels a point, x = 150 falls on pixel 100.
    auto px = [&](double x) { return std::clamp((x - area.x) * sx, 0.0, w); };
    auto py = [&](double y) { return std::clamp((y - area.y) * sy, 0.0, h); };
    cairo_save(cr);
    // Only a body sure to cover what lies beneath can be left uncleared. A translucent window, an
    // owner's picture and a desktop sheet give no such promise.
    if (sheet && sheet->alpha >= 1 && !sheet->pixels && !sheet->desktop) {
        // The body's whole pixels: the cross its rounded corners leave.
        const base::Rect& b = sheet->bounds;
        // Rounded inwards, so that only pixels wholly inside the body are left. A body from 10.5
        // to 90.5 keeps 11 to 90; the half-covered pixels at its edges would blend with the old
        // contents if not cleared.
        const double left = std::ceil(px(b.x)), right = std::floor(px(b.right()));
        const double top = std::ceil(py(b.y)), bottom = std::floor(py(b.bottom()));
        const double inner_left = std::ceil(px(b.x + corner));
        const double inner_right = std::floor(px(b.right() - corner));
        const double inner_top = std::ceil(py(b.y + corner));
        const double inner_bottom = std::floor(py(b.bottom() - corner));
        // When the body is too small, or cut by the area so that clamped edges fall together, no
        // clip is set and everything is cleared.
        if (left < inner_left && inner_left < inner_right && inner_right < right &&
            top < inner_top && inner_top < inner_bottom && inner_bottom < bottom) {
            // Adds what lies left of x0 and right of x1 in the rows from y0 to y1.
            auto band = [&](double y0, double y1, double x0, double x1) {
                cairo_rectangle(cr, 0, y0, x0, y1 - y0);
                cairo_rectangle(cr, x1, y0, w - x1, y1 - y0);
            };
            // The strips above and below, and three bands between, make up everything but the
            // cross. For a body that exactly fills 100 by 100 pixels at one pixel a point, only
            // the four corners of 10 by 10 remain to be cleared.
            cairo_rectangle(cr, 0, 0, w, top);
            cairo_rectangle(cr, 0, bottom, w, h - bottom);
            band(top, inner_top, inner_left, inner_right);
            band(inner_top, inner_bottom, left, right);
            band(inner_bottom, bottom, inner_left, inner_right);
            cairo_clip(cr);
        }
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    // Also brings back the normal operator and removes the clip, which paint() relies on next.
    cairo_restore(cr);
}

// Paints `area`, in global points, into a buffer of `width` by `height` pixels that stays the
// caller's. The steps are to clear, set the scale, then draw either one window or the whole
// desktop. `clip` is in pixels and limits the work to those parts; `blank` says the buffer is
// already clear. The area must not be empty, as the scale divides by its size.
void paint(std::uint8_t* pixels, std::uint32_t stride, const Picture& picture,
           const base::Rect& area, std::uint32_t width, std::uint32_t height,
           std::optional<platform::WindowNumber> only, std::vector<TextRun>* runs,
           std::span<const base::Rect> clip, bool blank) {
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                            static_cast<int>(height), static_cast<int>(stride));
    cairo_t* cr = cairo_create(surface);
    const double sx = width / area.width, sy = height / area.height;
    // The clip in global points, for the painter to leave out what lies outside it.
    std::vector<base::Rect> damage;
    if (!clip.empty()) {
        for (const base::Rect& c : clip) {
            // Added before any scaling is set, since these rectangles are in pixels. The painter
            // gets them in points: with an area starting at 100 and two pixels a point, a clip at
            // pixel 40 becomes 120.
            cairo_rectangle(cr, c.x, c.y, c.width, c.height);
            damage.push_back({area.x + c.x / sx, area.y + c.y / sy, c.width / sx, c.height / sy});
        }
        cairo_clip(cr);
        // Removes the old contents inside the clip only; the pixels outside it stay as they were.
        // The operator is then set back, or all later drawing would erase as well.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else if (!blank) {
        clear_for_whole(cr, picture, area, width, height, only);
    }
    // Cairo applies the transformation set last to a point first, so a point is moved by the
    // area's origin and then scaled.
    cairo_scale(cr, sx, sy);
    cairo_translate(cr, -area.x, -area.y);
    Painter painter(cr, runs, damage);
    if (only) {
        // A window alone comes without desktop, menus or shadow, and what it does not cover stays
        // transparent.
        for (const Sheet& s : picture.sheets)
            if (s.number == *only) painter.window(s, false);
    } else {
        painter.desktop(picture, area);
        // Nothing shows beyond the displays.
        for (const DisplaySpec& d : picture.displays)
            cairo_rectangle(cr, d.bounds.x, d.bounds.y, d.bounds.width, d.bounds.height);
        // With no displays the path is empty, so this clips everything away and the picture stays
        // black.
        cairo_clip(cr);
        // The menu bar and the open menus are stacked among the windows by their levels:
        // a status-level overlay lies over the menu bar, under an open menu.
        bool has_bar = !picture.displays.empty();
        std::vector<Item> bar, open;
        for (const Item& it : picture.menus)
            (it.look == Look::menu_bar_item ? bar : open).push_back(it);
        // Without a display there is no place for a menu bar. Marking both as painted keeps
        // displays.front() from being reached on an empty list.
        bool bar_painted = !has_bar, menus_painted = !has_bar;
        auto paint_menus_below = [&](std::int64_t level) {
            // Strictly above: a window at the menu bar's own level is painted first and so lies
            // under it. The flags let each group be painted once, which relies on the sheets
            // coming from back to front with levels that do not fall.
            if (!bar_painted && level > main_menu_level) {
                painter.menu_bar(picture.displays.front().bounds);
                painter.menus(bar);
                bar_painted = true;
            }
            if (!menus_painted && level > pop_up_menu_level) {
                painter.menus(open);
                menus_painted = true;
            }
        };
        for (const Sheet& s : picture.sheets) {
            paint_menus_below(s.layer);
            painter.window(s, true);
        }
        // Paints what is still waiting when no sheet lay above the menus.
        paint_menus_below(std::numeric_limits<std::int64_t>::max());
    }
    cairo_destroy(cr);
    // Makes sure all drawing has reached the caller's buffer before it is read.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

// Measures one line in the normal weight at the default size. It makes a context and layout of its
// own for each call, with no drawing and so no scale, and leaves the cache of laid texts
// untouched.
double line_width(std::string_view text) {
    PangoContext* context = painting_context();
    PangoLayout* layout = desktop_layout(context, text, false, font_size);
    const double width = logical_size(layout).width;
    g_object_unref(layout);
    g_object_unref(context);
    return width;
}

} // namespace

} // namespace sim::detail

// The library's entry: the drawing facility and the compositor's painting.
extern "C" const sim::detail::DrawingLibrary* pavonix_drawing() {
    // Both objects last until the process ends and are made on the first call. The table holds the
    // address of `drawing`, and each call returns the same table, which the caller must not free.
    static sim::detail::SimDrawing drawing;
    static const sim::detail::DrawingLibrary library{.drawing = &drawing,
                                                     .stride = sim::detail::stride_for_width,
                                                     .paint = sim::detail::paint,
                                                     .line_width = sim::detail::line_width,
                                                     .let_go =
                                                         sim::detail::drawing::let_go_of_layouts};
    return &library;
}
