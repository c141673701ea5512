// The view trees of the headless AppKit painted with Cairo: windows with their sheets, lone
// view trees (a popover's content) and open menus.
#include "drawing/drawing.h"
#include "drawing/symbols.h"
#include "drawing/text.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/window.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

namespace sim::detail::drawing {

namespace {

using namespace platform::appkit;
using platform::Image;

void set_color(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::max(0.0, std::min({r, w / 2, h / 2}));
    if (r == 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    constexpr double pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// The colours of the system's own controls in one appearance.
struct Look {
    Color control;        // a pop-up button's bezel
    Color control_border; // its edge, and a field's
    Color control_text;   // their text
    Color disabled_text;
    Color field;        // a text field's and a text view's background
    Color track;        // a progress bar's track
    Color panel;        // a sheet's and a menu's background
    Color panel_border; // their edge
    Color separator;    // a menu's separator
    Color knob;         // a scroller's knob
    Color dimming;      // the window under a sheet
    Color selection;    // selected text's background
    Color title_bar;    // a titled window's title bar
    Color title_edge;   // the line under it
    Color title_text;
    Color button_off;  // a title bar button that does nothing
    Color window_edge; // a titled window's outline
    // The window's first responder, which shows its insertion point or selection.
    const View* focus = nullptr;
};

const Look& look_of(AppearanceName appearance) {
    static const Look light{Color::bytes(252, 252, 252),
                            Color::bytes(191, 191, 191),
                            Color::bytes(26, 26, 26),
                            Color::bytes(160, 160, 160),
                            Color::bytes(255, 255, 255),
                            Color::bytes(217, 217, 217),
                            Color::bytes(247, 247, 245),
                            Color::bytes(179, 179, 179),
                            {0, 0, 0, 0.15},
                            {0.5, 0.5, 0.5, 0.55},
                            {0, 0, 0, 0.25},
                            Color::bytes(179, 215, 255),
                            Color::bytes(230, 230, 230),
                            Color::bytes(207, 207, 207),
                            Color::bytes(51, 51, 51),
                            Color::bytes(205, 205, 205),
                            Color::bytes(154, 154, 154)};
    static const Look dark{Color::bytes(66, 66, 70),
                           Color::bytes(88, 88, 94),
                           Color::bytes(236, 236, 236),
                           Color::bytes(120, 120, 124),
                           Color::bytes(30, 30, 32),
                           Color::bytes(64, 64, 68),
                           Color::bytes(44, 44, 47),
                           Color::bytes(84, 84, 90),
                           {1, 1, 1, 0.12},
                           {1, 1, 1, 0.35},
                           {0, 0, 0, 0.45},
                           Color::bytes(63, 99, 139),
                           Color::bytes(56, 56, 58),
                           Color::bytes(24, 24, 26),
                           Color::bytes(223, 223, 223),
                           Color::bytes(90, 90, 94),
                           Color::bytes(10, 10, 12)};
    return appearance == AppearanceName::dark_aqua ? dark : light;
}

// The accent of the system's controls: a pop-up button's arrows, a progress bar, the default
// button of a sheet.
const Color ACCENT = Color::bytes(38, 115, 230);

void draw_picture(cairo_t* cr, const Image& image, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    // Read where the pixels lie: a source surface is never written.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(image.row(0).data()), CAIRO_FORMAT_ARGB32,
        static_cast<int>(image.width()), static_cast<int>(image.height()),
        static_cast<int>(image.stride()));
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / image.width(), h / image.height());
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void draw_layout(cairo_t* cr, PangoLayout* layout, double x, double y, const Color* color) {
    cairo_save(cr);
    if (color) set_color(cr, *color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

// The system symbol "eye": an outlined eye with its pupil.
void draw_eye(cairo_t* cr, double w, double h) {
    double cx = w / 2, cy = h / 2, rx = w * 0.45, ry = h * 0.28;
    cairo_set_line_width(cr, std::max(1.0, w / 12));
    cairo_move_to(cr, cx - rx, cy);
    cairo_curve_to(cr, cx - rx / 2, cy - 2 * ry, cx + rx / 2, cy - 2 * ry, cx + rx, cy);
    cairo_curve_to(cr, cx + rx / 2, cy + 2 * ry, cx - rx / 2, cy + 2 * ry, cx - rx, cy);
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, ry * 0.9, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
}

// The selection of a text being edited, laid out at (x, y): the selected part's background, or
// the insertion point when nothing is selected. `selection` is in bytes of the layout's text.
void draw_selection(cairo_t* cr, PangoLayout* layout, double x, double y,
                    std::pair<std::size_t, std::size_t> selection, const Look& look) {
    int start = layout_index(layout, selection.first);
    int end = layout_index(layout, selection.first + selection.second);
    cairo_save(cr);
    if (start == end) {
        PangoRectangle caret;
        pango_layout_index_to_pos(layout, start, &caret);
        set_color(cr, look.control_text);
        cairo_rectangle(cr, x + static_cast<double>(caret.x) / PANGO_SCALE,
                        y + static_cast<double>(caret.y) / PANGO_SCALE, 1,
                        static_cast<double>(caret.height) / PANGO_SCALE);
        cairo_fill(cr);
        cairo_restore(cr);
        return;
    }
    set_color(cr, look.selection);
    PangoLayoutIter* lines = pango_layout_get_iter(layout);
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(lines);
        int from = std::max(start, line->start_index);
        int to = std::min(end, line->start_index + line->length);
        if (from >= to) continue;
        int* ranges = nullptr;
        int count = 0;
        pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
        int top = 0, bottom = 0;
        pango_layout_iter_get_line_yrange(lines, &top, &bottom);
        for (int i = 0; i < count; ++i)
            cairo_rectangle(cr, x + static_cast<double>(ranges[2 * i]) / PANGO_SCALE,
                            y + static_cast<double>(top) / PANGO_SCALE,
                            static_cast<double>(ranges[2 * i + 1] - ranges[2 * i]) / PANGO_SCALE,
                            static_cast<double>(bottom - top) / PANGO_SCALE);
        g_free(ranges);
    } while (pango_layout_iter_next_line(lines));
    pango_layout_iter_free(lines);
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_text_view(cairo_t* cr, const TextView& view, const Look& look) {
    if (view.draws_background) {
        set_color(cr, view.background_color.value_or(look.field));
        cairo_paint(cr);
    }
    double width = view.frame.width - 2 * view.container_inset.width;
    double y = view.container_inset.height;
    auto storage = laid_out(view, width);
    // A text being edited in one block shows where the typing goes.
    if (&view == look.focus)
        if (auto shown = shown_text(view)) {
            std::size_t end = view.string().size();
            draw_selection(cr, shown->layout.layout, shown->origin.x, shown->origin.y,
                           view.selection.value_or(std::pair{end, std::size_t{0}}), look);
        }
    for (const auto& block : storage->blocks) {
        if (block.text) {
            draw_layout(cr, block.text->layout, view.container_inset.width, y, nullptr);
        } else if (const TextRun& run = view.runs[*block.attachment]; run.attachment) {
            draw_picture(cr, *run.attachment, view.container_inset.width, y,
                         run.attachment_size.width, run.attachment_size.height);
        }
        y += block.height;
    }
}

void draw_symbol_in(cairo_t* cr, std::string_view name, double x, double y, double w, double h,
                    const Color& color) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    set_color(cr, color);
    if (name == "eye")
        draw_eye(cr, w, h);
    else
        draw_symbol(cr, name, w, h);
    cairo_restore(cr);
}

void draw_button(cairo_t* cr, const Button& button) {
    const base::Rect& f = button.frame;
    if (!button.layer && button.bordered) {
        rounded(cr, 0.5, 0.5, f.width - 1, f.height - 1, 5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.16);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.28);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    if (button.highlighted) {
        // Pressed: a shade over whatever lies behind, as the menu bar shows an open item.
        rounded(cr, 0, 2, f.width, f.height - 4, 5);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.16);
        cairo_fill(cr);
    }
    Color tint = button.content_tint.value_or(Color::bytes(241, 243, 247));
    if (button.image) {
        // The picture at its own size, centred, made smaller only to fit.
        const base::Size& size = button.image->size;
        double fit = std::min(
            {1.0, f.width / std::max(size.width, 1.0), f.height / std::max(size.height, 1.0)});
        double w = size.width * fit, h = size.height * fit;
        draw_picture(cr, button.image->pixels, (f.width - w) / 2, (f.height - h) / 2, w, h);
    } else if (!button.symbol.empty()) {
        double side = std::min({f.width, f.height, 16.0});
        draw_symbol_in(cr, button.symbol, (f.width - side) / 2, (f.height - side) / 2, side, side,
                       tint);
    }
    if (button.image_position == ImagePosition::image_only || tint.alpha == 0 ||
        button.title.empty())
        return;
    auto l = text_layout(button.title, button.font, 0, 1);
    double tw = text_width(l.layout), th = text_height(l.layout);
    draw_layout(cr, l.layout, aligned_x(button.alignment, f.width, tw, 8), (f.height - th) / 2,
                &tint);
}

// An editable field: a bezel and its text (the field editor's while being edited), shown only
// between its text insets.
void draw_field(cairo_t* cr, const Label& field, const Look& look) {
    const base::Rect& f = field.frame;
    TextView* editor = field.current_editor();
    cairo_rectangle(cr, 0.5, 0.5, f.width - 1, f.height - 1);
    set_color(cr, look.field);
    cairo_fill_preserve(cr);
    set_color(cr, editor ? ACCENT : look.control_border);
    cairo_set_line_width(cr, editor ? 2 : 1);
    cairo_stroke(cr);
    auto shown = shown_text(field);
    if (!shown) return;
    cairo_save(cr);
    cairo_rectangle(cr, Label::FIELD_TEXT_INSET, 0, f.width - 2 * Label::FIELD_TEXT_INSET,
                    f.height);
    cairo_clip(cr);
    if (editor) {
        std::size_t end = editor->string().size();
        draw_selection(cr, shown->layout.layout, shown->origin.x, shown->origin.y,
                       editor->selection.value_or(std::pair{end, std::size_t{0}}), look);
    }
    draw_layout(cr, shown->layout.layout, shown->origin.x, shown->origin.y, &look.control_text);
    cairo_restore(cr);
}

void draw_popup(cairo_t* cr, const PopUpButton& popup, const Look& look) {
    const base::Rect& f = popup.frame;
    rounded(cr, 0.5, 2.5, f.width - 1, f.height - 5, 5);
    set_color(cr, look.control);
    cairo_fill_preserve(cr);
    set_color(cr, look.control_border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    double arrows = 20;
    rounded(cr, f.width - arrows - 2, 5, arrows - 1, f.height - 10, 4);
    set_color(cr, ACCENT);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    double cx = f.width - arrows / 2 - 2.5, cy = f.height / 2;
    cairo_move_to(cr, cx - 3, cy - 2);
    cairo_line_to(cr, cx, cy - 5);
    cairo_line_to(cr, cx + 3, cy - 2);
    cairo_move_to(cr, cx - 3, cy + 2);
    cairo_line_to(cr, cx, cy + 5);
    cairo_line_to(cr, cx + 3, cy + 2);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    if (const auto* item = popup.selected_item()) {
        auto l = text_layout(item->title, Font::system(13), f.width - arrows - 16, 1);
        const Color& text = popup.enabled ? look.control_text : look.disabled_text;
        draw_layout(cr, l.layout, PopUpButton::TITLE_X, (f.height - text_height(l.layout)) / 2,
                    &text);
    }
}

void draw_progress(cairo_t* cr, const ProgressIndicator& bar, const Look& look) {
    const base::Rect& f = bar.frame;
    double h = std::min(f.height, 6.0), y = (f.height - h) / 2;
    rounded(cr, 0, y, f.width, h, h / 2);
    set_color(cr, look.track);
    cairo_fill(cr);
    double span = bar.maximum - bar.minimum;
    double part = bar.indeterminate || span <= 0
                      ? 0.3
                      : std::clamp((bar.value - bar.minimum) / span, 0.0, 1.0);
    if (part > 0) {
        rounded(cr, 0, y, f.width * part, h, h / 2);
        set_color(cr, ACCENT);
        cairo_fill(cr);
    }
}

void draw_view(cairo_t* cr, const View& view, double parent_height, bool parent_flipped,
               const Look& look) {
    if (view.hidden) return;
    const base::Rect& f = view.frame;
    cairo_save(cr);
    // Frames measure y up from the superview's bottom edge, or down from a flipped
    // superview's top edge; Cairo measures down.
    cairo_translate(cr, f.x, parent_flipped ? f.y : parent_height - f.y - f.height);
    // A view outside the visible area (a long scroll document's far rows) draws nothing.
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    if (f.width <= 0 || f.height <= 0 || x2 <= 0 || y2 <= 0 || x1 >= f.width || y1 >= f.height) {
        cairo_restore(cr);
        return;
    }
    if (view.layer) {
        const Layer& layer = *view.layer;
        rounded(cr, 0, 0, f.width, f.height, layer.corner_radius);
        set_color(cr, layer.background);
        cairo_fill(cr);
    }
    // The view's content is clipped to its bounds; its border is drawn afterwards within the
    // clip of its superviews only.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, f.width, f.height);
    cairo_clip(cr);
    switch (view.kind()) {
    case View::Kind::label: {
        const auto& label = static_cast<const Label&>(view);
        if (label.editable && label.bezeled) {
            draw_field(cr, label, look);
            break;
        }
        ShownText shown = label_text(label);
        draw_layout(cr, shown.layout.layout, shown.origin.x, shown.origin.y, &label.color);
        break;
    }
    case View::Kind::button:
        draw_button(cr, static_cast<const Button&>(view));
        break;
    case View::Kind::image: {
        const auto& image = static_cast<const ImageView&>(view);
        if (image.image) {
            draw_picture(cr, *image.image, 0, 0, f.width, f.height);
        } else if (!image.symbol.empty()) {
            double side = image.symbol_point_size > 0
                              ? std::min({image.symbol_point_size, f.width, f.height})
                              : std::min(f.width, f.height);
            if (image.symbol == "eye" && image.symbol_point_size <= 0)
                draw_symbol_in(cr, "eye", 0, 0, f.width, f.height,
                               image.tint.value_or(Color::bytes(0, 0, 0)));
            else
                draw_symbol_in(cr, image.symbol, (f.width - side) / 2, (f.height - side) / 2, side,
                               side, image.tint.value_or(Color::bytes(0, 0, 0)));
        }
        break;
    }
    case View::Kind::text:
        draw_text_view(cr, static_cast<const TextView&>(view), look);
        break;
    case View::Kind::popup:
        draw_popup(cr, static_cast<const PopUpButton&>(view), look);
        break;
    case View::Kind::progress:
        draw_progress(cr, static_cast<const ProgressIndicator&>(view), look);
        break;
    case View::Kind::scroll: {
        const auto& scroll = static_cast<const ScrollView&>(view);
        if (scroll.draws_background) {
            set_color(cr, look.field);
            cairo_paint(cr);
        }
        // The visible part of the document starts at the content offset.
        if (scroll.document) {
            cairo_save(cr);
            const base::Rect& d = scroll.document->frame;
            cairo_translate(cr, -scroll.content_offset.x, -scroll.content_offset.y);
            if (auto* text = scroll.text_view()) {
                cairo_translate(cr, d.x, 0);
                draw_text_view(cr, *text, look);
            } else {
                // The document's top edge shows at the top of the scroll view.
                draw_view(cr, *scroll.document, d.y + d.height, false, look);
            }
            cairo_restore(cr);
            double visible = f.height, total = d.height;
            if (scroll.has_vertical_scroller && total > visible + 0.5) {
                double knob = std::max(20.0, visible * visible / total);
                double at = (visible - knob) * scroll.content_offset.y / (total - visible);
                rounded(cr, f.width - 7, at + 2, 5, knob - 4, 2.5);
                set_color(cr, look.knob);
                cairo_fill(cr);
            }
        }
        break;
    }
    case View::Kind::plain:
        break;
    }
    if (view.layer) {
        for (const Sublayer& sub : view.layer->sublayers) {
            rounded(cr, sub.frame.x, sub.frame.y, sub.frame.width, sub.frame.height,
                    sub.corner_radius);
            set_color(cr, sub.background);
            cairo_fill(cr);
        }
    }
    for (const auto& child : view.subviews())
        draw_view(cr, *child, f.height, view.flipped, look);
    cairo_restore(cr);
    if (view.layer && view.layer->border && view.layer->border_width > 0) {
        // A layer's border lies inside its bounds.
        const Layer& layer = *view.layer;
        double bw = layer.border_width;
        rounded(cr, bw / 2, bw / 2, f.width - bw, f.height - bw,
                std::max(0.0, layer.corner_radius - bw / 2));
        set_color(cr, *layer.border);
        cairo_set_line_width(cr, bw);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// A sheet hangs from the top of its window's content, centred: its message, its informative
// text, and its buttons in a row under them, the first (the default one) on the right. Points
// from the content's top-left.
struct SheetParts {
    SheetParts(const Alert& alert, double window_width);
    LayoutPtr message;
    LayoutPtr info;
    base::Rect panel;
    base::Point message_at;
    base::Point info_at;
    std::vector<LayoutPtr> titles;
    std::vector<base::Rect> buttons;
};

constexpr double SHEET_WIDTH = 420;
constexpr double SHEET_PADDING = 20;
constexpr double SHEET_BUTTON_HEIGHT = 28;

SheetParts::SheetParts(const Alert& alert, double window_width)
    : message(text_layout(alert.message_text, Font::bold_system(13),
                          SHEET_WIDTH - 2 * SHEET_PADDING, 0)),
      info(text_layout(alert.informative_text, Font::system(11), SHEET_WIDTH - 2 * SHEET_PADDING,
                       0)) {
    double x = (window_width - SHEET_WIDTH) / 2;
    double y = SHEET_PADDING;
    message_at = {x + SHEET_PADDING, y};
    y += text_height(message.layout) + 8;
    info_at = {x + SHEET_PADDING, y};
    y += text_height(info.layout) + 16;
    double right = x + SHEET_WIDTH - SHEET_PADDING;
    for (const std::string& title : alert.buttons) {
        titles.push_back(text_layout(title, Font::system(13), 0, 1));
        double w = std::max(80.0, text_width(titles.back().layout) + 24);
        right -= w;
        buttons.push_back({right, y, w, SHEET_BUTTON_HEIGHT});
        right -= 10;
    }
    panel = {x, 0, SHEET_WIDTH, y + SHEET_BUTTON_HEIGHT + SHEET_PADDING};
}

void draw_sheet(cairo_t* cr, const Alert& alert, double window_width, const Look& look) {
    SheetParts s(alert, window_width);
    cairo_save(cr);
    set_color(cr, look.dimming);
    cairo_paint(cr);
    rounded(cr, s.panel.x, s.panel.y, s.panel.width, s.panel.height, 10);
    set_color(cr, look.panel);
    cairo_fill_preserve(cr);
    set_color(cr, look.panel_border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const Color& text = look.control_text;
    draw_layout(cr, s.message.layout, s.message_at.x, s.message_at.y, &text);
    draw_layout(cr, s.info.layout, s.info_at.x, s.info_at.y, &text);
    for (std::size_t i = 0; i < s.buttons.size(); ++i) {
        const base::Rect& b = s.buttons[i];
        PangoLayout* title_layout = s.titles[i].layout;
        rounded(cr, b.x, b.y, b.width, b.height, 6);
        set_color(cr, i == 0 ? ACCENT : look.control);
        cairo_fill_preserve(cr);
        set_color(cr, look.control_border);
        cairo_stroke(cr);
        Color title = i == 0 ? Color::bytes(255, 255, 255) : text;
        draw_layout(cr, title_layout, b.x + (b.width - text_width(title_layout)) / 2,
                    b.y + (b.height - text_height(title_layout)) / 2, &title);
    }
    cairo_restore(cr);
}

// Draws into a fresh surface of the given size in points and gives its pixels.
template <class Draw> Image paint(double w, double h, double scale, Draw draw) {
    auto width = std::max(1, static_cast<int>(std::ceil(w * scale)));
    auto height = std::max(1, static_cast<int>(std::ceil(h * scale)));
    // Drawn straight into the image's own bytes, transparent to begin with.
    const int stride = std::max(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width), 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        bytes.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return *Image::from_bgra(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             static_cast<std::uint32_t>(stride), std::move(bytes));
}

// A menu's width, in points: at least this, and room after the longest title.
constexpr double MENU_MIN_WIDTH = 160;
constexpr double MENU_RIGHT = 20;

double menu_width(const Menu& menu) {
    double w = std::max(MENU_MIN_WIDTH, menu.minimum_width);
    for (const auto& item : menu.items) {
        if (item->is_separator()) continue;
        auto l = text_layout(item->title, Font::system(13), 0, 1);
        PangoRectangle logical;
        pango_layout_get_extents(l.layout, nullptr, &logical);
        w = std::max(w, menu_metrics::TITLE_X + static_cast<double>(logical.width) / PANGO_SCALE +
                            MENU_RIGHT);
    }
    return std::ceil(w);
}

// A titled window's corners, in points.
constexpr double WINDOW_CORNER = 10;

// The title bar: its three buttons, lit where the window's style lets them act, and the title;
// both grey while the window is not key (another app is in front).
void draw_title_bar(cairo_t* cr, const Window& window, const Look& look) {
    const bool key = window.is_key_window();
    double w = window.frame.width;
    set_color(cr, look.title_bar);
    cairo_rectangle(cr, 0, 0, w, title_bar::HEIGHT);
    cairo_fill(cr);
    set_color(cr, look.title_edge);
    cairo_rectangle(cr, 0, title_bar::HEIGHT - 1, w, 1);
    cairo_fill(cr);
    struct Light {
        title_bar::Button button;
        bool acts;
        Color colour;
    };
    // A sheet holds the window open.
    const Light lights[] = {
        {title_bar::Button::close,
         (window.style_mask & style::closable) && !window.attached_sheet(),
         Color::bytes(255, 95, 87)},
        {title_bar::Button::miniaturize, (window.style_mask & style::miniaturizable) != 0,
         Color::bytes(254, 188, 46)},
        {title_bar::Button::zoom, (window.style_mask & style::resizable) != 0,
         Color::bytes(40, 200, 64)},
    };
    for (const Light& light : lights) {
        base::Point c = title_bar::button_centre(light.button);
        cairo_arc(cr, c.x, c.y, title_bar::BUTTON_RADIUS, 0, 2 * std::numbers::pi);
        set_color(cr, light.acts && key ? light.colour : look.button_off);
        cairo_fill(cr);
    }
    const double room = title_bar::title_room(w);
    if (room <= 0) return;
    auto l = text_layout(window.title, Font::bold_system(13), room, 1);
    pango_layout_set_ellipsize(l.layout, PANGO_ELLIPSIZE_END);
    double tw = text_width(l.layout);
    draw_layout(cr, l.layout, title_bar::title_x(w, tw),
                (title_bar::HEIGHT - text_height(l.layout)) / 2,
                key ? &look.title_text : &look.disabled_text);
}

Image window_pixels(const Window& window, double scale, Look look) {
    look.focus = window.first_responder();
    const double bar = window.title_bar_height();
    const base::Rect content = window.content_rect();
    return paint(window.frame.width, window.frame.height, scale, [&](cairo_t* cr) {
        // A titled window has rounded corners and an outline, as the desktop's other windows.
        if (bar > 0) {
            rounded(cr, 0, 0, window.frame.width, window.frame.height, WINDOW_CORNER);
            cairo_clip(cr);
        }
        if (window.opaque || window.background.alpha > 0) {
            set_color(cr, window.background);
            cairo_paint(cr);
        }
        if (bar > 0) draw_title_bar(cr, window, look);
        cairo_save(cr);
        cairo_rectangle(cr, 0, bar, content.width, content.height);
        cairo_clip(cr);
        cairo_translate(cr, 0, bar);
        if (window.content_view) draw_view(cr, *window.content_view, content.height, false, look);
        if (window.attached_sheet()) draw_sheet(cr, *window.attached_sheet(), content.width, look);
        cairo_restore(cr);
        if (bar > 0) {
            cairo_reset_clip(cr);
            rounded(cr, 0.25, 0.25, window.frame.width - 0.5, window.frame.height - 0.5,
                    WINDOW_CORNER);
            set_color(cr, look.window_edge);
            cairo_set_line_width(cr, 0.5);
            cairo_stroke(cr);
        }
    });
}

Image view_pixels(const View& view, double scale, const Look& look) {
    return paint(view.frame.width, view.frame.height, scale, [&](cairo_t* cr) {
        // Drawn as in a flipped superview, at its own origin.
        cairo_translate(cr, -view.frame.x, -view.frame.y);
        draw_view(cr, view, 0, true, look);
    });
}

Image menu_pixels(const Menu& menu, double scale, const Look& look) {
    double h = menu.height();
    double width = menu_width(menu);
    return paint(width, h, scale, [&](cairo_t* cr) {
        rounded(cr, 0.5, 0.5, width - 1, h - 1, 6);
        set_color(cr, look.panel);
        cairo_fill_preserve(cr);
        set_color(cr, look.panel_border);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        double y = menu_metrics::PADDING;
        const Color& text = look.control_text;
        const Color& disabled = look.disabled_text;
        const Color white = Color::bytes(255, 255, 255);
        for (const auto& item : menu.items) {
            if (item->is_separator()) {
                set_color(cr, look.separator);
                cairo_rectangle(cr, 10, y + menu_metrics::SEPARATOR / 2 - 0.5, width - 20, 1);
                cairo_fill(cr);
                y += menu_metrics::SEPARATOR;
                continue;
            }
            bool lit = item.get() == menu.highlighted_item();
            if (lit) {
                // The keyboard's highlight: white on the accent.
                rounded(cr, 5, y, width - 10, menu_metrics::ROW, 4);
                set_color(cr, ACCENT);
                cairo_fill(cr);
            }
            const Color& colour = lit ? white : item->enabled ? text : disabled;
            if (item->state == 1) {
                cairo_save(cr);
                cairo_translate(cr, 6, y + 5);
                set_color(cr, colour);
                draw_symbol(cr, "checkmark", 12, 12);
                cairo_restore(cr);
            }
            auto l = text_layout(item->title, Font::system(13), 0, 1);
            PangoRectangle logical;
            pango_layout_get_extents(l.layout, nullptr, &logical);
            double th = static_cast<double>(logical.height) / PANGO_SCALE;
            draw_layout(cr, l.layout, menu_metrics::TITLE_X, y + (menu_metrics::ROW - th) / 2,
                        &colour);
            y += menu_metrics::ROW;
        }
    });
}

} // namespace

} // namespace sim::detail::drawing

namespace sim::detail {

platform::Image SimDrawing::window(const platform::appkit::Window& window, double scale,
                                   platform::appkit::AppearanceName appearance) {
    return drawing::window_pixels(window, scale, drawing::look_of(appearance));
}

platform::Image SimDrawing::view(const platform::appkit::View& view, double scale,
                                 platform::appkit::AppearanceName appearance) {
    return drawing::view_pixels(view, scale, drawing::look_of(appearance));
}

platform::Image SimDrawing::menu(const platform::appkit::Menu& menu, double scale,
                                 platform::appkit::AppearanceName appearance) {
    return drawing::menu_pixels(menu, scale, drawing::look_of(appearance));
}

std::vector<base::Rect> SimDrawing::sheet_buttons(const platform::appkit::Alert& alert,
                                                  double width) {
    return drawing::SheetParts(alert, width).buttons;
}

} // namespace sim::detail
