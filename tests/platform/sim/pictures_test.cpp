// The simulated Mac's picture coding: PNG files of every layout and of images, JPEG of every
// colour order, the one resampler behind both of its entries, and the artwork's shapes.
#include "platform/backend.h"
#include "platform/drawing.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::Image;
using platform::Pixels;
using platform::Shape;
using Layout = Pixels::Layout;
using Bytes = std::vector<std::uint8_t>;

platform::Drawing& drawing() {
    return platform::backend().drawing();
}

// The types of the PNG file's chunks, in order.
std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                           png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        at += 12 + length;
    }
    return types;
}

// width × height pixels of `channels` bytes, each byte its own value; alpha opaque when the
// layout has it last.
Bytes gradient(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
               bool alpha = false) {
    Bytes out(std::size_t{width} * height * channels);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = alpha && i % channels == channels - 1 ? 255 : static_cast<std::uint8_t>(i * 7);
    return out;
}

TEST(PictureCoding, PngKeepsThePixelsLayout) {
    struct Case {
        Layout layout;
        int colour_type;
        // Where blue, green and red of a decoded pixel come from, and whether alpha is last.
        std::array<int, 3> from;
        bool alpha;
    };
    for (const Case& c :
         {Case{Layout::grey, 0, {0, 0, 0}, false}, Case{Layout::grey_alpha, 4, {0, 0, 0}, true},
          Case{Layout::rgb, 2, {2, 1, 0}, false}, Case{Layout::rgba, 6, {2, 1, 0}, true}}) {
        const std::uint32_t channels = Pixels::bytes_per_pixel(c.layout);
        SCOPED_TRACE(c.colour_type);
        const Bytes pixels = gradient(5, 3, channels, c.alpha);
        auto png = drawing().encode_png(Pixels{5, 3, c.layout, pixels});
        ASSERT_TRUE(png);
        EXPECT_EQ((*png)[24], 8) << "bit depth";
        EXPECT_EQ((*png)[25], c.colour_type);
        EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        // Opaque, so the decoded image's premultiplied bytes are the pixels themselves.
        auto image = drawing().decode(*png);
        ASSERT_TRUE(image);
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 5; ++x) {
                const std::uint8_t* in = &pixels[(y * 5 + x) * channels];
                const std::uint8_t* out = &image->row(y)[x * 4];
                EXPECT_EQ(Bytes(out, out + 4),
                          (Bytes{in[c.from[0]], in[c.from[1]], in[c.from[2]], std::uint8_t{255}}))
                    << x << "," << y;
            }
    }
    const Bytes four(60);
    EXPECT_FALSE(drawing().encode_png(Pixels{5, 3, Layout::bgra, four}));
    EXPECT_FALSE(drawing().encode_png(Pixels{0, 3, Layout::rgb, {}}));
    EXPECT_FALSE(drawing().encode_png(Pixels{5, 3, Layout::rgb, Bytes(44)}));
}

TEST(PictureCoding, AnImageIsWrittenWithStraightAlphaUnlessOpaque) {
    // Premultiplied blue, green, red, alpha: opaque, half covered, clear; then all opaque.
    const std::pair<Bytes, int> cases[] = {
        {{10, 20, 30, 255, 40, 50, 60, 128, 0, 0, 0, 0}, 6},
        {{10, 20, 30, 255, 40, 50, 60, 255}, 2},
    };
    for (const auto& [bytes, colour_type] : cases) {
        const auto width = static_cast<std::uint32_t>(bytes.size() / 4);
        const Image image = *Image::from_bgra(width, 1, width * 4, bytes);
        auto png = drawing().encode_png(image);
        ASSERT_TRUE(png);
        EXPECT_EQ((*png)[25], colour_type);
        EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        // Taken out of the alpha and multiplied back in, every byte is what it was.
        auto back = drawing().decode(*png);
        ASSERT_TRUE(back);
        EXPECT_EQ(Bytes(back->row(0).begin(), back->row(0).end()), bytes);
    }
}

