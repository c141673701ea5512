// A captured image's pixels are shared by every copy and crop of it, and never change under
// them: its bytes are handed back for painting over only by an image that alone holds and shows
// them all.
#include "platform/image.h"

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

} // namespace
