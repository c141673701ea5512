// What a pointer operation aims at, the point it resolves to, and the clicks it makes.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "engine/macos/target.h"
#include "engine/macos/windows.h"

#include <cstdint>
#include <string_view>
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

// The buttons an agent clicks with.
enum class Button { left, right };

// "left" or "right", exactly; anything else: "button must be left or right".
base::Result<Button> parse_button(std::string_view name);

// A single or a double click with one button.
struct Clicks {
    Button button = Button::left;
    // 1 or 2.
    std::uint32_t count = 1;

    // The one reading of a click's `button` and `count` arguments: the button as
    // `parse_button` reads it, then a count of 1 or 2, else "count must be 1 or 2".
    static base::Result<Clicks> parse(std::string_view button, std::uint32_t count);

    bool operator==(const Clicks&) const = default;
};

} // namespace engine::macos::pointer
