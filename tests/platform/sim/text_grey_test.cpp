#include "pixels.h"
#include "sim/vision.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using sim::TextPart;

TEST(PackedGrey, TellsAPictureItsPixelsAnywhereAndNothingElse) {
    const platform::Image image =
        test::text_image(400, 120, {{{10, 10}, "Open the settings"}, {{200, 70}, "Сохранить"}});
    const TextPart whole{0, 0, image.width(), image.height()};
    std::vector<std::uint8_t> grey = sim::grey_levels(image, whole);
    const sim::GreyPicture picture{grey.data(), whole.width, whole.height, whole.width};
    const sim::PackedGrey packed(picture);
    // Text on paper packs into far fewer bytes than it has pixels.
    EXPECT_LT(packed.bytes(), grey.size() / 4);
    EXPECT_TRUE(packed.same_at(picture, 0, 0));

    // A part, wherever it lies: runs and letters cut at its edges.
    for (const TextPart part : {TextPart{12, 14, 150, 20}, TextPart{0, 0, 1, 1},
                                TextPart{399, 119, 1, 1}, TextPart{190, 60, 210, 60}}) {
        SCOPED_TRACE(fmt::format("{},{} {}x{}", part.x, part.y, part.width, part.height));
        const std::vector<std::uint8_t> cut = sim::grey_levels(image, part);
        const sim::GreyPicture seen{cut.data(), part.width, part.height, part.width};
        EXPECT_TRUE(packed.same_at(seen, part.x, part.y));
        // Nothing lies beyond the picture's edges.
        EXPECT_FALSE(packed.same_at(seen, whole.width - part.width + 1, part.y));
        EXPECT_FALSE(packed.same_at(seen, part.x, whole.height - part.height + 1));
    }

    // One pixel changed anywhere is told.
    for (const auto& [x, y] : {std::pair{0u, 0u}, {250u, 80u}, {399u, 119u}, {130u, 60u}}) {
        std::vector<std::uint8_t> changed = grey;
        changed[std::size_t{y} * whole.width + x] ^= 1;
        EXPECT_FALSE(packed.same_at({changed.data(), whole.width, whole.height, whole.width}, 0, 0))
            << x << "," << y;
    }
}

TEST(WholeMarksAround, APartGrowsToHoldWhatItsEdgesCut) {
    const platform::Image image = test::text_image(
        400, 120, {{{20, 20}, "Open the settings", 20}, {{20, 70}, "Second line", 20}});
    // An edge in blank paper stays where it is.
    const sim::MarksAround blank = sim::whole_marks_around(image, {5, 5, 10, 10}, 1);
    EXPECT_EQ(blank.part, (TextPart{5, 5, 10, 10}));
    // Its left edge met the picture's edge before paper as wide as the gap between what stands
    // side by side; a row of paper is enough between lines.
    EXPECT_TRUE(blank.left);
    EXPECT_FALSE(blank.top);
    // A part through the middle of the first line's words grows to hold the whole line's ink,
    // and no further: the paper between the lines stops it.
    std::uint32_t left = 400, top = 120, right = 0, bottom = 0;
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            if (sim::grey_level(image.row(y).data() + std::size_t{x} * 4) < 128) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    const sim::MarksAround around = sim::whole_marks_around(image, {60, 28, 30, 8}, 1);
    const TextPart& line = around.part;
    EXPECT_FALSE(around.left || around.top || around.right || around.bottom);
    EXPECT_LE(line.x, left);
    EXPECT_GE(line.right(), right);
    EXPECT_LE(line.y, top);
    EXPECT_GE(line.bottom(), bottom);
    EXPECT_LT(line.bottom(), 70u);
    // Never beyond the picture.
    EXPECT_EQ(sim::whole_marks_around(image, {0, 0, 1000, 1000}, 1).part,
              (TextPart{0, 0, 400, 120}));
}

TEST(WholeMarksAround, APaneEndsWhereItsBorderOrItsPaperDoes) {
    // A label, a pane's border close to its right, and text just beyond it: the words beyond
    // are another pane's, not the label's line.
    const platform::Image text =
        test::text_image(400, 120, {{{10, 40}, "Work", 16}, {{64, 40}, "The release branch", 16}});
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < text.height(); ++y) {
        const auto row = text.row(y);
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    for (std::uint32_t y = 0; y < text.height(); ++y)
        for (std::uint32_t c = 0; c < 3; ++c)
            bytes[(std::size_t{y} * 400 + 58) * 4 + c] = 120;
    const platform::Image bordered = *platform::Image::from_bgra(400, 120, 400 * 4, bytes);
    const TextPart label = sim::whole_marks_around(bordered, {8, 38, 30, 24}, 1).part;
    EXPECT_GT(label.right(), 40u);
    EXPECT_LE(label.right(), 58u);
    // Without the border the line goes on to the words beyond, as close as they are.
    EXPECT_GT(sim::whole_marks_around(text, {8, 38, 30, 24}, 1).part.right(), 150u);
}

} // namespace
