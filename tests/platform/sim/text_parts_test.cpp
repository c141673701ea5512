#include "pixels.h"
#include "sim/vision.h"

#include <algorithm>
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
    std::vector<TextPart> parts(std::size_t most) const {
        return sim::text_parts({pixels.data(), width, height, width}, most);
    }
};

// Lines of text, `pitch` pixels apart, from (x, y) down.
std::vector<test::Text> block(double x, double y, int lines, double pitch, const char* name) {
    std::vector<test::Text> out;
    for (int i = 0; i < lines; ++i)
        out.push_back(
            {{x, y + i * pitch},
             fmt::format("{} line {}: the quick brown fox jumps over the lazy dog", name, i + 1),
             16});
    return out;
}

std::vector<test::Text> joined(std::vector<std::vector<test::Text>> blocks) {
    std::vector<test::Text> out;
    for (auto& b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(TextParts, ColumnsApartAndCutsBetweenLinesOrColumnsWhereEachPartPays) {
    struct Case {
        const char* name;
        Grey picture;
        std::size_t most;
        std::size_t parts;
        std::size_t columns;            // parts that do not take the whole width
        std::uint32_t least_side = 256; // a strip over columns may be lower
    };
    // Blocks of 20 lines, 28 pixels apart, with a blank of two lines between them.
    const auto stacked = [](int blocks, int lines = 20) {
        std::vector<std::vector<test::Text>> all;
        for (int b = 0; b < blocks; ++b)
            all.push_back(block(20, 20 + b * (lines + 2) * 28, lines, 28, "Block"));
        return Grey(760, 40 + blocks * (lines + 2) * 28, joined(all));
    };
    Grey ruled = stacked(2);
    // A rule across the blank band and a border down the whole picture are no text.
    ruled.line(0, 20 + 21 * 28, 760, 20 + 21 * 28 + 2);
    ruled.line(740, 0, 742, ruled.height);
    // Panes side by side, their lines level, and a sidebar beside the blank between two blocks:
    // the panes are columns, and the blocks are cut apart once the sidebar is cut off.
    const auto panes = [] {
        return Grey(1500, 1200,
                    joined({block(20, 20, 40, 28, "Left"), block(760, 20, 40, 28, "Right")}));
    };
    // A title over the panes, in the middle of the blank between them: a strip of its own.
    Grey titled = Grey(1500, 1260,
                       joined({{{{640, 8}, "Window title", 16}},
                               block(20, 60, 40, 28, "Left"),
                               block(760, 60, 40, 28, "Right")}));
    // A field's border across the blank between the panes: a cut down would split it.
    Grey bordered = panes();
    bordered.line(300, 20 + 20 * 28 - 5, 1000, 20 + 20 * 28 - 3);
    // Words far apart on one line, and a few labels beside a pane: no columns.
    Grey toolbar =
        Grey(1500, 1200,
             joined({{{{20, 20}, "Back", 16}, {{700, 20}, "Title", 16}, {{1300, 20}, "Search", 16}},
                     block(20, 80, 38, 28, "Body")}));
    Grey labels = Grey(1500, 1200,
                       joined({block(20, 20, 40, 28, "Pane"),
                               {{{1200, 300}, "Cancel", 16}, {{1200, 900}, "OK", 16}}}));
    Grey beside = Grey(1400, 1260,
                       joined({block(20, 300, 24, 28, "Side"), block(640, 20, 20, 28, "Top"),
                               block(640, 20 + 22 * 28, 20, 28, "Bottom")}));
    // A pane of three blocks, 10, 12 and 27 lines, a line's blank between them, beside a pane of
    // two sections, 12 and 10 lines, four lines' blank between them. Cut as many times as two
    // readers need, the parts hold 27, 22 and 22 lines: one reader reads 27, the other 44. One more
    // cut makes them even (27 + 10 against 22 + 12): between the sections, not the blocks.
    Grey sections =
        Grey(1500, 1480,
             joined({block(20, 20, 10, 28, "Left"), block(20, 20 + 11 * 28, 12, 28, "Left"),
                     block(20, 20 + 24 * 28, 27, 28, "Left"), block(760, 20, 12, 28, "Right"),
                     block(760, 20 + 16 * 28, 10, 28, "Right")}));
    Case cases[] = {
        {"two blocks", stacked(2), 4, 2, 0},
        {"four blocks", stacked(4), 4, 4, 0},
        {"four blocks, two cores free", stacked(4), 2, 2, 0},
        {"four blocks, no core to spare", stacked(4), 1, 1, 0},
        {"a rule and a border", ruled, 4, 2, 0},
        {"panes side by side, their lines level", panes(), 4, 2, 2},
        {"panes side by side, no core to spare", panes(), 1, 2, 2},
        {"a title over panes, no core to spare", titled, 1, 3, 2, 0},
        {"a field's border across the blank between panes", bordered, 1, 1, 0},
        {"a toolbar's words far apart", toolbar, 1, 1, 0},
        {"a few labels beside a pane", labels, 1, 1, 0},
        {"a sidebar beside two blocks", beside, 4, 3, 3},
        {"a sidebar beside two blocks, two cores free", beside, 2, 2, 2},
        {"a pane's sections beside another pane", sections, 4, 4, 4},
        {"a pane's sections beside another pane, no core to spare", sections, 1, 2, 2},
        {"lines too close together", Grey(760, 1200, block(20, 20, 60, 19, "Close")), 4, 1, 0},
        {"a title strip over the text",
         Grey(760, 1200, joined({{{{300, 8}, "Title", 14}}, block(20, 120, 38, 28, "Body")})), 4, 1,
         0},
        {"too little text to pay", stacked(2, 6), 4, 1, 0},
        {"a blank picture", Grey(640, 1400, {}), 4, 1, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextPart> parts = c.picture.parts(c.most);
        ASSERT_EQ(parts.size(), c.parts);
        // Rectangles that cover the picture once.
        std::vector<int> covered(std::size_t{c.picture.width} * c.picture.height, 0);
        std::size_t columns = 0;
        for (const TextPart& p : parts) {
            EXPECT_GE(p.height, c.least_side);
            EXPECT_GE(p.width, c.least_side);
            columns += p.width != c.picture.width;
            for (std::uint32_t y = p.y; y < p.y + p.height; ++y)
                for (std::uint32_t x = p.x; x < p.x + p.width; ++x)
                    ++covered[std::size_t{y} * c.picture.width + x];
        }
        EXPECT_EQ(columns, c.columns);
        EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; }));
    }

    // The cuts fall in the blanks between the blocks, never through a line.
    auto four = cases[1].picture.parts(4);
    std::sort(four.begin(), four.end(),
              [](const TextPart& a, const TextPart& b) { return a.y < b.y; });
    for (std::size_t i = 1; i < four.size(); ++i) {
        const std::uint32_t blank_top = 20 + static_cast<std::uint32_t>(i) * 22 * 28 - 2 * 28;
        EXPECT_GT(four[i].y, blank_top);
        EXPECT_LT(four[i].y, blank_top + 2 * 28);
    }
    // The part with the most text comes first: the sidebar, beside two blocks of fewer lines.
    const std::vector<TextPart> sidebar_first = beside.parts(4);
    EXPECT_EQ(sidebar_first[0].x, 0u);
    EXPECT_EQ(sidebar_first[0].height, beside.height);
    // The pane of sections is cut in the blank between them; the other between its second and
    // third blocks only.
    std::vector<std::uint32_t> left_cuts, right_cuts;
    for (const TextPart& p : sections.parts(4))
        if (p.y > 0) (p.x == 0 ? left_cuts : right_cuts).push_back(p.y);
    EXPECT_EQ(left_cuts.size(), 1u);
    EXPECT_GT(left_cuts.at(0), 20u + 23 * 28 - 10);
    EXPECT_LT(left_cuts.at(0), 20u + 24 * 28);
    ASSERT_EQ(right_cuts.size(), 1u);
    EXPECT_GT(right_cuts[0], 20u + 12 * 28 - 10);
    EXPECT_LT(right_cuts[0], 20u + 16 * 28);
    // Panes are cut in the blank between them, beside a title over it too: no ink down the cut.
    for (const Grey& pair : {panes(), titled}) {
        std::uint32_t cut = 0;
        for (const TextPart& p : pair.parts(1))
            cut = std::max(cut, p.x);
        EXPECT_LT(cut, 760u);
        for (std::uint32_t y = 0; y < pair.height; ++y)
            ASSERT_EQ(pair.pixels[std::size_t{y} * pair.width + cut], 255) << y;
    }
}

} // namespace
