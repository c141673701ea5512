// A picture for image views and text attachments (NSImage): decoded pixels, or a named system
// symbol.
#pragma once

#include "platform/image.h"

#include <optional>
#include <span>
#include <string_view>

namespace platform::appkit {

// Decodes PNG or JPEG bytes, the format told by the content. None when the bytes are neither,
// do not decode, or give an empty picture.
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes);

} // namespace platform::appkit
