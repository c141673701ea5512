// A captured image as the platform hands it over: immutable pixels shared by reference, so
// passing or cropping an image never copies them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace platform {

class PackedImage;

class Image {
  public:
    // Premultiplied 32-bit pixels as the compositor writes them: blue, green, red, alpha in
    // memory, rows top first, `stride` bytes apart. None when a side is 0 or the bytes are too
    // few.
    static std::optional<Image> from_bgra(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t stride, std::vector<std::uint8_t> bytes);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // The pixels inside the rectangle, given in this image's pixels: clipped to the image and
    // widened to whole pixels. None when nothing of it lies on the image.
    std::optional<Image> crop(double x, double y, double width, double height) const;

    // One row of this image's pixels (blue, green, red, alpha), `width() * 4` bytes.
    std::span<const std::uint8_t> row(std::uint32_t y) const;
    // The same row, but where the pixels are kept packed (PackedImage) and not made yet, made
    // into `scratch` alone rather than all of them: for one look at each row, which spares
    // memory that would be taken, and filled, for the whole image.
    std::span<const std::uint8_t> row(std::uint32_t y, std::vector<std::uint8_t>& scratch) const;
    // The bytes from one row's start to the next's: a multiple of 4, at least `width() * 4`.
    // With `row(0).data()` it lets a drawing library read the pixels where they lie.
    std::uint32_t stride() const { return pixels_->stride; }

    bool same_pixels(const Image& other) const;

    // What tells an image's pixels from any other's: the same for an image and its copies, and
    // for crops of one place; never the same for pixels made apart, even alike ones.
    struct Identity {
        std::uint64_t pixels = 0;
        std::uint32_t left = 0, top = 0, width = 0, height = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity identity() const;

    // The bytes of an image that alone holds its pixels (no other image shares them) and shows
    // them all, taken out of it to be painted over in place: `image` is then empty and must
    // not be read. None, and the image left as it was, when they are shared or partly shown.
    static std::optional<std::vector<std::uint8_t>> take_bytes(Image& image);

  private:
    friend class PackedImage;
    struct Packed;
    struct Pixels {
        Pixels(std::uint32_t stride, std::vector<std::uint8_t> bytes, std::uint64_t serial,
               std::shared_ptr<const Packed> packed = {})
            : stride(stride), bytes(std::move(bytes)), serial(serial), packed(std::move(packed)) {}
        // The bytes, made from `packed` when first read where the pixels are kept packed.
        const std::vector<std::uint8_t>& read() const;
        // Whether the bytes are at hand.
        bool made() const { return !packed || made_.load(std::memory_order_acquire); }

        std::uint32_t stride = 0;
        mutable std::vector<std::uint8_t> bytes;
        // Counted up from 1 for every image made, never again the same.
        std::uint64_t serial = 0;
        std::shared_ptr<const Packed> packed;
        mutable std::once_flag unpacked;
        mutable std::atomic<bool> made_ = false;
    };
    std::shared_ptr<const Pixels> pixels_;
    std::uint32_t left_ = 0;
    std::uint32_t top_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// An image's pixels kept small, as runs of one colour and colours as they are, row by row, for
// pictures mostly of flat colour held long while seldom read. What it gives back is the very
// image packed (the same identity): the one still held elsewhere, or one whose pixels are made
// again when first read, so that handing it on, cropping it and telling its identity cost nothing.
class PackedImage {
  public:
    // None when the image shows only part of its pixels (a crop).
    static std::optional<PackedImage> of(const Image& image);

    Image image();
    // The memory the packed pixels take.
    std::size_t bytes() const;

  private:
    std::shared_ptr<const Image::Packed> packed_;
    std::weak_ptr<const Image::Pixels> held_;
};

} // namespace platform
