#include "platform/appkit/image.h"

#include <cairo.h>
#include <cstring>
#include <turbojpeg.h>
#include <vector>

namespace platform::appkit {

namespace {

std::optional<Image> from_surface(cairo_surface_t* surface) {
    std::optional<Image> image;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        int width = cairo_image_surface_get_width(surface);
        int height = cairo_image_surface_get_height(surface);
        int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        if (width > 0 && height > 0 && data)
            image = Image::from_bgra(static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height),
                                     static_cast<std::uint32_t>(stride),
                                     std::vector<std::uint8_t>(data, data + stride * height));
    }
    cairo_surface_destroy(surface);
    return image;
}

std::optional<Image> decode_png(std::span<const std::uint8_t> bytes) {
    struct Reader {
        std::span<const std::uint8_t> rest;
    } reader{bytes};
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->rest.data(), length);
        r->rest = r->rest.subspan(length);
        return CAIRO_STATUS_SUCCESS;
    };
    return from_surface(cairo_image_surface_create_from_png_stream(read, &reader));
}

std::optional<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::optional<Image> image;
    auto* data = const_cast<unsigned char*>(bytes.data());
    auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) == 0 &&
        width > 0 && height > 0) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        // Opaque pixels need no premultiplying.
        if (tjDecompress2(handle, data, size, pixels.data(), width, width * 4, height, TJPF_BGRA,
                          0) == 0)
            image = Image::from_bgra(static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height),
                                     static_cast<std::uint32_t>(width * 4), std::move(pixels));
    }
    tjDestroy(handle);
    return image;
}

} // namespace

std::optional<Image> decode_image(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof png && std::memcmp(bytes.data(), png, sizeof png) == 0)
        return decode_png(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return decode_jpeg(bytes);
    return std::nullopt;
}

std::optional<Picture> Picture::from_data(std::span<const std::uint8_t> bytes) {
    auto image = decode_image(bytes);
    if (!image) return std::nullopt;
    base::Size size{static_cast<double>(image->width()), static_cast<double>(image->height())};
    return Picture{std::move(*image), size};
}

} // namespace platform::appkit
