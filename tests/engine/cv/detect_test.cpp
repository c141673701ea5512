#include "canvas.h"
#include "engine/cv/detect.h"
#include "engine/ocrtext.h"

#include <gtest/gtest.h>

namespace {

using engine::cv::Box;
using engine::cv::Candidate;
using test::Canvas;

std::vector<Candidate> detect(const Canvas& c) {
    auto found = engine::cv::detect(c.image());
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<Candidate>{});
}

std::array<std::int32_t, 4> bbox(const std::vector<engine::cv::Pixel>& border) {
    std::array<std::int32_t, 4> b{border[0].x, border[0].y, border[0].x, border[0].y};
    for (const auto& p : border) {
        b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y);
        b[2] = std::max(b[2], p.x), b[3] = std::max(b[3], p.y);
    }
    return b;
}

TEST(EdgeHeuristics, LumaIsTheIntegerWeightedSum) {
    Canvas c(3, 1);
    c.set(0, 0, {0, 0, 255});     // red
    c.set(1, 0, {0, 255, 0});     // green
    c.set(2, 0, {255, 255, 255}); // white
    EXPECT_EQ(engine::cv::luma(c.image()), (std::vector<std::uint8_t>{76, 150, 255}));
}

TEST(EdgeHeuristics, BordersOfARingAndOfASinglePixel) {
    // A ring 3 pixels thick has its outer border and the border of its hole; a lone pixel is
    // a border of its own. They come in the order a row scan meets them.
    std::vector<std::uint8_t> mask(30 * 30, 0);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x)
            if (x < 8 || x > 11 || y < 8 || y > 11) mask[y * 30 + x] = 255;
    mask[20 * 30 + 25] = 255;
    auto borders = engine::cv::contours(mask, 30, 30);
    ASSERT_EQ(borders.size(), 3u);
    EXPECT_EQ(bbox(borders[0]), (std::array<std::int32_t, 4>{5, 5, 14, 14}));
    EXPECT_EQ(bbox(borders[1]), (std::array<std::int32_t, 4>{7, 7, 12, 12}));
    EXPECT_EQ(bbox(borders[2]), (std::array<std::int32_t, 4>{25, 20, 25, 20}));
    EXPECT_EQ(borders[2].size(), 1u);
}

TEST(EdgeHeuristics, DilationIsAThreeByThreeMaximum) {
    std::vector<std::uint8_t> plane(5 * 4, 0);
    plane[0] = 7;
    plane[2 * 5 + 3] = 9;
    auto out = engine::cv::dilate(plane, 5, 4);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 7, 0, 0, 0, //
                                              7, 7, 9, 9, 9, //
                                              0, 0, 9, 9, 9, //
                                              0, 0, 9, 9, 9}));
}

TEST(EdgeHeuristics, AUniformImageHasNothing) {
    Canvas c(200, 100);
    EXPECT_TRUE(detect(c).empty());
    EXPECT_TRUE(engine::cv::canny(engine::cv::luma(c.image()), 200, 100) ==
                std::vector<std::uint8_t>(200 * 100, 0));
}

TEST(EdgeHeuristics, AnOutlinedFieldIsOneBox) {
    Canvas c(400, 160);
    c.outline(40, 30, 200, 80, test::DARK);
    auto found = detect(c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, "box");
    // The hole's border, the smaller of the two, stays.
    const Box& b = found[0].bounds;
    EXPECT_GE(b[0], 40);
    EXPECT_LE(b[2], 240);
    EXPECT_GE(b[1], 30);
    EXPECT_LE(b[3], 110);
    EXPECT_GT(b[2] - b[0], 190);
}

TEST(EdgeHeuristics, CheckboxesEmptyFilledAndMarked) {
    // The hole's border is the candidate; its surrounding bands fall on the outline. A faint
    // outline (23 levels darker) still makes edges but counts as the same colour.
    struct Case {
        const char* name;
        test::Colour outline, inside;
        bool mark;
        std::string_view kind;
    };
    const test::Colour faint{212, 212, 212}, background{235, 235, 235};
    for (const Case& c : {Case{"empty", faint, background, false, "check"},
                          Case{"empty, dark outline", test::DARK, background, false, "box"},
                          Case{"filled", test::DARK, test::BLUE, false, "box"},
                          Case{"filled with a mark", test::DARK, test::BLUE, true, "check"}}) {
        Canvas canvas(80, 60);
        canvas.fill(30, 20, 16, 16, c.inside);
        canvas.outline(30, 20, 16, 16, c.outline);
        if (c.mark) canvas.fill(37, 26, 2, 4, {255, 255, 255});
        auto found = detect(canvas);
        ASSERT_FALSE(found.empty()) << c.name;
        EXPECT_EQ(found[0].kind, c.kind) << c.name;
    }
}

TEST(EdgeHeuristics, GlyphClustersBecomeIcons) {
    // Three small blobs a few pixels apart: one icon around them all.
    Canvas c(120, 80);
    c.fill(40, 30, 3, 8, test::DARK);
    c.fill(46, 30, 3, 8, test::DARK);
    c.fill(52, 30, 3, 8, test::DARK);
    auto found = detect(c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, "icon");
    const Box& b = found[0].bounds;
    EXPECT_LE(b[0], 40);
    EXPECT_GE(b[2], 55);
    EXPECT_LE(b[1], 30);
    EXPECT_GE(b[3], 38);

    // A lone dot is too small to be one.
    Canvas dot(120, 80);
    dot.fill(60, 40, 2, 2, test::DARK);
    EXPECT_TRUE(detect(dot).empty());
}

TEST(EdgeHeuristics, TooManyContoursGiveNothing) {
    Canvas c(1200, 800);
    for (int y = 2; y < 800; y += 7)
        for (int x = 2; x < 1200; x += 7)
            c.set(x, y, test::DARK);
    EXPECT_FALSE(engine::cv::detect(c.image()).has_value());
}

TEST(EdgeHeuristics, MedianPerChannel) {
    const std::array<std::int32_t, 3> two[] = {{1, 2, 3}, {3, 4, 5}};
    EXPECT_EQ(engine::cv::median3(two), (std::array<double, 3>{2, 3, 4}));
    const std::array<std::int32_t, 3> one[] = {{9, 8, 7}};
    EXPECT_EQ(engine::cv::median3(one), (std::array<double, 3>{9, 8, 7}));
    const std::array<std::int32_t, 3> three[] = {{5, 0, 1}, {1, 9, 1}, {3, 3, 200}};
    EXPECT_EQ(engine::cv::median3(three), (std::array<double, 3>{3, 3, 1}));
}

TEST(BoxMerging, UnitesChainsButNotTouchingBoxes) {
    using engine::ocrtext::merge;
    EXPECT_EQ(merge({{0, 0, 10, 10}, {10, 0, 20, 10}}).size(), 2u);
    // A overlaps B and B overlaps C: one box over all three.
    EXPECT_EQ(merge({{0, 0, 10, 10}, {8, 8, 20, 20}, {18, 18, 30, 30}}),
              (std::vector<engine::ocrtext::Box>{{0, 0, 30, 30}}));
    // C overlaps only the union of A and B: a second pass unites it.
    EXPECT_EQ(merge({{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 5, 25, 6}}),
              (std::vector<engine::ocrtext::Box>{{0, 0, 30, 10}}));
}

} // namespace
