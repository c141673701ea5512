#include "app/pill_art.h"

#include "base/library.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace app::pill_art {

namespace {

// Cairo is opened by the first pixmap rather than linked, so that a program that draws no art
// starts without it and the libraries it brings. Without it nothing can be drawn: the process
// ends with the reason.
#define PILL_ART_CAIRO_FUNCTIONS(F)                                                                \
    F(cairo_close_path)                                                                            \
    F(cairo_create)                                                                                \
    F(cairo_curve_to)                                                                              \
    F(cairo_destroy)                                                                               \
    F(cairo_fill)                                                                                  \
    F(cairo_get_current_point)                                                                     \
    F(cairo_image_surface_create)                                                                  \
    F(cairo_image_surface_get_data)                                                                \
    F(cairo_image_surface_get_stride)                                                              \
    F(cairo_line_to)                                                                               \
    F(cairo_move_to)                                                                               \
    F(cairo_new_path)                                                                              \
    F(cairo_set_antialias)                                                                         \
    F(cairo_set_fill_rule)                                                                         \
    F(cairo_set_line_cap)                                                                          \
    F(cairo_set_line_join)                                                                         \
    F(cairo_set_line_width)                                                                        \
    F(cairo_set_miter_limit)                                                                       \
    F(cairo_set_operator)                                                                          \
    F(cairo_set_source_rgba)                                                                       \
    F(cairo_status)                                                                                \
    F(cairo_status_to_string)                                                                      \
    F(cairo_stroke)                                                                                \
    F(cairo_surface_destroy)                                                                       \
    F(cairo_surface_flush)                                                                         \
    F(cairo_surface_write_to_png_stream)

struct Cairo {
    PILL_ART_CAIRO_FUNCTIONS(BASE_LIBRARY_FUNCTION)
};

base::Result<Cairo> open_cairo() {
    auto library = TRY(base::Library::open("the drawing library Cairo", PAVONIX_CAIRO_LIBRARY));
    Cairo table;
    PILL_ART_CAIRO_FUNCTIONS(BASE_LIBRARY_BIND)
    return table;
}

const Cairo& cairo() {
    static const Cairo opened = base::Library::required(open_cairo());
    return opened;
}

} // namespace

Path& Path::move_to(Point p) {
    verbs_.push_back(Verb::move);
    points_.push_back(p);
    return *this;
}

Path& Path::line_to(Point p) {
    verbs_.push_back(Verb::line);
    points_.push_back(p);
    return *this;
}

Path& Path::quad_to(Point control, Point p) {
    verbs_.push_back(Verb::quad);
    points_.insert(points_.end(), {control, p});
    return *this;
}

Path& Path::cubic_to(Point c1, Point c2, Point p) {
    verbs_.push_back(Verb::cubic);
    points_.insert(points_.end(), {c1, c2, p});
    return *this;
}

Path& Path::close() {
    verbs_.push_back(Verb::close);
    return *this;
}

std::optional<Path> Path::finish() && {
    if (points_.empty()) return std::nullopt;
    float left = std::numeric_limits<float>::infinity();
    float top = left;
    float right = -left;
    float bottom = -left;
    for (Point p : points_) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    return std::move(*this);
}

struct Pixmap::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    ~Impl() {
        if (cr) cairo().cairo_destroy(cr);
        if (surface) cairo().cairo_surface_destroy(surface);
    }

    void trace(const Path& path, float scale) {
        cairo().cairo_new_path(cr);
        const auto& pts = path.points();
        std::size_t i = 0;
        auto at = [&](std::size_t k) { return std::pair{pts[k].x * scale, pts[k].y * scale}; };
        for (Path::Verb verb : path.verbs()) {
            switch (verb) {
            case Path::Verb::move: {
                auto [x, y] = at(i++);
                cairo().cairo_move_to(cr, x, y);
                break;
            }
            case Path::Verb::line: {
                auto [x, y] = at(i++);
                cairo().cairo_line_to(cr, x, y);
                break;
            }
            case Path::Verb::quad: {
                // Raised to a cubic: the same curve.
                double x0 = 0;
                double y0 = 0;
                cairo().cairo_get_current_point(cr, &x0, &y0);
                auto [cx, cy] = at(i);
                auto [x, y] = at(i + 1);
                i += 2;
                cairo().cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0),
                                       x + 2.0 / 3 * (cx - x), y + 2.0 / 3 * (cy - y), x, y);
                break;
            }
            case Path::Verb::cubic: {
                auto [x1, y1] = at(i);
                auto [x2, y2] = at(i + 1);
                auto [x, y] = at(i + 2);
                i += 3;
                cairo().cairo_curve_to(cr, x1, y1, x2, y2, x, y);
                break;
            }
            case Path::Verb::close:
                cairo().cairo_close_path(cr);
                break;
            }
        }
    }

    void source(Rgba c) {
        cairo().cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0,
                                      c.alpha / 255.0);
    }
};

Pixmap::Pixmap(std::uint32_t width, std::uint32_t height) : impl_(std::make_unique<Impl>()) {
    impl_->width = std::max<std::uint32_t>(width, 1);
    impl_->height = std::max<std::uint32_t>(height, 1);
    impl_->surface = cairo().cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(impl_->width), static_cast<int>(impl_->height));
    impl_->cr = cairo().cairo_create(impl_->surface);
    if (cairo().cairo_status(impl_->cr) != CAIRO_STATUS_SUCCESS) {
        // As any failed allocation.
        std::fputs("Pavonix: out of memory for a pixmap\n", stderr);
        std::abort();
    }
    cairo().cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_GOOD);
    cairo().cairo_set_operator(impl_->cr, CAIRO_OPERATOR_OVER);
    cairo().cairo_set_miter_limit(impl_->cr, 4);
    cairo().cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}

