#include "pixels.h"
#include "sim/vision.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using sim::TextPart;

// A grey picture of dark text on white, with straight lines drawn over it.
struct Grey {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    Grey(int w, int h, const std::vector<test::Text>& texts)
        : width(static_cast<std::uint32_t>(w)), height(static_cast<std::uint32_t>(h)),
          pixels(std::size_t(w) * h) {
        const platform::Image image = test::text_image(w, h, texts);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = image.row(y).data() + std::size_t{x} * 4;
                pixels[std::size_t{y} * width + x] =
                    static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
            }
    }
    void line(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
        for (std::uint32_t y = top; y < bottom; ++y)
            for (std::uint32_t x = left; x < right; ++x)
                pixels[std::size_t{y} * width + x] = 150;
    }
    std::vector<TextPart> parts() const {
        return sim::text_parts({pixels.data(), width, height, width});
    }
};

// Lines of text, `pitch` pixels apart, from (x, y) down.
std::vector<test::Text> block(double x, double y, int lines, double pitch, const char* name) {
    std::vector<test::Text> out;
    for (int i = 0; i < lines; ++i)
        out.push_back({{x, y + i * pitch}, fmt::format("{} line {}", name, i + 1), 16});
    return out;
}

std::vector<test::Text> joined(std::vector<std::vector<test::Text>> blocks) {
    std::vector<test::Text> out;
    for (auto& b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(TextParts, CutOnlyThroughWideBandsWithoutTextAndNeverIntoSlivers) {
    struct Case {
        const char* name;
        Grey picture;
        std::size_t parts;
    };
    Grey panes(900, 500, joined({block(20, 30, 15, 28, "Left"), block(480, 30, 15, 28, "Right")}));
    // A border between the panes and a rule across the top hold nothing together.
    panes.line(449, 0, 451, 500);
    panes.line(0, 12, 900, 14);
    Grey quarters(
        1000, 700,
        joined({block(20, 20, 8, 28, "North west"), block(560, 20, 8, 28, "North east"),
                block(20, 380, 8, 28, "South west"), block(560, 380, 8, 28, "South east")}));
    Case cases[] = {
        {"two panes with a border between them", panes, 2},
        {"four blocks", quarters, 4},
        {"lines too close together", Grey(700, 600, block(20, 20, 20, 26, "Close")), 1},
        {"a title strip over the text",
         Grey(700, 600, joined({{{{300, 8}, "Title", 14}}, block(20, 120, 12, 26, "Body")})), 1},
        {"a small panel",
         Grey(700, 120, {{{20, 20}, "Release the key to transcribe", 16}, {{480, 20}, "Stop", 16}}),
         1},
        {"a blank picture", Grey(640, 480, {}), 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextPart> parts = c.picture.parts();
        ASSERT_EQ(parts.size(), c.parts);
        // Together the parts cover the picture once.
        std::uint64_t area = 0;
        for (const TextPart& p : parts) {
            EXPECT_LE(p.x + p.width, c.picture.width);
            EXPECT_LE(p.y + p.height, c.picture.height);
            area += std::uint64_t{p.width} * p.height;
            for (const TextPart& q : parts) {
                if (&p == &q) continue;
                EXPECT_TRUE(p.x + p.width <= q.x || q.x + q.width <= p.x || p.y + p.height <= q.y ||
                            q.y + q.height <= p.y);
            }
        }
        EXPECT_EQ(area, std::uint64_t{c.picture.width} * c.picture.height);
    }

    // Where the cuts fall: in the bands between the blocks, in reading order.
    const auto two = cases[0].picture.parts();
    EXPECT_EQ(two[0].x, 0u);
    EXPECT_GT(two[1].x, 200u);
    EXPECT_LT(two[1].x, 480u);
    EXPECT_EQ(two[1].y, 0u);
    const auto four = cases[1].picture.parts();
    EXPECT_EQ(four[0].x, 0u);
    EXPECT_EQ(four[0].y, 0u);
    EXPECT_GT(four[1].x, 250u);
    EXPECT_LT(four[1].x, 560u);
    EXPECT_EQ(four[1].y, 0u);
    EXPECT_EQ(four[2].x, 0u);
    EXPECT_GT(four[2].y, 250u);
    EXPECT_LT(four[2].y, 380u);
    EXPECT_GT(four[3].x, 250u);
    EXPECT_GT(four[3].y, 250u);
}

} // namespace