TEST(PictureCoding, JpegIsTheSameWhateverTheColourOrder) {
    const std::uint32_t w = 17, h = 9;
    const Bytes rgb = gradient(w, h, 3);
    Bytes rgba, bgra;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 7});
        bgra.insert(bgra.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 7});
    }
    auto jpeg = drawing().encode_jpeg(Pixels{w, h, Layout::rgb, rgb}, 80);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(drawing().encode_jpeg(Pixels{w, h, Layout::rgba, rgba}, 80), jpeg);
    EXPECT_EQ(drawing().encode_jpeg(Pixels{w, h, Layout::bgra, bgra}, 80), jpeg);
    auto image = drawing().decode(*jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::pair(image->width(), image->height()), std::pair(w, h));

    EXPECT_EQ(drawing().encode_jpeg(Pixels{w, h, Layout::grey, gradient(w, h, 1)}, 80).error(),
              "grey pixels are not encoded as JPEG");
    EXPECT_EQ(drawing().encode_jpeg(Pixels{w, h, Layout::rgb, Bytes(10)}, 80).error(),
              "the pixels do not fill their size");
}

// The pixels of an image stretched come out as rgbx draws the image, in their own layout, and
// each channel is stretched on its own.
TEST(PictureCoding, StretchIsTheImagesResampler) {
    const std::uint32_t w = 37, h = 23;
    const Bytes bgra = gradient(w, h, 4, true);
    const Image image = *Image::from_bgra(w, h, w * 4, bgra);
    // Shrunk by more and by less than a third, the same size, grown, one pixel.
    for (auto [width, height] : {std::pair{11u, 7u}, {30u, 20u}, {w, h}, {80u, 50u}, {1u, 1u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Bytes drawn = drawing().rgbx(image, width, height);
        const Bytes stretched = drawing().stretch(Pixels{w, h, Layout::bgra, bgra}, width, height);
        ASSERT_EQ(stretched.size(), drawn.size());
        for (std::size_t i = 0; i < drawn.size(); i += 4)
            ASSERT_EQ(Bytes(stretched.begin() + i, stretched.begin() + i + 4),
                      (Bytes{drawn[i + 2], drawn[i + 1], drawn[i], 255}))
                << i / 4;
    }
    const Bytes grey = gradient(w, h, 1);
    Bytes colour;
    for (std::uint8_t g : grey)
        colour.insert(colour.end(), {g, g, g});
    const Bytes small_grey = drawing().stretch(Pixels{w, h, Layout::grey, grey}, 11, 7);
    const Bytes small_colour = drawing().stretch(Pixels{w, h, Layout::rgb, colour}, 11, 7);
    ASSERT_EQ(small_grey.size() * 3, small_colour.size());
    for (std::size_t i = 0; i < small_grey.size(); ++i)
        EXPECT_EQ(small_grey[i], small_colour[i * 3]) << i;

    EXPECT_TRUE(drawing().stretch(Pixels{w, h, Layout::rgb, grey}, 11, 7).empty());
}

TEST(Shapes, AreFilledAndStrokedInOrderAndABrokenOneIsLeftOut) {
    const Shape square{{Shape::Verb::move, Shape::Verb::line, Shape::Verb::line, Shape::Verb::line,
                        Shape::Verb::close},
                       {{2, 2}, {10, 2}, {10, 10}, {2, 10}},
                       platform::appkit::Color::bytes(255, 0, 0),
                       std::nullopt};
    Shape outline = square;
    outline.color = platform::appkit::Color::bytes(0, 0, 255);
    outline.stroke = Shape::Stroke{2, false, false};
    Shape broken = square;
    broken.points.pop_back();
    broken.color = platform::appkit::Color::bytes(0, 255, 0);
    const Shape shapes[] = {square, outline, broken};
    const Image image = drawing().shapes(12, 12, shapes);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &image.row(y)[x * 4];
        return Bytes(p, p + 4);
    };
    EXPECT_EQ(pixel(6, 6), (Bytes{0, 0, 255, 255})) << "filled red, the green left out";
    EXPECT_EQ(pixel(2, 6), (Bytes{255, 0, 0, 255})) << "stroked blue over the fill";
    EXPECT_EQ(pixel(0, 0), (Bytes{0, 0, 0, 0})) << "transparent outside";
}

} // namespace
