// Screenshots as agents receive them: a captured image scaled down to a longest side, with a
// frame and an ID label drawn over each element and pixel icon the session issued, encoded as
// a baseline JPEG.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "platform/image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine::macos::capture {

struct Screenshot {
    std::vector<std::uint8_t> jpeg;
    // The rectangle in screen points that the image shows.
    base::Rect bounds;
    // Pixel size of the JPEG.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A frame to draw and its label: "12.5" for an element, "12.v3" for a pixel icon.
struct Annotation {
    // Screen points.
    base::Rect rect;
    std::string label;

    bool operator==(const Annotation&) const = default;
};

inline constexpr std::uint32_t MAX_SIDE_LIMIT = 2560;
inline constexpr std::uint8_t MAX_QUALITY = 100;
// Annotations drawn at most, the first by byte order of their labels.
inline constexpr std::size_t MAX_ANNOTATIONS = 160;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb FRAME_COLOUR{255, 45, 105};
inline constexpr Rgb LABEL_BOX_COLOUR{25, 22, 32};
inline constexpr Rgb GLYPH_COLOUR{255, 239, 98};

// The label font: "0" to "9", "." and "v", 3 × 5 cells each, bits 14 down to 0 row by row
// from the top-left cell. Each cell is drawn as 2 × 2 pixels on an 8-pixel pitch.
inline constexpr std::array<std::uint16_t, 12> LABEL_GLYPHS = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7292, 0x7BEF, 0x7BCF, 0x0002, 0x0B6A,
};
inline constexpr std::uint32_t LABEL_HEIGHT = 14;

// Scales the image of `rect` (screen points) so that neither side exceeds `max_side`, draws
// the annotations that fall inside it, later ones over earlier ones, and encodes it at
// `quality` (1 to 100; 0 counts as 1, more as 100).
base::Result<Screenshot> encode_annotated(const platform::Image& image, const base::Rect& rect,
                                          std::uint32_t max_side, std::uint8_t quality,
                                          const std::vector<Annotation>& items);

} // namespace engine::macos::capture
