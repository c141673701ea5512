#include "platform/image.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

std::atomic<std::uint64_t> last_serial = 0;

constexpr std::size_t BYTES_PER_PIXEL = 4;

// A packet's header: below LITERAL, that many pixels plus one follow as they are; from it on, the
// one pixel that follows stands for the header's distance from it plus SHORTEST_RUN pixels.
constexpr std::uint8_t LITERAL = 128;
constexpr std::uint32_t SHORTEST_RUN = 2;
constexpr std::uint32_t LONGEST_RUN = 255 - LITERAL + SHORTEST_RUN;
constexpr std::uint32_t LONGEST_LITERAL = LITERAL;

bool same_pixel(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, BYTES_PER_PIXEL) == 0;
}

void pack_row(const std::uint8_t* row, std::uint32_t width, std::vector<std::uint8_t>& out) {
    std::uint32_t x = 0, literal = 0; // the literal pixels waiting before x
    const auto flush = [&] {
        while (literal > 0) {
            const std::uint32_t n = std::min(literal, LONGEST_LITERAL);
            const std::uint8_t* from = row + std::size_t{x - literal} * BYTES_PER_PIXEL;
            out.push_back(static_cast<std::uint8_t>(n - 1));
            out.insert(out.end(), from, from + std::size_t{n} * BYTES_PER_PIXEL);
            literal -= n;
        }
    };
    while (x < width) {
        const std::uint8_t* at = row + std::size_t{x} * BYTES_PER_PIXEL;
        std::uint32_t run = 1;
        while (x + run < width && run < LONGEST_RUN &&
               same_pixel(at + std::size_t{run} * BYTES_PER_PIXEL, at))
            ++run;
        if (run < SHORTEST_RUN) {
            x += run;
            literal += run;
            continue;
        }
        flush();
        out.push_back(static_cast<std::uint8_t>(LITERAL + run - SHORTEST_RUN));
        out.insert(out.end(), at, at + BYTES_PER_PIXEL);
        x += run;
    }
    flush();
}

void unpack_row(const std::uint8_t* packed, std::uint32_t width, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < width;) {
        const std::uint8_t header = *packed++;
        if (header < LITERAL) {
            const std::size_t n = header + 1u;
            std::memcpy(row, packed, n * BYTES_PER_PIXEL);
            packed += n * BYTES_PER_PIXEL;
            row += n * BYTES_PER_PIXEL;
            x += static_cast<std::uint32_t>(n);
            continue;
        }
        const std::uint32_t n = header - LITERAL + SHORTEST_RUN;
        for (std::uint32_t k = 0; k < n; ++k, row += BYTES_PER_PIXEL)
            std::memcpy(row, packed, BYTES_PER_PIXEL);
        packed += BYTES_PER_PIXEL;
        x += n;
    }
}

} // namespace

std::optional<Image> Image::from_bgra(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t stride, std::vector<std::uint8_t> bytes) {
    if (width == 0 || height == 0 || stride < std::uint64_t{width} * 4) return std::nullopt;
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

std::optional<PackedImage> PackedImage::of(const Image& image) {
    if (!image.pixels_ || image.left_ != 0 || image.top_ != 0 ||
        std::size_t{image.pixels_->stride} * image.height_ != image.pixels_->bytes.size() ||
        image.pixels_->stride != std::size_t{image.width_} * BYTES_PER_PIXEL)
        return std::nullopt;
    PackedImage packed;
    packed.held_ = image.pixels_;
    packed.serial_ = image.pixels_->serial;
    packed.width_ = image.width_;
    packed.height_ = image.height_;
    packed.rows_.reserve(image.height_);
    for (std::uint32_t y = 0; y < image.height_; ++y) {
        packed.rows_.push_back(packed.packed_.size());
        pack_row(image.row(y).data(), image.width_, packed.packed_);
    }
    packed.packed_.shrink_to_fit();
    return packed;
}

Image PackedImage::image() const {
    Image image;
    image.width_ = width_;
    image.height_ = height_;
    if ((image.pixels_ = held_.lock())) return image;
    const std::uint32_t stride = width_ * BYTES_PER_PIXEL;
    std::vector<std::uint8_t> bytes(std::size_t{stride} * height_);
    for (std::uint32_t y = 0; y < height_; ++y)
        unpack_row(packed_.data() + rows_[y], width_, bytes.data() + std::size_t{y} * stride);
    image.pixels_ =
        std::make_shared<Image::Pixels>(Image::Pixels{stride, std::move(bytes), serial_});
    return image;
}

std::size_t PackedImage::bytes() const {
    return packed_.capacity() + rows_.capacity() * sizeof(std::size_t);
}

} // namespace platform
