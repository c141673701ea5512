/*
 * Converts rectangles to and from dictionaries with the keys X, Y, Width and Height, so that what
 * one function writes the other can read.
 */
#include "platform/window_server.h"

namespace platform {

std::optional<base::Rect> rect_from_dictionary(const Value& bounds) {
    auto number = [&](std::string_view key) -> std::optional<double> {
        // A missing key, a value that is not a number and bounds that are no dictionary all end as
        // an empty result; integers are accepted as well as reals.
        const Value* v = bounds.find(key);
        return v ? v->as_double() : std::nullopt;
    };
    auto x = number("X"), y = number("Y"), w = number("Width"), h = number("Height");
    if (!x || !y || !w || !h) return std::nullopt;
    return base::Rect{*x, *y, *w, *h};
}

Value rect_dictionary(const base::Rect& r) {
    return Value::dictionary({{"X", Value::real(r.x)},
                              {"Y", Value::real(r.y)},
                              {"Width", Value::real(r.width)},
                              {"Height", Value::real(r.height)}});
}

} // namespace platform
