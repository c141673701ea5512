#include "platform/appkit/render.h"

#include "platform/appkit/symbol.h"
#include "text_layout.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::appkit {

namespace {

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

// A surface over a copy of the image's pixels; the caller destroys it.
cairo_surface_t* surface_of(const Image& image, std::vector<std::uint8_t>& storage) {
    auto width = static_cast<int>(image.width());
    auto height = static_cast<int>(image.height());
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    storage.assign(static_cast<std::size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        auto row = image.row(static_cast<std::uint32_t>(y));
        std::memcpy(storage.data() + static_cast<std::size_t>(y) * stride, row.data(), row.size());
    }
    return cairo_image_surface_create_for_data(storage.data(), CAIRO_FORMAT_ARGB32, width, height,
                                               stride);
}

void draw_picture(cairo_t* cr, const Image& image, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    std::vector<std::uint8_t> storage;
    cairo_surface_t* surface = surface_of(image, storage);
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

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

// The system symbols the program asks for, drawn in the current colour into a w x h box.
void draw_symbol(cairo_t* cr, std::string_view name, double w, double h) {
    constexpr double pi = std::numbers::pi;
    double s = std::min(w, h);
    cairo_save(cr);
    cairo_translate(cr, (w - s) / 2, (h - s) / 2);
    cairo_set_line_width(cr, std::max(1.0, s / 10));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (name == "eye") {
        draw_eye(cr, s, s);
    } else if (name == "bolt.fill") {
        cairo_move_to(cr, s * 0.58, s * 0.05);
        cairo_line_to(cr, s * 0.2, s * 0.56);
        cairo_line_to(cr, s * 0.48, s * 0.56);
        cairo_line_to(cr, s * 0.4, s * 0.95);
        cairo_line_to(cr, s * 0.8, s * 0.42);
        cairo_line_to(cr, s * 0.52, s * 0.42);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else if (name == "ellipsis") {
        for (int i = 0; i < 3; ++i) {
            cairo_arc(cr, s * (0.2 + 0.3 * i), s / 2, s * 0.08, 0, 2 * pi);
            cairo_fill(cr);
        }
    } else if (name == "questionmark") {
        cairo_arc(cr, s / 2, s * 0.32, s * 0.2, pi, pi * 2.4);
        cairo_line_to(cr, s / 2, s * 0.66);
        cairo_stroke(cr);
        cairo_arc(cr, s / 2, s * 0.86, s * 0.06, 0, 2 * pi);
        cairo_fill(cr);
    } else if (name == "checkmark") {
        cairo_move_to(cr, s * 0.15, s * 0.55);
        cairo_line_to(cr, s * 0.4, s * 0.8);
        cairo_line_to(cr, s * 0.85, s * 0.22);
        cairo_stroke(cr);
    } else if (name == "stop.fill") {
        rounded(cr, s * 0.18, s * 0.18, s * 0.64, s * 0.64, s * 0.1);
        cairo_fill(cr);
    } else if (name == "cursorarrow") {
        cairo_move_to(cr, s * 0.25, s * 0.08);
        cairo_line_to(cr, s * 0.25, s * 0.82);
        cairo_line_to(cr, s * 0.43, s * 0.64);
        cairo_line_to(cr, s * 0.56, s * 0.92);
        cairo_line_to(cr, s * 0.66, s * 0.87);
        cairo_line_to(cr, s * 0.54, s * 0.6);
        cairo_line_to(cr, s * 0.78, s * 0.6);
        cairo_close_path(cr);
        cairo_stroke(cr);
    } else if (name == "photo") {
        rounded(cr, s * 0.08, s * 0.18, s * 0.84, s * 0.64, s * 0.08);
        cairo_stroke(cr);
        cairo_move_to(cr, s * 0.16, s * 0.74);
        cairo_line_to(cr, s * 0.4, s * 0.46);
        cairo_line_to(cr, s * 0.58, s * 0.64);
        cairo_line_to(cr, s * 0.68, s * 0.54);
        cairo_line_to(cr, s * 0.84, s * 0.74);
        cairo_stroke(cr);
        cairo_arc(cr, s * 0.7, s * 0.34, s * 0.07, 0, 2 * pi);
        cairo_fill(cr);
    } else if (name == "pause") {
        cairo_rectangle(cr, s * 0.26, s * 0.18, s * 0.16, s * 0.64);
        cairo_rectangle(cr, s * 0.58, s * 0.18, s * 0.16, s * 0.64);
        cairo_fill(cr);
    } else if (name == "play") {
        cairo_move_to(cr, s * 0.28, s * 0.15);
        cairo_line_to(cr, s * 0.82, s * 0.5);
        cairo_line_to(cr, s * 0.28, s * 0.85);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else if (name == "gearshape") {
        for (int i = 0; i < 8; ++i) {
            double a = i * pi / 4;
            line(cr, s / 2 + std::cos(a) * s * 0.3, s / 2 + std::sin(a) * s * 0.3,
                 s / 2 + std::cos(a) * s * 0.45, s / 2 + std::sin(a) * s * 0.45);
        }
        cairo_stroke(cr);
        cairo_arc(cr, s / 2, s / 2, s * 0.28, 0, 2 * pi);
        cairo_stroke(cr);
        cairo_arc(cr, s / 2, s / 2, s * 0.1, 0, 2 * pi);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

constexpr std::string_view SYMBOLS[] = {"eye",       "bolt.fill", "ellipsis",    "questionmark",
                                        "checkmark", "stop.fill", "cursorarrow", "photo",
                                        "pause",     "play",      "gearshape"};

void draw_text_view(cairo_t* cr, const TextView& view) {
    if (view.draws_background) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    double width = view.frame.width - 2 * view.container_inset.width;
    double y = view.container_inset.height;
    for (const auto& block : detail::layout_blocks(view, width)) {
        if (block.text) {
            draw_layout(cr, block.text->layout, view.container_inset.width, y, nullptr);
        } else if (block.attachment && block.attachment->attachment) {
            draw_picture(cr, *block.attachment->attachment, view.container_inset.width, y,
                         block.attachment->attachment_size.width,
                         block.attachment->attachment_size.height);
        }
        y += block.height;
    }
}

// A parent height of none stands for a flipped superview, whose frames Cairo takes as they are.
void draw_view(cairo_t* cr, const View& view, std::optional<double> parent_height) {
    if (view.hidden) return;
    const base::Rect& f = view.frame;
    cairo_save(cr);
    // Frames measure y up from the superview's bottom edge unless it is flipped; Cairo
    // measures down.
    cairo_translate(cr, f.x, parent_height ? *parent_height - f.y - f.height : f.y);
    if (view.layer) {
        const Layer& layer = *view.layer;
        rounded(cr, 0, 0, f.width, f.height, layer.corner_radius);
        set_color(cr, layer.background);
        cairo_fill(cr);
    }
    cairo_rectangle(cr, 0, 0, f.width, f.height);
    cairo_clip(cr);
    switch (view.kind()) {
    case View::Kind::label: {
        const auto& label = static_cast<const Label&>(view);
        // A text field's cell keeps its text 2 pt from the side edges.
        auto l = detail::text_layout(label.text, label.font, f.width - 4, label.maximum_lines);
        if (label.alignment != 0) {
            pango_layout_set_width(l.layout, static_cast<int>((f.width - 4) * PANGO_SCALE));
            pango_layout_set_alignment(l.layout, label.alignment == 1 ? PANGO_ALIGN_CENTER
                                                                      : PANGO_ALIGN_RIGHT);
        }
        draw_layout(cr, l.layout, 2, 0, &label.color);
        break;
    }
    case View::Kind::button: {
        const auto& button = static_cast<const Button&>(view);
        if (!view.layer && button.bordered) {
            rounded(cr, 0.5, 0.5, f.width - 1, f.height - 1, 5);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.16);
            cairo_fill_preserve(cr);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.28);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        Color title = button.content_tint.value_or(Color::bytes(241, 243, 247));
        if (button.image) {
            // A square picture, centred, as large as the button's shorter side.
            double side = std::min(f.width, f.height);
            draw_picture(cr, *button.image, (f.width - side) / 2, (f.height - side) / 2, side,
                         side);
        } else if (!button.symbol.empty()) {
            double side = std::min(f.width, f.height) * 0.5;
            cairo_save(cr);
            cairo_translate(cr, (f.width - side) / 2, (f.height - side) / 2);
            set_color(cr, title);
            draw_symbol(cr, button.symbol, side, side);
            cairo_restore(cr);
        }
        if (button.title.empty()) break;
        auto l = detail::text_layout(button.title, button.font, 0, 1);
        PangoRectangle logical;
        pango_layout_get_extents(l.layout, nullptr, &logical);
        double tw = static_cast<double>(logical.width) / PANGO_SCALE;
        double th = static_cast<double>(logical.height) / PANGO_SCALE;
        draw_layout(cr, l.layout, (f.width - tw) / 2, (f.height - th) / 2, &title);
        break;
    }
    case View::Kind::image: {
        const auto& image = static_cast<const ImageView&>(view);
        if (image.image) {
            draw_picture(cr, *image.image, 0, 0, f.width, f.height);
        } else if (system_symbol_exists(image.symbol)) {
            set_color(cr, image.tint.value_or(Color::bytes(0, 0, 0)));
            draw_symbol(cr, image.symbol, f.width, f.height);
        }
        break;
    }
    case View::Kind::text:
        draw_text_view(cr, static_cast<const TextView&>(view));
        break;
    case View::Kind::scroll: {
        const auto& scroll = static_cast<const ScrollView&>(view);
        if (scroll.draws_background) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
        }
        // The document's top edge shows at the top of the scroll view.
        if (scroll.document) {
            cairo_save(cr);
            const base::Rect& d = scroll.document->frame;
            if (auto* text = scroll.text_view()) {
                cairo_translate(cr, d.x, 0);
                draw_text_view(cr, *text);
            } else {
                draw_view(cr, *scroll.document,
                          scroll.document->flipped ? std::nullopt
                                                   : std::optional<double>(d.y + d.height));
            }
            cairo_restore(cr);
        }
        break;
    }
    case View::Kind::plain:
        break;
    }
    for (const auto& child : view.subviews())
        draw_view(cr, *child, view.flipped ? std::nullopt : std::optional<double>(f.height));
    cairo_reset_clip(cr);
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

// Draws into a fresh surface of the given size in points and gives its pixels.
template <class Draw> Image paint(double w, double h, double scale, Draw draw) {
    auto width = std::max(1, static_cast<int>(std::ceil(w * scale)));
    auto height = std::max(1, static_cast<int>(std::ceil(h * scale)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> bytes(data, data + static_cast<std::size_t>(stride) * height);
    cairo_surface_destroy(surface);
    return *Image::from_bgra(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             static_cast<std::uint32_t>(stride), std::move(bytes));
}

base::Result<> save_png(const Image& image, const std::filesystem::path& path) {
    std::vector<std::uint8_t> storage;
    cairo_surface_t* surface = surface_of(image, storage);
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return base::errf("Could not write {}: {}", path.string(), cairo_status_to_string(status));
    return {};
}

// A menu's rows, in points: the titles start after the check-mark column.
constexpr double MENU_MIN_WIDTH = 160;
constexpr double MENU_TITLE_X = 24;
constexpr double MENU_RIGHT = 20;
constexpr double MENU_ROW = 22;
constexpr double MENU_SEPARATOR = 11;
constexpr double MENU_PADDING = 5;

double menu_width(const Menu& menu) {
    double w = MENU_MIN_WIDTH;
    for (const auto& item : menu.items) {
        if (item->is_separator()) continue;
        auto l = detail::text_layout(item->title, Font::system(13), 0, 1);
        PangoRectangle logical;
        pango_layout_get_extents(l.layout, nullptr, &logical);
        w = std::max(w,
                     MENU_TITLE_X + static_cast<double>(logical.width) / PANGO_SCALE + MENU_RIGHT);
    }
    return std::ceil(w);
}

double menu_height(const Menu& menu) {
    double h = 2 * MENU_PADDING;
    for (const auto& item : menu.items)
        h += item->is_separator() ? MENU_SEPARATOR : MENU_ROW;
    return h;
}

} // namespace

bool system_symbol_exists(std::string_view name) {
    return std::find(std::begin(SYMBOLS), std::end(SYMBOLS), name) != std::end(SYMBOLS);
}

Image render(const Window& window, double scale) {
    return paint(window.frame.width, window.frame.height, scale, [&](cairo_t* cr) {
        if (window.opaque || window.background.alpha > 0) {
            set_color(cr, window.background);
            cairo_paint(cr);
        }
        if (window.content_view) draw_view(cr, *window.content_view, window.frame.height);
    });
}

Image render(const View& view, double scale) {
    return paint(view.frame.width, view.frame.height, scale, [&](cairo_t* cr) {
        cairo_translate(cr, -view.frame.x, -view.frame.y);
        draw_view(cr, view, std::nullopt);
    });
}

Image render(const Menu& menu, double scale) {
    double h = menu_height(menu);
    double width = menu_width(menu);
    return paint(width, h, scale, [&](cairo_t* cr) {
        rounded(cr, 0.5, 0.5, width - 1, h - 1, 6);
        cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        double y = MENU_PADDING;
        const Color text = Color::bytes(26, 26, 26);
        const Color disabled = Color::bytes(160, 160, 160);
        for (const auto& item : menu.items) {
            if (item->is_separator()) {
                cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
                cairo_rectangle(cr, 10, y + MENU_SEPARATOR / 2 - 0.5, width - 20, 1);
                cairo_fill(cr);
                y += MENU_SEPARATOR;
                continue;
            }
            const Color& colour = item->enabled ? text : disabled;
            if (item->state == 1) {
                cairo_save(cr);
                cairo_translate(cr, 6, y + 5);
                set_color(cr, colour);
                draw_symbol(cr, "checkmark", 12, 12);
                cairo_restore(cr);
            }
            auto l = detail::text_layout(item->title, Font::system(13), 0, 1);
            PangoRectangle logical;
            pango_layout_get_extents(l.layout, nullptr, &logical);
            double th = static_cast<double>(logical.height) / PANGO_SCALE;
            draw_layout(cr, l.layout, MENU_TITLE_X, y + (MENU_ROW - th) / 2, &colour);
            y += MENU_ROW;
        }
    });
}

base::Result<> write_png(const Window& window, const std::filesystem::path& path, double scale) {
    return save_png(render(window, scale), path);
}

base::Result<> write_png(const View& view, const std::filesystem::path& path, double scale) {
    return save_png(render(view, scale), path);
}

base::Result<> write_png(const Menu& menu, const std::filesystem::path& path, double scale) {
    return save_png(render(menu, scale), path);
}

} // namespace platform::appkit
