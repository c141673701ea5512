#include "platform/image.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>

namespace platform {

std::optional<Image> Image::from_bgra(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t stride, std::vector<std::uint8_t> bytes) {
    if (width == 0 || height == 0 || stride < std::uint64_t{width} * 4) return std::nullopt;
    if (bytes.size() < std::uint64_t{stride} * (height - 1) + std::uint64_t{width} * 4)
        return std::nullopt;
    Image image;
    image.pixels_ = std::make_shared<const Pixels>(Pixels{stride, std::move(bytes)});
    image.width_ = width;
    image.height_ = height;
    return image;
}

std::optional<Image> Image::crop(double x, double y, double width, double height) const {
    if (!(width > 0 && height > 0)) return std::nullopt;
    double left = std::max(0.0, std::floor(x));
    double top = std::max(0.0, std::floor(y));
    double right = std::min<double>(width_, std::ceil(x + width));
    double bottom = std::min<double>(height_, std::ceil(y + height));
    if (!(left < right && top < bottom)) return std::nullopt;
    Image part = *this;
    part.left_ = left_ + static_cast<std::uint32_t>(left);
    part.top_ = top_ + static_cast<std::uint32_t>(top);
    part.width_ = static_cast<std::uint32_t>(right - left);
    part.height_ = static_cast<std::uint32_t>(bottom - top);
    return part;
}

std::span<const std::uint8_t> Image::row(std::uint32_t y) const {
    const std::uint8_t* start =
        pixels_->bytes.data() + std::size_t{top_ + y} * pixels_->stride + std::size_t{left_} * 4;
    return {start, std::size_t{width_} * 4};
}

bool Image::same_pixels(const Image& other) const {
    if (width_ != other.width_ || height_ != other.height_) return false;
    for (std::uint32_t y = 0; y < height_; ++y) {
        auto a = row(y);
        auto b = other.row(y);
        if (!std::equal(a.begin(), a.end(), b.begin())) return false;
    }
    return true;
}

std::vector<std::uint8_t> Image::rgbx(std::uint32_t width, std::uint32_t height) const {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    // Cairo wants its own stride and a mutable source; the copy of the source rows is what
    // lets a crop be drawn without touching the shared pixels.
    int src_stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(width_));
    std::vector<std::uint8_t> src(std::size_t(src_stride) * height_);
    for (std::uint32_t y = 0; y < height_; ++y) {
        auto r = row(y);
        std::memcpy(src.data() + std::size_t(src_stride) * y, r.data(), r.size());
    }
    int dst_stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(width));
    std::vector<std::uint8_t> dst(std::size_t(dst_stride) * height);
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        src.data(), CAIRO_FORMAT_RGB24, static_cast<int>(width_), static_cast<int>(height_),
        src_stride);
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(dst.data(), CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                            static_cast<int>(height), dst_stride);
    cairo_t* cr = cairo_create(target);
    cairo_scale(cr, double(width) / width_, double(height) / height_);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    // Cairo's RGB24 is blue, green, red, unused in memory on this little-endian machine.
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = dst.data() + std::size_t(dst_stride) * y;
        std::uint8_t* d = out.data() + std::size_t{width} * 4 * y;
        for (std::uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 0;
        }
    }
    return out;
}

} // namespace platform
