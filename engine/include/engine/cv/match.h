// Where a small colour template best matches inside a colour image.
#pragma once

#include <cstdint>
#include <span>

namespace engine::cv {

// The highest normalised cross-correlation (Pearson, each channel centred on its own mean) of
// the template over every placement inside the image, from -1.0 to 1.0. Both are three bytes
// per pixel, row by row. -1.0 when the template does not fit or a buffer is not exactly its
// size; 1.0 for a template without contrast.
double match_max(std::span<const std::uint8_t> image, std::uint64_t width, std::uint64_t height,
                 std::span<const std::uint8_t> templ, std::uint64_t templ_width,
                 std::uint64_t templ_height);

} // namespace engine::cv
