// The simulated Mac's pixels. A picture is copied out of the world under its lock; painting
// works on the copy alone, so it never holds the world and the world keeps no drawing state.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/status_item.h"
#include "platform/ids.h"
#include "platform/image.h"
#include "sim/mac.h"
#include "sim/scene.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::detail {

class World;

// The menu bar's height in points; its titles start this far from the main display's left
// edge, each as wide as its count of characters makes it.
inline constexpr double menu_bar_height = platform::appkit::STATUS_BAR_THICKNESS;
inline constexpr double menu_bar_inset = 10;
constexpr double menu_title_width(std::size_t chars) {
    return 16 + 8.0 * static_cast<double>(chars);
}
// A menu's rows are this tall unless their app says otherwise; an item's title starts this far
// in from the menu's left edge, and the menu leaves this much room after its widest title.
inline constexpr double menu_row_height = 22;
inline constexpr double menu_title_inset = 10;
inline constexpr double menu_title_end = 20;
// The window levels of the menu bar and of open menus: windows are stacked with them by level.
inline constexpr std::int64_t main_menu_level = 24;
inline constexpr std::int64_t pop_up_menu_level = platform::appkit::level::pop_up_menu;

// How one element looks.
enum class Look {
    plain, // its title, if any
    button,
    pop_up,
    checkbox,
    radio,
    field,
    search_field,
    text_area,
    text,
    row,
    link,
    heading,
    image,
    scroll_area,
    web_area,
    slider,
    menu,
    menu_item,
    menu_bar_item,
};

struct Item {
    Look look = Look::plain;
    std::string text;        // what it shows: its value or title
    std::string description; // picks the icon of images and of buttons without text
    std::string placeholder;
    base::Rect frame; // global points
    base::Rect clip;  // the part that may show: window, scroll areas
    bool on = false;  // checked or selected
    bool enabled = true;
    bool secure = false; // shown as bullets
    bool bold = false;
    double fraction = 0; // sliders: where the knob sits, 0 to 1
    base::Size content;  // scroll areas: the content's size
    base::Point scroll;  // scroll areas: the offset

    bool operator==(const Item&) const = default;
};

struct Sheet {
    platform::WindowNumber number = 0;
    std::string title;
    base::Rect bounds;
    std::int64_t layer = 0;
    double alpha = 1;
    bool desktop = false;
    double scale = 1;        // of the display the window is mostly on
    std::vector<Item> items; // parents before children
    // This program's own window as its AppKit drew it, painted in place of a window frame.
    std::optional<platform::Image> pixels;

    bool operator==(const Sheet& other) const;
};

struct Picture {
    std::vector<DisplaySpec> displays; // the first is main
    std::vector<Sheet> sheets;         // back to front
    std::vector<Item> menus;           // the frontmost app's menus in the menu bar, and open ones

    bool operator==(const Picture&) const = default;
};

// How far the paint of a window, an element or a menu may reach beyond its frame, in points:
// a window's shadow, a slider's knob, half a stroke, with room to spare.
inline constexpr double paint_margin = 16;

// Where the paint of something framed by `r` may show.
inline base::Rect reach(const base::Rect& r) {
    return {r.x - paint_margin, r.y - paint_margin, r.width + 2 * paint_margin,
            r.height + 2 * paint_margin};
}

// The title bar of a window framed by `bounds`.
base::Rect title_bar(const base::Rect& bounds);

// Whether the window's title is hidden: a toolbar that lies over it hides it, as unified
// toolbars do.
bool title_hidden(const Sheet& sheet);

// The world as it shows now (locked).
Picture take_picture(World& world);

// Pixels per point of the display that holds most of the rectangle; the main display's when
// it lies on none.
double scale_at(const Picture& picture, const base::Rect& rect);

// Paints the rectangle (global points) over width × height pixels: the whole desktop, or with
// `only` that window alone on a transparent ground. Text that was painted is added to `runs`
// when given. Like a window server, it keeps its last few frames and repaints only the part of
// one that changed since; those frames go when the process lets its spare memory go.
platform::Image render(const Picture& picture, const base::Rect& area, std::uint32_t width,
                       std::uint32_t height, std::optional<platform::WindowNumber> only,
                       std::vector<TextRun>* runs = nullptr);

// The width in points of one line of text as the desktop paints it in its plain font (menu
// items' titles).
double painted_width(std::string_view text);

// The text the desktop (or the one window) shows, as painted.
std::vector<TextRun> text_runs(const Picture& picture, std::optional<platform::WindowNumber> only);

} // namespace sim::detail
