// A captured image's pixels are shared by every copy and crop of it, and never change under
// them: its bytes are handed back for painting over only by an image that alone holds and shows
// them all; packed, they are made again as the very image.
#include "platform/image.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

namespace {

platform::Image numbered(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return *platform::Image::from_bgra(width, height, width * 4, std::move(bytes));
}

TEST(Image, BytesAreTakenOnlyFromTheirSoleHolder) {
    const platform::Image original = numbered(6, 4);
    {
        // Another image holds the pixels: they stay where they are.
        platform::Image shared = original;
        EXPECT_FALSE(platform::Image::take_bytes(shared));
        EXPECT_TRUE(shared.same_pixels(numbered(6, 4)));
    }
    {
        // A crop shows part of them.
        platform::Image part = *numbered(6, 4).crop(1, 1, 3, 2);
        EXPECT_FALSE(platform::Image::take_bytes(part));
        EXPECT_TRUE(part.same_pixels(*original.crop(1, 1, 3, 2)));
    }
    platform::Image alone = numbered(6, 4);
    auto bytes = platform::Image::take_bytes(alone);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(platform::Image::from_bgra(6, 4, 24, std::move(*bytes))->same_pixels(original));
}

// Flat runs, single pixels between them, and more distinct pixels in a row than one packet holds.
platform::Image mixed(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4, 0xee);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (y % 3 == 1 || (y % 3 == 2 && x % 7 == 0)) {
                const std::size_t at = (std::size_t{y} * width + x) * 4;
                bytes[at] = static_cast<std::uint8_t>(x);
                bytes[at + 3] = static_cast<std::uint8_t>(y);
            }
    return *platform::Image::from_bgra(width, height, width * 4, std::move(bytes));
}

TEST(PackedImage, GivesBackTheVeryImageHeldOrMadeAgain) {
    std::optional<platform::Image> image = mixed(300, 7);
    auto packed = platform::PackedImage::of(*image);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->bytes(), std::size_t{300} * 7 * 4);
    const platform::Image::Identity identity = image->identity();
    // Still held elsewhere: that very image.
    EXPECT_EQ(packed->image().row(0).data(), image->row(0).data());
    // Let go: the same pixels made again, as the same image.
    image.reset();
    const platform::Image again = packed->image();
    EXPECT_EQ(again.identity(), identity);
    // A row looked at alone is made alone, until all are.
    const platform::Image expected = mixed(300, 7);
    std::vector<std::uint8_t> scratch;
    for (const std::uint32_t y : {1u, 2u, 6u}) {
        const auto row = again.row(y, scratch);
        EXPECT_EQ(row.data(), scratch.data());
        EXPECT_TRUE(std::ranges::equal(row, expected.row(y))) << y;
    }
    EXPECT_EQ(again.row(1, scratch).data(), again.row(1).data());
    EXPECT_TRUE(again.same_pixels(mixed(300, 7)));
    // A crop shows only part of its pixels.
    EXPECT_FALSE(platform::PackedImage::of(*again.crop(1, 1, 10, 3)));
}

} // namespace
