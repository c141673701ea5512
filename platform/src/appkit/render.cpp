#include "platform/appkit/render.h"

#include "text_layout.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <numbers>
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

void draw_view(cairo_t* cr, const View& view, double parent_height) {
    if (view.hidden) return;
    const base::Rect& f = view.frame;
    cairo_save(cr);
    // Frames measure y up from the superview's bottom edge; Cairo measures down.
    cairo_translate(cr, f.x, parent_height - f.y - f.height);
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
        auto l = detail::text_layout(button.title, button.font, 0, 1);
        PangoRectangle logical;
        pango_layout_get_extents(l.layout, nullptr, &logical);
        double tw = static_cast<double>(logical.width) / PANGO_SCALE;
        double th = static_cast<double>(logical.height) / PANGO_SCALE;
        Color title = button.content_tint.value_or(Color::bytes(241, 243, 247));
        draw_layout(cr, l.layout, (f.width - tw) / 2, (f.height - th) / 2, &title);
        break;
    }
    case View::Kind::image: {
        const auto& image = static_cast<const ImageView&>(view);
        if (image.image) {
            draw_picture(cr, *image.image, 0, 0, f.width, f.height);
        } else if (image.symbol == "eye") {
            set_color(cr, image.tint.value_or(Color::bytes(0, 0, 0)));
            draw_eye(cr, f.width, f.height);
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
                draw_view(cr, *scroll.document, d.y + d.height);
            }
            cairo_restore(cr);
        }
        break;
    }
    case View::Kind::plain:
        break;
    }
    for (const auto& child : view.subviews())
        draw_view(cr, *child, f.height);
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

} // namespace

Image render(const Window& window, double scale) {
    auto width = std::max(1, static_cast<int>(std::ceil(window.frame.width * scale)));
    auto height = std::max(1, static_cast<int>(std::ceil(window.frame.height * scale)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    if (window.opaque || window.background.alpha > 0) {
        set_color(cr, window.background);
        cairo_paint(cr);
    }
    if (window.content_view) draw_view(cr, *window.content_view, window.frame.height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> bytes(data, data + static_cast<std::size_t>(stride) * height);
    cairo_surface_destroy(surface);
    return *Image::from_bgra(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             static_cast<std::uint32_t>(stride), std::move(bytes));
}

base::Result<> write_png(const Window& window, const std::filesystem::path& path, double scale) {
    Image image = render(window, scale);
    std::vector<std::uint8_t> storage;
    cairo_surface_t* surface = surface_of(image, storage);
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return base::errf("Could not write {}: {}", path.string(), cairo_status_to_string(status));
    return {};
}

} // namespace platform::appkit