Pixmap::~Pixmap() = default;
Pixmap::Pixmap(Pixmap&&) noexcept = default;
Pixmap& Pixmap::operator=(Pixmap&&) noexcept = default;

std::uint32_t Pixmap::width() const {
    return impl_->width;
}

std::uint32_t Pixmap::height() const {
    return impl_->height;
}

void Pixmap::fill(const Path& path, Rgba color, float scale) {
    impl_->trace(path, scale);
    impl_->source(color);
    cairo().cairo_fill(impl_->cr);
}

void Pixmap::stroke(const Path& path, Rgba color, const Stroke& stroke, float scale) {
    cairo_t* cr = impl_->cr;
    impl_->trace(path, scale);
    impl_->source(color);
    cairo().cairo_set_line_width(cr, stroke.width * scale);
    cairo().cairo_set_line_cap(cr, stroke.cap == Stroke::Cap::round ? CAIRO_LINE_CAP_ROUND
                                                                    : CAIRO_LINE_CAP_BUTT);
    cairo().cairo_set_line_join(cr, stroke.join == Stroke::Join::round ? CAIRO_LINE_JOIN_ROUND
                                                                       : CAIRO_LINE_JOIN_MITER);
    cairo().cairo_stroke(cr);
}

Rgba Pixmap::pixel(std::uint32_t x, std::uint32_t y) const {
    if (x >= impl_->width || y >= impl_->height) return {0, 0, 0, 0};
    cairo().cairo_surface_flush(impl_->surface);
    const unsigned char* data = cairo().cairo_image_surface_get_data(impl_->surface);
    int stride = cairo().cairo_image_surface_get_stride(impl_->surface);
    std::uint32_t v = 0;
    std::copy_n(data + y * stride + x * 4, 4, reinterpret_cast<unsigned char*>(&v));
    auto a = static_cast<std::uint8_t>(v >> 24);
    if (a == 0) return {0, 0, 0, 0};
    auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {straight((v >> 16) & 0xff), straight((v >> 8) & 0xff), straight(v & 0xff), a};
}

base::Result<std::vector<std::uint8_t>> Pixmap::png() const {
    cairo().cairo_surface_flush(impl_->surface);
    std::vector<std::uint8_t> out;
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_status_t status = cairo().cairo_surface_write_to_png_stream(impl_->surface, write, &out);
    if (status != CAIRO_STATUS_SUCCESS) return base::err(cairo().cairo_status_to_string(status));
    return out;
}

std::optional<Path> rrect(float left, float top, float right, float bottom, float radius) {
    float r = radius;
    float k = 0.5523f * r;
    Path p;
    p.move_to({left + r, top})
        .line_to({right - r, top})
        .cubic_to({right - r + k, top}, {right, top + r - k}, {right, top + r})
        .line_to({right, bottom - r})
        .cubic_to({right, bottom - r + k}, {right - r + k, bottom}, {right - r, bottom})
        .line_to({left + r, bottom})
        .cubic_to({left + r - k, bottom}, {left, bottom - r + k}, {left, bottom - r})
        .line_to({left, top + r})
        .cubic_to({left, top + r - k}, {left + r - k, top}, {left + r, top})
        .close();
    return std::move(p).finish();
}

std::optional<Path> circle(float cx, float cy, float radius) {
    float r = radius;
    float k = 0.5523f * r;
    Path p;
    p.move_to({cx + r, cy})
        .cubic_to({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r})
        .cubic_to({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy})
        .cubic_to({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r})
        .cubic_to({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy})
        .close();
    return std::move(p).finish();
}

Rgba color_of(std::uint32_t low_red) {
    return {static_cast<std::uint8_t>(low_red & 0xff), static_cast<std::uint8_t>(low_red >> 8),
            static_cast<std::uint8_t>(low_red >> 16), 255};
}

void draw_eye_with_iris(Pixmap& pixmap, std::uint32_t iris, float x, float y, float size) {
    constexpr Rgba DARK{15, 27, 42};
    float s = size / 64;
    // A point of the 64-unit design grid, in pixels.
    auto g = [&](float gx, float gy) { return Point{x + gx * s, y + gy * s}; };

    if (auto square = rrect(x, y, x + size, y + size, 14 * s)) pixmap.fill(*square, DARK);

    Path white;
    white.move_to(g(6, 32)).quad_to(g(32, 4), g(58, 32)).quad_to(g(32, 60), g(6, 32)).close();
    if (auto p = std::move(white).finish()) pixmap.fill(*p, {238, 242, 247});

    Point centre = g(32, 32);
    if (auto p = circle(centre.x, centre.y, std::max(10.5f * s, 0.1f)))
        pixmap.fill(*p, color_of(iris));
    if (auto p = circle(centre.x, centre.y, std::max(4.6f * s, 0.1f))) pixmap.fill(*p, DARK);

    Path arrow;
    arrow.move_to(g(34.5f, 31.5f))
        .line_to(g(34.5f, 52.5f))
        .line_to(g(40.1f, 47.7f))
        .line_to(g(43.9f, 56.1f))
        .line_to(g(47.7f, 54.4f))
        .line_to(g(44, 46.3f))
        .line_to(g(50.9f, 46.3f))
        .close();
    if (auto p = std::move(arrow).finish()) {
        pixmap.stroke(*p, DARK, {2.6f * s, Stroke::Cap::round, Stroke::Join::round});
        pixmap.fill(*p, {242, 173, 58});
    }
}

} // namespace app::pill_art
