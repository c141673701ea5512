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

std::uint32_t pixel_at(const std::uint8_t* row, std::uint32_t x) {
    std::uint32_t v;
    std::memcpy(&v, row + std::size_t{x} * BYTES_PER_PIXEL, sizeof v);
    return v;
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
        const std::uint32_t colour = pixel_at(row, x);
        std::uint32_t run = 1;
        while (x + run < width && run < LONGEST_RUN && pixel_at(row, x + run) == colour)
            ++run;
        if (run < SHORTEST_RUN) {
            x += run;
            literal += run;
            continue;
        }
        flush();
        out.push_back(static_cast<std::uint8_t>(LITERAL + run - SHORTEST_RUN));
        out.insert(out.end(), row + std::size_t{x} * BYTES_PER_PIXEL,
                   row + std::size_t{x + 1} * BYTES_PER_PIXEL);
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
        std::uint32_t colour;
        std::memcpy(&colour, packed, sizeof colour);
        std::uint32_t run[LONGEST_RUN];
        std::fill_n(run, n, colour);
        std::memcpy(row, run, std::size_t{n} * BYTES_PER_PIXEL);
        packed += BYTES_PER_PIXEL;
        row += std::size_t{n} * BYTES_PER_PIXEL;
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
        stride, std::move(bytes), last_serial.fetch_add(1, std::memory_order_relaxed) + 1);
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

struct Image::Packed {
    std::uint32_t width = 0, height = 0;
    std::uint64_t serial = 0;
    // Where each row's packets start in `bytes`.
    std::vector<std::size_t> rows;
    std::vector<std::uint8_t> bytes;
};

const std::vector<std::uint8_t>& Image::Pixels::read() const {
    if (packed)
        std::call_once(unpacked, [this] {
            bytes.resize(std::size_t{stride} * packed->height);
            for (std::uint32_t y = 0; y < packed->height; ++y)
                unpack_row(packed->bytes.data() + packed->rows[y], packed->width,
                           bytes.data() + std::size_t{y} * stride);
            made_.store(true, std::memory_order_release);
        });
    return bytes;
}

std::span<const std::uint8_t> Image::row(std::uint32_t y) const {
    const std::uint8_t* start =
        pixels_->read().data() + std::size_t{top_ + y} * pixels_->stride + std::size_t{left_} * 4;
    return {start, std::size_t{width_} * 4};
}

std::span<const std::uint8_t> Image::row(std::uint32_t y,
                                         std::vector<std::uint8_t>& scratch) const {
    if (pixels_->made()) return row(y);
    const Packed& packed = *pixels_->packed;
    scratch.resize(std::size_t{packed.width} * 4);
    unpack_row(packed.bytes.data() + packed.rows[top_ + y], packed.width, scratch.data());
    return {scratch.data() + std::size_t{left_} * 4, std::size_t{width_} * 4};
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
        std::size_t{image.pixels_->stride} * image.height_ != image.pixels_->read().size())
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
        image.pixels_->stride != std::size_t{image.width_} * BYTES_PER_PIXEL ||
        std::size_t{image.pixels_->stride} * image.height_ != image.pixels_->read().size())
        return std::nullopt;
    auto packed = std::make_shared<Image::Packed>();
    packed->width = image.width_;
    packed->height = image.height_;
    packed->serial = image.pixels_->serial;
    packed->rows.reserve(image.height_);
    for (std::uint32_t y = 0; y < image.height_; ++y) {
        packed->rows.push_back(packed->bytes.size());
        pack_row(image.row(y).data(), image.width_, packed->bytes);
    }
    packed->bytes.shrink_to_fit();
    PackedImage out;
    out.packed_ = std::move(packed);
    out.held_ = image.pixels_;
    return out;
}

Image PackedImage::image() {
    Image image;
    image.width_ = packed_->width;
    image.height_ = packed_->height;
    image.pixels_ = held_.lock();
    if (!image.pixels_) {
        image.pixels_ =
            std::make_shared<Image::Pixels>(packed_->width * BYTES_PER_PIXEL,
                                            std::vector<std::uint8_t>{}, packed_->serial, packed_);
        held_ = image.pixels_;
    }
    return image;
}

std::size_t PackedImage::bytes() const {
    return packed_->bytes.capacity() + packed_->rows.capacity() * sizeof(std::size_t);
}

} // namespace platform
