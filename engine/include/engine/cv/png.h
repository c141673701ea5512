// PNG coding of icon pictures: blue, green, red in memory, red, green, blue on disk. Read and
// written by the system's picture coder (platform/drawing.h).
#pragma once

#include "engine/macos/icon.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace engine::cv {

// The picture as blue, green, red bytes, pixels that are not opaque drawn over black; none for
// data that is not a PNG, does not decode, or would take more than 512 MiB.
std::optional<macos::icons::Bitmap> png_decode(std::span<const std::uint8_t> bytes);

// A truecolour 8-bit PNG of width × height pixels given as blue, green, red bytes, with no
// ancillary chunks; none for a zero side, a buffer of another size or an encoder failure.
std::optional<std::vector<std::uint8_t>> png_encode(std::span<const std::uint8_t> bgr,
                                                    std::uint32_t width, std::uint32_t height);

} // namespace engine::cv
