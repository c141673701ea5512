#include "engine/cv/png.h"

#include "platform/backend.h"
#include "platform/drawing.h"

#include <png.h>

namespace engine::cv {

namespace {

// Decoded pictures larger than this are refused.
constexpr std::uint64_t MEMORY_LIMIT = 536'870'912;

} // namespace

std::optional<macos::icons::Bitmap> png_decode(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_BGR;
    const std::uint64_t size = static_cast<std::uint64_t>(image.width) * image.height * 3;
    if (size == 0 || size > MEMORY_LIMIT) {
        png_image_free(&image);
        return std::nullopt;
    }
    macos::icons::Bitmap out{std::vector<std::uint8_t>(size), image.width, image.height};
    if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> png_encode(std::span<const std::uint8_t> bgr,
                                                    std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    if (bgr.size() != std::uint64_t{width} * 3 * height) return std::nullopt;
    std::vector<std::uint8_t> rgb(bgr.begin(), bgr.end());
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    return platform::backend().drawing().encode_png(
        platform::Pixels{width, height, platform::Pixels::Layout::rgb, rgb});
}

} // namespace engine::cv
