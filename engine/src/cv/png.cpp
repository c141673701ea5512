#include "engine/cv/png.h"

#include <csetjmp>
#include <png.h>

namespace engine::cv {

namespace {

// Decoded pictures larger than this are refused.
constexpr std::uint64_t MEMORY_LIMIT = 536'870'912;

struct Writer {
    std::vector<std::uint8_t> bytes;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Writer*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + length);
}

void flush_nothing(png_structp) {}

// libpng reports errors by jumping back to the setjmp of this frame, which holds nothing that
// needs a destructor.
bool encode_rows(png_structp png, png_infop info, Writer* out, std::uint32_t width,
                 std::uint32_t height, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, write_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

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
    const std::uint64_t row = static_cast<std::uint64_t>(width) * 3;
    if (bgr.size() != row * height) return std::nullopt;
    std::vector<std::uint8_t> rgb(bgr.begin(), bgr.end());
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = rgb.data() + y * row;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    Writer out;
    const bool ok = info && encode_rows(png, info, &out, width, height, rows.data());
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) return std::nullopt;
    return std::move(out.bytes);
}

} // namespace engine::cv
