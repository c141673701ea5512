#include "engine/cv/match.h"
#include "engine/cv/png.h"
#include "platform/backend.h"
#include "platform/drawing.h"

#include <gtest/gtest.h>
#include <png.h>

namespace {

using engine::cv::match_max;
using Bytes = std::vector<std::uint8_t>;

// A w × h bitmap whose bytes vary with position.
Bytes pattern(std::uint64_t w, std::uint64_t h, int seed = 0) {
    Bytes out(w * h * 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((i * 37 + seed * 11 + (i / 3) * (i / 3)) % 251);
    return out;
}

TEST(Matching, Scores) {
    const Bytes image = pattern(12, 9);
    Bytes inverted = image;
    for (auto& b : inverted)
        b = static_cast<std::uint8_t>(255 - b);
    const Bytes flat(4 * 4 * 3, 77);
    const Bytes flat_image(12 * 9 * 3, 10);
    Bytes short_image = image;
    short_image.pop_back();

    EXPECT_NEAR(match_max(image, 12, 9, image, 12, 9), 1.0, 1e-6);
    EXPECT_NEAR(match_max(image, 12, 9, inverted, 12, 9), -1.0, 1e-6);
    EXPECT_EQ(match_max(image, 12, 9, flat, 4, 4), 1.0);
    EXPECT_EQ(match_max(Bytes{1, 2, 3}, 1, 1, Bytes{9, 9, 9}, 1, 1), 1.0);
    EXPECT_EQ(match_max(image, 12, 9, pattern(13, 9), 13, 9), -1.0);
    EXPECT_EQ(match_max(short_image, 12, 9, pattern(3, 3), 3, 3), -1.0);
    EXPECT_EQ(match_max(image, 12, 9, Bytes{}, 0, 0), -1.0);
    EXPECT_EQ(match_max(flat_image, 12, 9, pattern(3, 3), 3, 3), 0.0);
}

TEST(Matching, FindsTheTemplateAnywhere) {
    // A 5 × 4 piece cut out of a larger picture at (6, 3) matches there perfectly.
    const Bytes image = pattern(16, 10, 3);
    Bytes piece;
    for (int y = 3; y < 7; ++y)
        piece.insert(piece.end(), image.begin() + (y * 16 + 6) * 3,
                     image.begin() + (y * 16 + 11) * 3);
    EXPECT_NEAR(match_max(image, 16, 10, piece, 5, 4), 1.0, 1e-6);
    EXPECT_LT(match_max(pattern(16, 10, 9), 16, 10, piece, 5, 4), 0.99);
}

TEST(PngCoding, StoresRedGreenBlueAndReadsBack) {
    const Bytes bgr = {1, 2, 3, 4, 5, 6};
    auto png = engine::cv::png_encode(bgr, 2, 1);
    ASSERT_TRUE(png);

    // Any reader sees the true colours.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
    EXPECT_EQ(image.format, PNG_FORMAT_RGB);
    image.format = PNG_FORMAT_RGB;
    Bytes rgb(6);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(rgb, (Bytes{3, 2, 1, 6, 5, 4}));

    auto back = engine::cv::png_decode(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, bgr);
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->height, 1u);

    const Bytes big = pattern(40, 30);
    auto round = engine::cv::png_decode(*engine::cv::png_encode(big, 40, 30));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->data, big);
}

// Icon pictures of any PNG kind, as other programs write them, come out as blue, green, red.
TEST(PngCoding, ReadsOtherKindsAsBlueGreenRed) {
    using Layout = platform::Pixels::Layout;
    struct Case {
        const char* name;
        Layout layout;
        Bytes pixels; // two of them
        Bytes bgr;
    } cases[] = {
        {"grey", Layout::grey, {10, 200}, {10, 10, 10, 200, 200, 200}},
        // Not opaque: drawn over black.
        {"grey and alpha", Layout::grey_alpha, {10, 255, 200, 0}, {10, 10, 10, 0, 0, 0}},
        {"rgba", Layout::rgba, {1, 2, 3, 255, 200, 100, 50, 128}, {3, 2, 1, 25, 50, 100}},
    };
    for (const Case& c : cases) {
        auto png =
            platform::backend().drawing().encode_png(platform::Pixels{2, 1, c.layout, c.pixels});
        ASSERT_TRUE(png) << c.name;
        auto back = engine::cv::png_decode(*png);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->data, c.bgr) << c.name;
    }
    // Another format is no PNG, whatever the system could read.
    auto jpeg = platform::backend().drawing().encode_jpeg(
        platform::Pixels{8, 8, Layout::rgb, Bytes(8 * 8 * 3, 90)}, 90);
    ASSERT_TRUE(jpeg);
    EXPECT_FALSE(engine::cv::png_decode(*jpeg));
}

TEST(PngCoding, Refusals) {
    EXPECT_FALSE(engine::cv::png_encode(Bytes{}, 2, 0));
    EXPECT_FALSE(engine::cv::png_encode(Bytes{1, 2, 3}, 2, 1));
    EXPECT_FALSE(engine::cv::png_decode(Bytes{1, 2, 3}));
    auto png = *engine::cv::png_encode(pattern(8, 8), 8, 8);
    png.resize(png.size() / 2);
    EXPECT_FALSE(engine::cv::png_decode(png));
}

} // namespace
