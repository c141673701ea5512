// A captured image as the platform hands it over: immutable pixels shared by reference, so
// passing or cropping an image never copies them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {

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
    struct Pixels {
        std::uint32_t stride = 0;
        std::vector<std::uint8_t> bytes;
        // Counted up from 1 for every image made, never again the same.
        std::uint64_t serial = 0;
    };
    std::shared_ptr<const Pixels> pixels_;
    std::uint32_t left_ = 0;
    std::uint32_t top_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

} // namespace platform
