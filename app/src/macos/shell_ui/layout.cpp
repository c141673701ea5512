/*
 * Supplies the parts that pages are drawn with: two palettes, helpers that style, measure and
 * shift views, and Layout's builders for blocks, labels, buttons and text boxes. A builder makes a
 * view, styles it and adds it to the canvas or to a given parent; many also return it for further
 * changes. Apart from choice, which takes its own action, the clickable builders go through
 * button, so their presses share one action and are told apart by tag. Colours stay 0xRRGGBB
 * numbers until layout::colour converts them.
 */
#include "app/macos/shell_ui/layout.h"

#include "app/macos/core/table.h"
#include "engine/i18n.h"
#include "platform/appkit/symbol.h"

#include <array>
#include <utility>

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;
using engine::i18n::tr;

namespace {

// The initialisers must keep the order in which Palette declares its fields. The language accepts
// a list with a field left out, so a new colour has to be added both here and in DARK.
constexpr Palette LIGHT = {
    .blue_fill = 0xe6f1fb,
    .blue_text = 0x0c447c,
    .amber_fill = 0xfaeeda,
    .amber_text = 0x854f0b,
    .red_fill = 0xfcebeb,
    .red_text = 0xa32d2d,
    .green_fill = 0xeaf3de,
    .green_text = 0x3b6d11,
    .purple_fill = 0xefe7fd,
    .purple_text = 0x5b2bb5,
    .window_background = 0xf4f4f2,
    .sidebar_background = 0xececea,
    .card_background = 0xffffff,
    .control_background = 0xf0f0ee,
    .border = 0xe2e1dc,
    .text = 0x1a1a1a,
    .secondary_text = 0x5f5e5a,
    .muted_text = 0x8a8984,
    .selected_background = 0xffffff,
    .segment_selected = 0xffffff,
    .accent = 0x2563c9,
};

// The two selection colours differ here, though both are white in LIGHT: a selected segment has to
// stand out from control_background, which selected_background is too close to.
constexpr Palette DARK = {
    .blue_fill = 0x14304f,
    .blue_text = 0xb5d4f4,
    .amber_fill = 0x3a2a10,
    .amber_text = 0xfac775,
    .red_fill = 0x3b1818,
    .red_text = 0xf09595,
    .green_fill = 0x1d2e12,
    .green_text = 0xc0dd97,
    .purple_fill = 0x2a1f45,
    .purple_text = 0xcdb8fa,
    .window_background = 0x1b1b1d,
    .sidebar_background = 0x151517,
    .card_background = 0x262629,
    .control_background = 0x2e2e32,
    .border = 0x38383d,
    .text = 0xf1f1f1,
    .secondary_text = 0xb4b2a9,
    .muted_text = 0x85847e,
    .selected_background = 0x2a2a2e,
    .segment_selected = 0x4a4a50,
    .accent = 0x4c8fe6,
};

// The track of a switch that is off; not in the palette.
constexpr std::uint32_t OFF_TRACK_LIGHT = 0x939ba2;
constexpr std::uint32_t OFF_TRACK_DARK = 0x4a4d50;
constexpr std::uint32_t WHITE = 0xffffff;

appkit::Font system_font(bool bold, double size) {
    return bold ? appkit::Font::bold_system(size) : appkit::Font::system(size);
}

} // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
const Palette& Palette::of(bool dark) {
    return dark ? DARK : LIGHT;
}

