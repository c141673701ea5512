#include "drawing/pictures.h"

#include "drawing/drawing.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <turbojpeg.h>

namespace sim::detail::drawing {

using platform::Image;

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

cairo_surface_t* surface_of(const Image& image, std::vector<std::uint8_t>& storage) {
    auto width = static_cast<int>(image.width());
    auto height = static_cast<int>(image.height());
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    storage.assign(static_cast<std::size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        auto row = image.row(static_cast<std::uint32_t>(y));
        std::memcpy(storage.data() + static_cast<std::size_t>(y) * stride, row.data(), row.size());
    }
    return cairo_image_surface_create_for_data(storage.data(), CAIRO_FORMAT_ARGB32, width, height,
                                               stride);
}

} // namespace sim::detail::drawing

namespace sim::detail {

std::optional<platform::Image> SimDrawing::decode(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof png && std::memcmp(bytes.data(), png, sizeof png) == 0)
        return drawing::decode_png(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return drawing::decode_jpeg(bytes);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> SimDrawing::encode_png(const platform::Image& image) {
    std::vector<std::uint8_t> storage;
    cairo_surface_t* surface = drawing::surface_of(image, storage);
    std::vector<std::uint8_t> out;
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, write, &out);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return out;
}

namespace {

// Drawing a large picture much smaller (a Retina screen into a screenshot) filters every pixel
// of the answer over many of the picture's; such a drawing is split into parts drawn side by
// side. Cairo fixes a drawing's sample grid from the middle of the area it draws, so each part
// is a strip of the upper half with its mirror in the lower half: every part has the middle of
// the whole, and draws exactly the pixels one drawing of the whole would.
constexpr std::uint64_t split_from_pixels = 512 * 1024;
// Shrunk less than this, a picture is interpolated between neighbours, which is quick; more,
// and each pixel of the answer is filtered over several of the picture's.
constexpr double filtered_below = 0.75;
constexpr unsigned most_parts = 4;

// Draws the image stretched over `out` (width × height RGB24 pixels), only the rows of part
// `part` of `parts` unless there is one part.
void draw_stretched(const platform::Image& image, std::uint8_t* out, std::uint32_t width,
                    std::uint32_t height, unsigned part, unsigned parts) {
    // A source surface is never written, and RGB24 leaves the fourth byte of a pixel unread.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(image.row(0).data()), CAIRO_FORMAT_RGB24,
        static_cast<int>(image.width()), static_cast<int>(image.height()),
        static_cast<int>(image.stride()));
    // Cairo's RGB24 rows of this width are exactly width × 4 bytes.
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(out, CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                            static_cast<int>(height), static_cast<int>(width * 4));
    cairo_t* cr = cairo_create(target);
    if (parts > 1) {
        const std::uint32_t half = height / 2;
        const std::uint32_t top = half * part / parts, bottom = half * (part + 1) / parts;
        cairo_rectangle(cr, 0, top, width, bottom - top);
        cairo_rectangle(cr, 0, height - bottom, width, bottom - top);
        if (part + 1 == parts && height % 2) cairo_rectangle(cr, 0, half, width, 1);
        cairo_clip(cr);
    }
    cairo_scale(cr, double(width) / image.width(), double(height) / image.height());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
}

} // namespace

std::vector<std::uint8_t> SimDrawing::rgbx(const platform::Image& image, std::uint32_t width,
                                           std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    const bool filtered =
        width < image.width() * filtered_below || height < image.height() * filtered_below;
    const unsigned parts = filtered && std::uint64_t{width} * height >= split_from_pixels
                               ? std::clamp(std::thread::hardware_concurrency(), 1u, most_parts)
                               : 1;
    if (parts == 1) {
        draw_stretched(image, out.data(), width, height, 0, 1);
    } else {
        std::vector<std::thread> others;
        for (unsigned part = 1; part < parts; ++part)
            others.emplace_back(draw_stretched, std::cref(image), out.data(), width, height, part,
                                parts);
        draw_stretched(image, out.data(), width, height, 0, parts);
        for (std::thread& t : others)
            t.join();
    }
    // Cairo's RGB24 is blue, green, red, unused in memory on this little-endian machine.
    for (std::size_t i = 0; i < out.size(); i += 4) {
        std::swap(out[i], out[i + 2]);
        out[i + 3] = 0;
    }
    return out;
}

} // namespace sim::detail
