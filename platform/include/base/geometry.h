// Points, sizes and rectangles in global screen points (origin top-left of the main display).
#pragma once

#include <optional>

namespace base {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double left() const { return x; }
    double top() const { return y; }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    Point center() const { return {x + width / 2, y + height / 2}; }
    bool empty() const { return !(width > 0 && height > 0); }
    // Half-open: the left and top edges are inside, the right and bottom edges outside.
    bool contains(Point p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    bool operator==(const Rect&) const = default;
};

// The overlap of two rectangles, or nothing when they do not overlap with a positive area.
std::optional<Rect> intersection(const Rect& a, const Rect& b);

// The smallest rectangle around both.
Rect bounding_box(const Rect& a, const Rect& b);

// Every edge (left, top, right, bottom) within `tolerance` points; any NaN fails.
bool same_bounds(const Rect& a, const Rect& b, double tolerance = 2.0);

} // namespace base
