/*
 * Combines and compares rectangles by their edges; a resulting rectangle is rebuilt as left, top,
 * width and height, the last two by subtraction.
 */
#include "base/geometry.h"

#include <algorithm>
#include <cmath>

namespace base {

Rect bounding_box(const Rect& a, const Rect& b) {
    const double left = std::min(a.left(), b.left()), top = std::min(a.top(), b.top());
    const double right = std::max(a.right(), b.right()), bottom = std::max(a.bottom(), b.bottom());
    return {left, top, right - left, bottom - top};
}

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    double left = std::max(a.left(), b.left());
    double top = std::max(a.top(), b.top());
    double right = std::min(a.right(), b.right());
    double bottom = std::min(a.bottom(), b.bottom());
    // Rectangles that only share an edge do not intersect: a right edge of 10 against a left edge
    // of 10 gives no result. The negated form also turns down a computed edge that is NaN, since
    // comparing with it is false.
    if (!(right > left && bottom > top)) return std::nullopt;
    return Rect{left, top, right - left, bottom - top};
}

bool same_bounds(const Rect& a, const Rect& b, double tolerance) {
    // Written as "<=" so that a NaN on either side fails every comparison.
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance &&
           std::abs(a.right() - b.right()) <= tolerance &&
           std::abs(a.bottom() - b.bottom()) <= tolerance;
}

} // namespace base
