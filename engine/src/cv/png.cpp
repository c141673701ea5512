/*
 * Turns PNG bytes into a three-byte-per-pixel bitmap and such pixels back into PNG bytes, leaving
 * the codec work to the platform's drawing backend. Failed checks on either path yield an empty
 * optional.
 */
#include "engine/cv/png.h"

#include "base/picture_header.h"
#include "platform/backend.h"
#include "platform/drawing.h"

namespace engine::cv {

namespace {

// Decoded pictures larger than this are refused.
constexpr std::uint64_t MEMORY_LIMIT = 536'870'912;

} // namespace

std::optional<macos::icons::Bitmap> png_decode(std::span<const std::uint8_t> bytes) {
    if (base::picture::format_of(bytes) != base::picture::Format::png) return std::nullopt;
    // The size is read from the header before anything is decoded, so an oversized picture costs
    // no pixel memory. At four bytes a pixel, 16384 by 8192 lands exactly on the limit and still
    // passes.
    auto size = base::picture::declared_size(bytes);
    // The system's decoder holds four bytes a pixel.
    if (!size || std::uint64_t{size->width} * size->height * 4 > MEMORY_LIMIT) return std::nullopt;
    auto image = platform::backend().drawing().decode(bytes);
    if (!image) return std::nullopt;
    // Premultiplied: a pixel that is not opaque comes out as drawn over black.
    macos::icons::Bitmap out{{}, image->width(), image->height()};
    out.data.reserve(std::size_t{image->width()} * image->height() * 3);
    for (std::uint32_t y = 0; y < image->height(); ++y) {
        auto row = image->row(y);
        // Takes the first three bytes of each group of four in the order the row has them, and
        // drops the fourth.
        for (std::size_t x = 0; x < row.size(); x += 4)
            out.data.insert(out.data.end(), {row[x], row[x + 1], row[x + 2]});
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> png_encode(std::span<const std::uint8_t> bgr,
                                                    std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    if (bgr.size() != std::uint64_t{width} * 3 * height) return std::nullopt;
    // The swap of first and third bytes is done on a copy, because the input is a read-only view
    // and the encoder is told the layout is RGB.
    std::vector<std::uint8_t> rgb(bgr.begin(), bgr.end());
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    return platform::backend().drawing().encode_png(
        platform::Pixels{width, height, platform::Pixels::Layout::rgb, rgb});
}

} // namespace engine::cv
