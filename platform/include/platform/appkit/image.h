// A picture for image views and text attachments (NSImage): decoded pixels, or a named system
// symbol.
#pragma once

#include "base/geometry.h"
#include "platform/image.h"

#include <optional>
#include <span>
#include <string_view>

namespace platform::appkit {

// Decodes PNG or JPEG bytes, the format told by the content. None when the bytes are neither,
// do not decode, or give an empty picture.
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes);

// An image object: decoded pixels and the size in points it is drawn at.
struct Picture {
    Image pixels;
    base::Size size;

    // initWithData: PNG or JPEG bytes, one point per pixel until resized. None when the
    // bytes do not decode.
    static std::optional<Picture> from_data(std::span<const std::uint8_t> bytes);
};

} // namespace platform::appkit
