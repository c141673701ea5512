// What a pointer operation aims at, and the point it resolves to.
#pragma once

#include "base/geometry.h"
#include "engine/macos/target.h"
#include "engine/macos/windows.h"

#include <variant>

namespace engine::macos::pointer {

struct PointerTarget {
    struct Ui {
        UiTarget target;
    };
    // Global screen points.
    struct Point {
        double x = 0;
        double y = 0;
    };

    std::variant<Ui, Point> value;
};

// The point a pointer operation aims at and the window it lies in.
struct PointerPoint {
    windows::Window window;
    base::Point point;
};

} // namespace engine::macos::pointer