namespace layout {

// Takes the bytes from the top down and ignores bits above the lower 24: 0x2563c9 gives 37, 99,
// 201.
appkit::Color colour(std::uint32_t rgb) {
    return appkit::Color::bytes(static_cast<int>((rgb >> 16) & 0xff),
                                static_cast<int>((rgb >> 8) & 0xff), static_cast<int>(rgb & 0xff));
}

// May be called again on a view: fill and radius are replaced, but without a border argument an
// earlier border stays. Contents are clipped only when the corners are rounded.
void style(appkit::View& view, std::uint32_t fill, std::optional<std::uint32_t> border,
           double radius) {
    appkit::Layer& layer = view.wants_layer();
    layer.background = colour(fill);
    layer.corner_radius = radius;
    layer.masks_to_bounds = radius > 0;
    if (border) {
        layer.border_width = 1;
        layer.border = colour(*border);
    }
}

std::string operation(std::string_view tool) {
    return tool_wording(tool);
}

// Lets a label wrap if its text is wider than its frame, and returns the height it needs beyond
// one line, or 0 if it fits. The frame is left to the caller: three lines of 15 points return 30,
// which header and other callers must add themselves.
double wrap_lines(appkit::Label& label) {
    bool wraps = label.wraps;
    label.wraps = false;
    base::Size line = label.fitting_size();
    // Wrapping was off only to measure the text as one line; a label that fits keeps the mode it
    // had.
    label.wraps = wraps;
    if (line.width <= label.frame.width) return 0;
    label.wraps = true;
    // Zero lifts the limit on the number of lines.
    label.maximum_lines = 0;
    return label.fitting_size().height - line.height;
}

// Opens up `height` points below a view that grew. With 15 points for a label at y 100 to 120, a
// row at 140 moves to 155, a card from 90 to 130 that encloses the label gets 15 taller, and a
// neighbour that starts at the same y stays as it is. The canvas's own frame is not changed.
void make_room(appkit::View& canvas, appkit::View& grown, double height) {
    // A copy on purpose: a direct subview encloses itself, so the loop enlarges `grown` too, and
    // the views after it must still be compared with the old frame.
    const base::Rect at = grown.frame;
    for (const auto& view : canvas.subviews()) {
        base::Rect& f = view->frame;
        if (f.y > at.y)
            f.y += height;
        else if (f.x <= at.x && f.x + f.width >= at.x + at.width &&
                 f.y + f.height >= at.y + at.height)
            f.height += height;
    }
    canvas.needs_display = true;
}

} // namespace layout

// The block is a sibling of what is drawn over it, not its parent, so it has to be added first.
// make_room finds it by its enclosing frame alone.
void Layout::block(base::Rect frame, std::uint32_t fill, std::optional<std::uint32_t> border,
                   double radius) const {
    auto v = std::make_shared<appkit::View>(frame);
    layout::style(*v, fill, border, radius);
    view->add_subview(v);
}

// The shared base of the clickable builders. It has no border and a corner radius of 8, which
// callers such as switch_ override by styling the returned button again.
std::shared_ptr<appkit::Button> Layout::button(appkit::Target* to, appkit::View& parent,
                                               std::string title, base::Rect frame,
                                               std::int64_t tag, std::uint32_t fill,
                                               std::uint32_t text_colour) const {
    auto b = std::make_shared<appkit::Button>(std::move(title), frame);
    b->target = to;
    b->action = selector::WINDOW_COMMAND;
    b->tag = tag;
    b->bordered = false;
    b->font = appkit::Font::system(13);
    b->content_tint = layout::colour(text_colour);
    layout::style(*b, fill, std::nullopt, 8);
    parent.add_subview(b);
    return b;
}

