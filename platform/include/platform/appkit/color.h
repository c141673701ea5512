// Colours as AppKit takes them: sRGB components from 0 to 1.
#pragma once

namespace platform::appkit {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    // Byte values (0 to 255) divided by 255, opaque.
    static constexpr Color bytes(int r, int g, int b) {
        return {r / 255.0, g / 255.0, b / 255.0, 1};
    }
    static constexpr Color clear() { return {}; }
    bool operator==(const Color&) const = default;
};

} // namespace platform::appkit
