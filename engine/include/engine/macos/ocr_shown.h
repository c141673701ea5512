// Windows' own readings laid over a picture of the screen. The recogniser settles each word by
// the words around it, so a window's words read as the window's own read reads them only when
// read with the window's other words: a picture that shows windows takes their lines from
// their own readings, where it shows them pixel for pixel, and is read itself only for what else
// it shows.
#pragma once

#include "base/geometry.h"
#include "engine/macos/ocr.h"
#include "platform/image.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace engine::macos::ocr {

// A window's own pixels, the window whole or a band of it, and what they show in screen points.
struct OwnPixels {
    platform::Image image;
    base::Rect bounds;
};

// A picture left to be read, and the rectangle it shows in screen points.
struct LeftToRead {
    platform::Image picture;
    base::Rect rect;
};

// What a picture shows of windows' own readings.
struct Shown {
    // Their lines that it shows whole, pixel for pixel, as their readings have them.
    std::vector<Line> lines;
    // What is left to be read: for each reading, the parts of its lines that the picture shows
    // only part of, on its window's paper; and the picture with everything it shows of the
    // readings painted over with the ground around them, unless it shows nothing else.
    std::vector<LeftToRead> rest;
};

// Whether a window's own pixels draw nothing at all: what lies behind shows through all of them.
bool clear(const platform::Image& image);

// Where a picture shows windows' own pixels, told from the pixels alone: what is known of what
// it shows of them before they are read, so that they need not be held while they are.
class Placement;

// Where the picture of `rect` (screen points) shows the windows' pixels, the front window's
// first. Pixels that do not fall on the picture's own, at its density, are not shown.
std::shared_ptr<const Placement> placement(const platform::Image& picture, const base::Rect& rect,
                                           std::span<const OwnPixels> windows);

// The lines read in a window's pixels; none where they could not be read.
using WindowLines = std::optional<std::vector<Line>>;

// What the picture placed shows of the lines read in the windows' pixels, in the windows' order;
// what it shows of a window whose pixels could not be read is read with the rest.
Shown shown(const platform::Image& picture, const base::Rect& rect, const Placement& placed,
            std::span<const WindowLines> lines);

} // namespace engine::macos::ocr
