// The program's own artwork: outlines filled and stroked with Cairo.
#include "drawing/drawing.h"

#include <algorithm>
#include <cairo.h>

namespace sim::detail {

namespace {

using platform::Shape;

void trace(cairo_t* cr, const Shape& shape) {
    cairo_new_path(cr);
    std::size_t i = 0;
    for (Shape::Verb verb : shape.verbs) {
        const auto& p = shape.points;
        switch (verb) {
        case Shape::Verb::move:
            cairo_move_to(cr, p[i].x, p[i].y);
            ++i;
            break;
        case Shape::Verb::line:
            cairo_line_to(cr, p[i].x, p[i].y);
            ++i;
            break;
        case Shape::Verb::quad: {
            // Raised to a cubic: the same curve.
            double x0 = 0, y0 = 0;
            cairo_get_current_point(cr, &x0, &y0);
            const base::Point c = p[i], end = p[i + 1];
            i += 2;
            cairo_curve_to(cr, x0 + 2.0 / 3 * (c.x - x0), y0 + 2.0 / 3 * (c.y - y0),
                           end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y), end.x,
                           end.y);
            break;
        }
        case Shape::Verb::cubic:
            cairo_curve_to(cr, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
            i += 3;
            break;
        case Shape::Verb::close:
            cairo_close_path(cr);
            break;
        }
    }
}

// Points a verb takes.
std::size_t points_of(Shape::Verb verb) {
    switch (verb) {
    case Shape::Verb::move:
    case Shape::Verb::line:
        return 1;
    case Shape::Verb::quad:
        return 2;
    case Shape::Verb::cubic:
        return 3;
    case Shape::Verb::close:
        return 0;
    }
    return 0;
}

} // namespace

platform::Image SimDrawing::shapes(std::uint32_t width, std::uint32_t height,
                                   std::span<const Shape> shapes) {
    const int w = static_cast<int>(std::max<std::uint32_t>(width, 1));
    const int h = static_cast<int>(std::max<std::uint32_t>(height, 1));
    // Drawn straight into the image's own bytes, transparent to begin with.
    const int stride = std::max(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w), 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * h, 0);
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(bytes.data(), CAIRO_FORMAT_ARGB32, w, h, stride);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_miter_limit(cr, 4);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (const Shape& shape : shapes) {
        std::size_t needed = 0;
        for (Shape::Verb verb : shape.verbs)
            needed += points_of(verb);
        // A shape whose points do not match its verbs is left out.
        if (needed != shape.points.size()) continue;
        trace(cr, shape);
        const platform::appkit::Color& c = shape.color;
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        if (!shape.stroke) {
            cairo_fill(cr);
            continue;
        }
        cairo_set_line_width(cr, shape.stroke->width);
        cairo_set_line_cap(cr,
                           shape.stroke->round_caps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, shape.stroke->round_joins ? CAIRO_LINE_JOIN_ROUND
                                                          : CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return *platform::Image::from_bgra(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                       static_cast<std::uint32_t>(stride), std::move(bytes));
}

} // namespace sim::detail
