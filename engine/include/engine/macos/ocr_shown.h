// Windows' own readings laid over a picture of the screen. The recogniser settles each word by
// the words around it, so a window's words read as the window's own read reads them only when
// read with the window's other words: a picture that shows windows takes their lines from
// their own readings, where it shows them pixel for pixel, and is read itself only for what else
// it shows.
#pragma once

#include "base/geometry.h"
#include "engine/macos/ocr.h"
#include "platform/image.h"

#include <optional>
#include <vector>

namespace engine::macos::ocr {

// A window's own pixels, the window whole or a band of it, and the lines read in them.
struct OwnReading {
    platform::Image image;
    // What the image shows, in screen points.
    base::Rect bounds;
    std::vector<Line> lines;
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

// What the picture of `rect` (screen points) shows of the readings, the front window's first.
// A reading whose pixels do not fall on the picture's own, at its density, is not shown.
Shown shown(const platform::Image& picture, const base::Rect& rect,
            const std::vector<OwnReading>& readings);

} // namespace engine::macos::ocr
