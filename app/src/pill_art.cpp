#include "app/pill_art.h"

#include "platform/backend.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace app::pill_art {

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

Pixmap::Pixmap(std::uint32_t width, std::uint32_t height)
    : width_(std::max<std::uint32_t>(width, 1)), height_(std::max<std::uint32_t>(height, 1)) {}

void Pixmap::add(const Path& path, Rgba color, std::optional<platform::Shape::Stroke> stroke,
                 float scale) {
    platform::Shape shape{path.verbs(), {}, {}, stroke};
    shape.points.reserve(path.points().size());
    // Scaled in single precision, as the path is given.
    for (Point p : path.points())
        shape.points.push_back({p.x * scale, p.y * scale});
    shape.color = {color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
    shapes_.push_back(std::move(shape));
    painted_.reset();
}

void Pixmap::fill(const Path& path, Rgba color, float scale) {
    add(path, color, std::nullopt, scale);
}

void Pixmap::stroke(const Path& path, Rgba color, const Stroke& stroke, float scale) {
    add(path, color,
        platform::Shape::Stroke{stroke.width * scale, stroke.cap == Stroke::Cap::round,
                                stroke.join == Stroke::Join::round},
        scale);
}

const platform::Image& Pixmap::painted() const {
    if (!painted_) painted_ = platform::backend().drawing().shapes(width_, height_, shapes_);
    return *painted_;
}

Rgba Pixmap::pixel(std::uint32_t x, std::uint32_t y) const {
    if (x >= width_ || y >= height_) return {0, 0, 0, 0};
    // Blue, green, red and alpha in memory, premultiplied.
    const std::uint8_t* p = painted().row(y).data() + std::size_t{x} * 4;
    const std::uint8_t a = p[3];
    if (a == 0) return {0, 0, 0, 0};
    auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {straight(p[2]), straight(p[1]), straight(p[0]), a};
}

base::Result<std::vector<std::uint8_t>> Pixmap::png() const {
    auto png = platform::backend().drawing().encode_png(painted());
    if (!png) return base::err("The picture does not encode as PNG");
    return std::move(*png);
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