// Lays an icon and a label over a plain button. A tile has a larger icon above a centred label;
// otherwise the icon stands to the left of the label.
void Layout::icon_button(appkit::Target* to, appkit::View& parent, std::string title,
                         std::string_view symbol, base::Rect frame, std::int64_t tag,
                         std::uint32_t fill, std::uint32_t text_colour, bool tile) const {
    auto b = button(to, parent, title, frame, tag, fill, text_colour);
    // The button's own title is invisible: the artwork shows it.
    b->content_tint = appkit::Color::clear();
    // The artwork is only a picture of the title, so the name for assistive tools is set on the
    // button itself.
    b->accessibility_label = title;
    b->accessibility_identifier = title;

    double w = frame.width, h = frame.height;
    auto artwork = std::make_shared<ButtonArtwork>(base::Rect{0, 0, w, h});
    double icon = tile ? 24 : 18;
    // Without the symbol on this system the icon is left out, and the label keeps its position.
    if (appkit::system_symbol_exists(symbol)) {
        base::Rect at = tile ? base::Rect{(w - 24) / 2, 13, icon, icon}
                             : base::Rect{9, (h - 18) / 2, icon, icon};
        auto image = std::make_shared<appkit::ImageView>(at);
        image->symbol = std::string(symbol);
        image->symbol_point_size = icon - 2;
        image->tint = layout::colour(text_colour);
        artwork->add_subview(image);
    }
    auto label = std::make_shared<appkit::Label>(std::move(title), base::Rect{});
    label->font = appkit::Font::system(tile ? 12 : 13);
    label->color = layout::colour(text_colour);
    // Only the height is used, to centre the label; the width is replaced below.
    label->size_to_fit();
    double hl = label->frame.height;
    // In a tile the icon ends at 13 + 24 = 37, and a label 16 points high, centred on 56, runs
    // from 48 to 64.
    if (tile) {
        label->alignment = Align::centre;
        label->frame = {4, 56 - hl / 2, w - 8, hl};
    } else {
        // The icon takes 9 to 27, the label starts at 34 and ends 8 points before the right edge.
        label->frame = {34, (h - hl) / 2, w - 42, hl};
    }
    artwork->add_subview(label);
    b->add_subview(artwork);
}

// The frame must be square, as only its width is used: at 48 points the radius is 24, and the
// symbol is a 24-point square set in by 12.
void Layout::status_ring(base::Rect frame, std::uint32_t fill, std::uint32_t symbol_colour,
                         std::uint32_t ring_colour, std::string_view symbol) const {
    double d = frame.width;
    auto ring = std::make_shared<appkit::View>(frame);
    layout::style(*ring, fill, ring_colour, d / 2);
    // Has to follow style, which sets the border width to 1.
    ring->layer->border_width = 2;
    view->add_subview(ring);
    if (!appkit::system_symbol_exists(symbol)) return;
    auto image = std::make_shared<appkit::ImageView>(
        base::Rect{frame.x + d / 4, frame.y + d / 4, d / 2, d / 2});
    image->symbol = std::string(symbol);
    image->tint = layout::colour(symbol_colour);
    view->add_subview(image);
}

// Makes a label that stays on one line until wrap_lines allows it more.
std::shared_ptr<appkit::Label> Layout::aligned_label(appkit::View& parent, std::string text,
                                                     base::Rect frame, bool bold,
                                                     std::uint32_t colour, Align alignment,
                                                     double size) const {
    auto label = std::make_shared<appkit::Label>(std::move(text), frame);
    label->wraps = false;
    label->font = system_font(bold, size);
    label->color = layout::colour(colour);
    label->alignment = alignment;
    parent.add_subview(label);
    return label;
}

// Unlike aligned_label, leaves wrapping and alignment at the label's defaults.
std::shared_ptr<appkit::Label> Layout::paragraph(appkit::View& parent, std::string text,
                                                 base::Rect frame, std::uint32_t colour,
                                                 double size) const {
    auto label = std::make_shared<appkit::Label>(std::move(text), frame);
    label->font = appkit::Font::system(size);
    label->color = layout::colour(colour);
    parent.add_subview(label);
    return label;
}

std::shared_ptr<appkit::Button> Layout::symbol_button(std::string_view symbol,
                                                      std::string accessible_name, base::Rect frame,
                                                      std::int64_t tag) const {
    // The title is empty and the fill is the window's own colour, so only the symbol shows; the
    // name goes into the accessibility fields and the tooltip.
    auto b = button(target, *view, "", frame, tag, window_background, secondary_text);
    b->accessibility_label = accessible_name;
    b->accessibility_identifier = accessible_name;
    b->tooltip = std::move(accessible_name);
    if (appkit::system_symbol_exists(symbol)) {
        b->symbol = std::string(symbol);
        b->image_position = appkit::ImagePosition::image_only;
    }
    return b;
}

