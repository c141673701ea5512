#include "app/macos/shell_ui/text_boxes.h"

#include <gtest/gtest.h>

namespace {

using app::macos::shell_ui::same_line;

TEST(TextBoxes, TheSameLineIsFoundNearestItsOldPlace) {
    const char* map = "w201 \"Notes\"\n  201.5 AXButton \"Save\" [10,20,60,40]\n"
                      "  201.6 AXButton \"Open\" [70,20,120,40]\n";
    struct Case {
        const char* what;
        std::size_t line;
        std::string_view after;
        std::optional<std::size_t> found;
    };
    const Case cases[] = {
        {"the same text", 2, map, 2},
        {"a line above it", 2,
         "w201 \"Notes\"\nnew\n  201.5 AXButton \"Save\" [10,20,60,40]\n"
         "  201.6 AXButton \"Open\" [70,20,120,40]\n",
         3},
        {"numbered anew", 1,
         "w201 \"Notes\"\n  201.17 AXButton \"Save\" [10,20,60,40]\n"
         "  201.18 AXButton \"Open\" [70,20,120,40]\n",
         1},
        {"an equal line before one numbered anew", 1,
         "  201.9 AXButton \"Save\" [10,20,60,40]\nx\nx\n  201.5 AXButton \"Save\" [10,20,60,40]\n",
         3},
        {"two numbers changed: moved and numbered anew", 1,
         "w201 \"Notes\"\n  201.17 AXButton \"Save\" [10,25,60,40]\n", std::nullopt},
        {"one word changed", 1, "w201 \"Notes\"\n  201.5 AXButton \"Keep\" [10,20,60,40]\n",
         std::nullopt},
        {"a number became a word", 1, "w201 \"Notes\"\n  201.x AXButton \"Save\" [10,20,60,40]\n",
         std::nullopt},
        {"the last, empty line", 3, "other\n\n", 2},
        {"a line the old text does not have", 4, map, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_line(map, c.line, c.after), c.found) << c.what;

    // Of two equal lines, the nearer; an equal line goes before a nearer one numbered anew.
    EXPECT_EQ(same_line("a\nb\nc\nd\ne", 2, "c\nx\nx\nx\nc"), 0u);
    EXPECT_EQ(same_line("a\nb\nc\nd\ne", 3, "c\nx\nx\nx\nx\nd"), 5u);
    EXPECT_EQ(same_line("r1\nr2\nr3", 1, "r2\nr9\nr7"), 0u);
}

} // namespace
