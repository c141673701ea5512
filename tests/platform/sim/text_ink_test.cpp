#include "pixels.h"
#include "sim/vision.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

namespace {

// A grey picture that holds its own pixels.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    Picture(std::uint32_t w, std::uint32_t h, std::uint8_t level)
        : width(w), height(h), pixels(std::size_t{w} * h, level) {}
    explicit Picture(const platform::Image& image) : Picture(image.width(), image.height(), 0) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = image.row(y).data() + std::size_t{x} * 4;
                at(x, y) = static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
            }
    }
    std::uint8_t& at(std::uint32_t x, std::uint32_t y) {
        return pixels[std::size_t{y} * width + x];
    }
    sim::GreyPicture grey() const { return {pixels.data(), width, height, width}; }
};

// Lines of dark text on white in both languages.
Picture text_picture() {
    std::vector<test::Text> lines;
    for (int i = 0; i < 8; ++i)
        lines.push_back(
            {{20.0, 20.0 + i * 30}, i % 2 ? "Сохранить файл как" : "Open the settings", 18});
    return Picture(test::text_image(500, 280, lines));
}

// How many pixels Tesseract, thresholding the picture itself as it does to read it whole, takes
// for ink differently from `ink`.
std::size_t differences(const Picture& picture, const sim::TextInk& ink) {
    tesseract::TessBaseAPI api;
    api.InitForAnalysePage();
    api.SetImage(picture.pixels.data(), static_cast<int>(picture.width),
                 static_cast<int>(picture.height), 1, static_cast<int>(picture.width));
    api.SetSourceResolution(72);
    Pix* binary = api.GetThresholdedImage();
    EXPECT_NE(binary, nullptr);
    if (!binary) return picture.pixels.size();
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const l_uint32* line = pixGetData(binary) + std::size_t{y} * pixGetWpl(binary);
        for (std::uint32_t x = 0; x < picture.width; ++x)
            differ += (GET_DATA_BIT(line, x) != 0) !=
                      ink(picture.pixels[std::size_t{y} * picture.width + x]);
    }
    pixDestroy(&binary);
    return differ;
}

TEST(TextInk, IsWhatTesseractTakesForInkWhenItReadsTheWholePicture) {
    enum class Ink { dark, light, none };
    struct Case {
        const char* name;
        Picture picture;
        Ink ink;
    };
    Picture light_on_dark = text_picture();
    for (std::uint8_t& p : light_on_dark.pixels)
        p = static_cast<std::uint8_t>(255 - p);
    // A dark panel over most of a picture of text: the side with fewer pixels is then the light.
    Picture panel = text_picture();
    for (std::uint32_t y = 0; y < panel.height; ++y)
        for (std::uint32_t x = 0; x < panel.width * 4 / 5; ++x)
            panel.at(x, y) = 40;
    Picture levels(256, 40, 0);
    for (std::uint32_t y = 0; y < levels.height; ++y)
        for (std::uint32_t x = 0; x < levels.width; ++x)
            levels.at(x, y) = static_cast<std::uint8_t>(x);
    Picture halves(200, 100, 40);
    for (std::uint32_t y = 0; y < halves.height; ++y)
        for (std::uint32_t x = halves.width / 2; x < halves.width; ++x)
            halves.at(x, y) = 200;
    Picture noise(300, 200, 0);
    std::uint32_t seed = 12345;
    for (std::uint8_t& p : noise.pixels) {
        seed = seed * 1664525 + 1013904223;
        p = static_cast<std::uint8_t>(seed >> 24);
    }
    Case cases[] = {
        {"dark text on white", text_picture(), Ink::dark},
        {"light text on dark", light_on_dark, Ink::light},
        {"text beside a dark panel", panel, Ink::light},
        // As many pixels on either side of the threshold: the lighter side is the ink.
        {"every grey level as often", levels, Ink::light},
        {"two grey levels as often", halves, Ink::light},
        {"grey levels at random", noise, Ink::dark},
        {"one grey level", Picture(120, 80, 128), Ink::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::TextInk ink = sim::text_ink(c.picture.grey());
        EXPECT_EQ(differences(c.picture, ink), 0u);
        EXPECT_EQ(ink.threshold < 0 ? Ink::none : ink.dark ? Ink::dark : Ink::light, c.ink);
    }
}

// Where the side of Otsu's threshold with fewer pixels is a paper of its own (a light sheet over
// a window dimmed behind it), the ink is the text on the other side, on both papers; where each
// side holds a paper and text on it, the ink stays as Tesseract takes it.
TEST(TextInk, IsNeverThePaperOfASheetOverADimmedWindow) {
    const Picture text = text_picture();
    // A window dimmed behind a light sheet: its paper grey, its text a darker grey; the sheet's
    // text dark. A picture mostly of paper, as a window is.
    Picture sheet(text.width * 2, text.height * 2, 190);
    for (std::uint32_t y = 0; y < sheet.height; ++y)
        for (std::uint32_t x = 0; x < sheet.width; ++x) {
            const bool on_sheet = y >= 150 && y < 330 && x >= 50 && x < 650;
            const int paper = on_sheet ? 246 : 190, ink = on_sheet ? 40 : 100;
            const bool on_text =
                x >= 100 && x < 100 + text.width && y >= 100 && y < 100 + text.height;
            const int dark =
                on_text ? 255 - text.pixels[std::size_t{y - 100} * text.width + x - 100] : 0;
            sheet.at(x, y) = static_cast<std::uint8_t>(paper - dark * (paper - ink) / 255);
        }
    const sim::TextInk ink = sim::text_ink(sheet.grey());
    EXPECT_TRUE(ink.dark);
    EXPECT_TRUE(ink(40));
    EXPECT_TRUE(ink(100));
    EXPECT_FALSE(ink(190));
    EXPECT_FALSE(ink(246));

    // A dark sidebar with light text beside a light page with dark text: the sidebar stays ink.
    Picture sidebar = text;
    for (std::uint32_t y = 0; y < sidebar.height; ++y)
        for (std::uint32_t x = 0; x < sidebar.width / 3; ++x)
            sidebar.at(x, y) = static_cast<std::uint8_t>(255 - sidebar.at(x, y) * 215 / 255);
    const sim::TextInk two = sim::text_ink(sidebar.grey());
    EXPECT_EQ(differences(sidebar, two), 0u);
}

} // namespace

namespace {

// A cut of a window: a button whose light border runs round dark text, on paper.
TEST(CutInk, TakesTheTextForInkAndNotABordersShade) {
    Picture cut(200, 80, 245);
    for (std::uint32_t x = 20; x < 180; ++x)
        for (std::uint32_t y : {10u, 11u, 68u, 69u})
            cut.at(x, y) = 190;
    for (std::uint32_t y = 10; y < 70; ++y)
        for (std::uint32_t x : {20u, 21u, 178u, 179u})
            cut.at(x, y) = 190;
    // Letters: a few dark strokes, some of their edges softened.
    for (std::uint32_t x = 80; x < 120; x += 8)
        for (std::uint32_t y = 30; y < 50; ++y) {
            cut.at(x, y) = 30;
            cut.at(x + 1, y) = 120;
        }
    // Alone, the cut's border is a large share of what is not paper; the window around it is
    // paper, and the border no ink.
    const sim::TextInk ink = sim::cut_ink(cut.grey(), 2000 * 1400);
    EXPECT_TRUE(ink.dark);
    EXPECT_TRUE(ink(30));
    EXPECT_FALSE(ink(190));
    EXPECT_FALSE(ink(245));
}

} // namespace
