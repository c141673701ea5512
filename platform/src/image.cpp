/*
 * Keeps BGRA pixel bytes, four to a pixel, in a shared buffer and lets several images look at
 * rectangles of it. from_bgra checks and takes the bytes; crop copies the small view and shares
 * the buffer, so no pixel moves. row turns a view's offsets into an address, and same_pixels
 * compares through it. take_bytes hands the buffer back out when a single image holds it.
 */
#include "platform/image.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace platform {

namespace {

// The first buffer gets serial 1, because identity uses 0 for an image without pixels.
std::atomic<std::uint64_t> last_serial = 0;

} // namespace

std::optional<Image> Image::from_bgra(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t stride, std::vector<std::uint8_t> bytes) {
    if (width == 0 || height == 0 || stride < std::uint64_t{width} * 4) return std::nullopt;
    // The last row may lack its padding: 2 by 2 pixels with stride 12 need 12 + 8 = 20 bytes.
    if (bytes.size() < std::uint64_t{stride} * (height - 1) + std::uint64_t{width} * 4)
        return std::nullopt;
    Image image;
    // Not const itself, so that take_bytes may move the bytes out once no one else holds them.
    image.pixels_ = std::make_shared<Pixels>(
        Pixels{stride, std::move(bytes), last_serial.fetch_add(1, std::memory_order_relaxed) + 1});
    image.width_ = width;
    image.height_ = height;
    return image;
}

std::optional<Image> Image::crop(double x, double y, double width, double height) const {
    if (!(width > 0 && height > 0)) return std::nullopt;
    // Rounded outward to whole pixels: x 1.5 with width 2 covers columns 1 to 3, so 3 pixels.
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

Image::Identity Image::identity() const {
    return {pixels_ ? pixels_->serial : 0, left_, top_, width_, height_};
}

std::span<const std::uint8_t> Image::row(std::uint32_t y) const {
    const std::uint8_t* start =
        pixels_->bytes.data() + std::size_t{top_ + y} * pixels_->stride + std::size_t{left_} * 4;
    return {start, std::size_t{width_} * 4};
}

bool Image::same_pixels(const Image& other) const {
    if (width_ != other.width_ || height_ != other.height_) return false;
    if (pixels_ == other.pixels_ && left_ == other.left_ && top_ == other.top_) return true;
    for (std::uint32_t y = 0; y < height_; ++y) {
        auto a = row(y);
        auto b = other.row(y);
        if (!std::equal(a.begin(), a.end(), b.begin())) return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> Image::take_bytes(Image& image) {
    // Padded rows must fill the buffer exactly: 20 bytes for 2 rows of stride 12 are refused, as
    // 24 are expected.
    if (!image.pixels_ || image.pixels_.use_count() != 1 || image.left_ != 0 || image.top_ != 0 ||
        std::size_t{image.pixels_->stride} * image.height_ != image.pixels_->bytes.size())
        return std::nullopt;
    // The count was read relaxed: whatever the last other holder did with the pixels happened
    // before its release of them, and so before what is done with the bytes from here.
    std::atomic_thread_fence(std::memory_order_acquire);
    auto bytes = std::move(const_cast<Pixels&>(*image.pixels_).bytes);
    image = Image();
    return bytes;
}

} // namespace platform