// Right-aligned, 16 points inside the content column: with left 14, width 600 and a popup of 200,
// x is 398 and the end 598. It comes back without items, which are for the caller to add.
std::shared_ptr<appkit::PopUpButton> Layout::choice(std::int64_t tag, std::string_view action,
                                                    double y, double popup_width) const {
    auto popup = std::make_shared<appkit::PopUpButton>(
        base::Rect{left + width - popup_width - 16, y, popup_width, 34}, false);
    popup->target = target;
    popup->action = std::string(action);
    popup->tag = tag;
    view->add_subview(popup);
    return popup;
}

std::shared_ptr<appkit::Button> Layout::switch_(std::string label, std::int64_t tag, bool on,
                                                double x, double y) const {
    std::uint32_t track = on ? accent : snapshot.dark ? OFF_TRACK_DARK : OFF_TRACK_LIGHT;
    auto b = button(target, *view, "", {left + x, y, 40, 23}, tag, track, WHITE);
    // Replaces the radius of 8 from button with half the height of 23, which makes the ends round.
    layout::style(*b, track, std::nullopt, 11.5);
    // The knob is a bare layer, 3 points from either end of the 40-point track: 3 to 19 when off,
    // 21 to 37 when on. It is placed once from `on`, and nothing here moves it after a press.
    b->layer->sublayers.push_back(
        {on ? base::Rect{21, 3.5, 16, 16} : base::Rect{3, 3.5, 16, 16}, layout::colour(WHITE), 8});
    b->accessibility_value = on ? tr("Включено") : tr("Выключено");
    b->accessibility_label = label;
    b->accessibility_identifier = label;
    b->tooltip = std::move(label);
    return b;
}

void Layout::segment(std::span<const SegmentItem> items, std::size_t count, double x,
                     double y) const {
    // `count` may ask for fewer items than the span holds, but never reads past its end.
    std::size_t n = std::min(count, items.size());
    double total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total += items[i].width;
    // The widths are summed beforehand because the track must lie under the buttons. Widths of 80
    // and 100 give a track of 180, with buttons of 74 and 94 points at offsets 3 and 83.
    block({left + x, y, total, 30}, control_background, border, 8);
    double before = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const SegmentItem& item = items[i];
        // The selected segment carries a tag of its own in place of the item's, so pressing it
        // does not send that item's command again.
        button(target, *view, item.title, {left + x + 3 + before, y + 3, item.width - 6, 24},
               item.selected ? tag::SELECTED_SEGMENT : item.tag,
               item.selected ? segment_selected : control_background,
               item.selected ? text : secondary_text);
        before += item.width;
    }
}

void Layout::text_box(std::string content, base::Rect frame, bool monospace,
                      bool alternate_fill) const {
    block(frame, alternate_fill ? control_background : card_background, border, 12);
    // Set in by 6 points on each side to stay within the rounded box.
    auto scroll = appkit::ScrollView::with_text_view(
        {frame.x + 6, frame.y + 6, frame.width - 12, frame.height - 12});
    scroll->draws_background = false;
    scroll->border_type = appkit::BorderType::none;
    scroll->has_vertical_scroller = true;
    if (appkit::TextView* tv = scroll->text_view()) {
        // Still selectable, so DesktopWindow answers Select All and Copy here, but not Cut or
        // Paste, which need an editable text.
        tv->editable = false;
        tv->selectable = true;
        tv->draws_background = false;
        tv->text_color = layout::colour(text);
        // Falls back to the system font where Menlo cannot be found.
        tv->font = monospace ? appkit::Font::named("Menlo", 12).value_or(appkit::Font::system(12))
                             : appkit::Font::system(13);
        tv->container_inset = {8, 6};
        tv->set_string(std::move(content));
    }
    view->add_subview(scroll);
}

} // namespace app::macos::shell_ui
