// The eye logo drawn at run time: a dark rounded square with a white almond eye, a coloured
// iris, a dark pupil and an orange pointer arrow. It is the app icon, the menu-bar images,
// the window's logo and the middle of every pill frame. Safe on any thread: it touches only
// the pixmap it is given.
#pragma once

#include "base/result.h"
#include "platform/drawing.h"
#include "platform/image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace app::pill_art {

struct Point {
    float x = 0;
    float y = 0;
};

// A closed or open outline of lines and curves, in the coordinates it is drawn in.
class Path {
  public:
    using Verb = platform::Shape::Verb;

    Path& move_to(Point p);
    Path& line_to(Point p);
    Path& quad_to(Point control, Point p);
    Path& cubic_to(Point c1, Point c2, Point p);
    Path& close();
    // The path, or none when the rasteriser would refuse it: a coordinate that is not finite,
    // or bounds without width or height.
    std::optional<Path> finish() &&;

    const std::vector<Verb>& verbs() const { return verbs_; }
    const std::vector<Point>& points() const { return points_; }

  private:
    std::vector<Verb> verbs_;
    std::vector<Point> points_;
};

// Red, green, blue and alpha, 0 to 255.
struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

struct Stroke {
    enum class Cap { butt, round };
    enum class Join { miter, round };
    float width = 1;
    Cap cap = Cap::butt;
    Join join = Join::miter;
};

// Width × height pixels, starting fully transparent, and what is drawn on them, which the
// system's drawing paints (platform/drawing.h). Every drawing call is anti-aliased with
// source-over blending, strokes keep a miter limit of 4, and `scale` multiplies the path's
// coordinates and the stroke width.
class Pixmap {
  public:
    // Both sides at least 1.
    Pixmap(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    void fill(const Path& path, Rgba color, float scale = 1);
    void stroke(const Path& path, Rgba color, const Stroke& stroke, float scale = 1);

    // The pixel with straight (not premultiplied) alpha.
    Rgba pixel(std::uint32_t x, std::uint32_t y) const;
    // An 8-bit PNG file with straight alpha: RGBA, or RGB where every pixel is opaque.
    base::Result<std::vector<std::uint8_t>> png() const;

  private:
    void add(const Path& path, Rgba color, std::optional<platform::Shape::Stroke> stroke,
             float scale);
    const platform::Image& painted() const;

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<platform::Shape> shapes_;
    // The shapes painted, until the next is added.
    mutable std::optional<platform::Image> painted_;
};

// A closed rectangle from (left, top) to (right, bottom) with circular corners.
std::optional<Path> rrect(float left, float top, float right, float bottom, float radius);

// A circle as four cubic curves.
std::optional<Path> circle(float cx, float cy, float radius);

// The colour of a 24-bit number whose lowest byte is red, the next green, the highest blue.
Rgba color_of(std::uint32_t low_red);

// The logo in the square (x, y, size, size) of the pixmap, in pixels. A part whose path is
// refused is left out.
void draw_eye_with_iris(Pixmap& pixmap, std::uint32_t iris, float x, float y, float size);

// The app's own iris colour.
inline constexpr std::uint32_t IRIS = 0xAEB83F;

} // namespace app::pill_art
