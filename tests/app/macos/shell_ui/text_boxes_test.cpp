#include "app/macos/shell_ui/text_boxes.h"
#include "base/spare_memory.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "sim/mac.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace appkit = platform::appkit;
namespace shell_ui = app::macos::shell_ui;
using shell_ui::same_line;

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

// A box as the pages make it, 300 points wide, holding `text`.
shell_ui::TextBox box(const std::string& text) {
    auto scroll = appkit::ScrollView::with_text_view({0, 0, 300, 200});
    appkit::TextView& view = *scroll->text_view();
    view.editable = false;
    view.container_inset = {8, 6};
    view.set_string(text);
    return {std::move(scroll), std::nullopt};
}

// Paragraphs that wrap onto two or three lines in the box, the number of each in it.
std::string paragraphs(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "Paragraph " + std::to_string(i) +
                (i % 2 ? " is short enough for two lines of the box.\n"
                       : " goes on and on, long enough to take three lines of the box it is in.\n");
    return text;
}

// Where a line shows in a box: the line at its top, and how far into it the top is.
std::pair<std::string, double> shown(const shell_ui::TextBox& box) {
    const appkit::TextView& view = *box.view->text_view();
    platform::Drawing& drawing = platform::backend().drawing();
    double top = box.view->content_offset.y;
    std::string text = view.string();
    std::size_t at = drawing.text_offset_at(view, {view.container_inset.width, top});
    std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
    return {text.substr(start, text.find('\n', start) - start),
            top - drawing.insertion_rect(view, start).y};
}

// Wrapped lines above it, some more of them, and the line at the top stays where it was read,
// as far into it as it was.
TEST(TextBoxes, TheLineAtTheTopStaysThroughWrappedLinesAbove) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    shell_ui::TextBox old = box(paragraphs(1, 30));
    old.view->scroll_to({0, 333});
    auto [line, into] = shown(old);
    ASSERT_NE(line.find("Paragraph"), std::string::npos);
    ASSERT_GT(into, 1);

    shell_ui::TextBox fresh =
        box("A new first paragraph, which wraps onto a second line too.\n" + paragraphs(1, 30));
    // The layouts kept of both texts let go, as when the process turned idle: laid out anew.
    base::spare_memory::let_go();
    shell_ui::carry_over(old, fresh);
    auto [now, now_into] = shown(fresh);
    EXPECT_EQ(now, line);
    EXPECT_NEAR(now_into, into, 0.01);
    EXPECT_GT(fresh.view->content_offset.y, 333 + 20);
}

// Rows as a map lists them, `from` to `to`, each element numbered `first` on.
std::string rows(int first, int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i)
        text += fmt::format("  201.{} AXStaticText \"Row {}\"\n", first + i, i);
    return text;
}

// The number of the row a line shows.
int row_of(const std::string& line) {
    return std::stoi(line.substr(line.rfind(' ') + 1));
}

// The top line gone with lines above and after it: the first line after it that the new text
// holds is at the top, from its own top; with no line after it left, the offset stays.
TEST(TextBoxes, TheFirstLineAfterAGoneTopLineTakesItsPlace) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    shell_ui::TextBox old = box(rows(0, 1, 60));
    old.view->scroll_to({0, 203});
    int top = row_of(shown(old).first);
    ASSERT_GT(top, 10);
    ASSERT_GT(shown(old).second, 1);

    // Rows from five above the top to five after it gone, the others numbered anew.
    shell_ui::TextBox fresh = box(rows(100, 1, top - 6) + rows(100, top + 6, 60));
    shell_ui::carry_over(old, fresh);
    auto [now, into] = shown(fresh);
    EXPECT_EQ(now, fmt::format("  201.{} AXStaticText \"Row {}\"", 100 + top + 6, top + 6));
    EXPECT_NEAR(into, 0, 0.01);

    shell_ui::TextBox none_after = box(rows(200, 1, top - 1) + std::string(40, '\n'));
    shell_ui::carry_over(old, none_after);
    EXPECT_EQ(none_after.view->content_offset.y, 203);
}

// What a person selected in a box, as its text reads.
std::string selected(const shell_ui::TextBox& box) {
    const appkit::TextView& view = *box.view->text_view();
    if (!view.selection) return "";
    return view.string().substr(view.selection->first, view.selection->second);
}

// A selection stays on its lines: the same where the text is the same; where its elements are
// numbered anew, from the same place in the first line to the same place in the last, past a
// number grown longer; nothing where a line it ends on is gone. The end it was made from stays
// the anchor.
TEST(TextBoxes, ASelectionStaysOnItsLines) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    std::string text = rows(90, 1, 30);
    shell_ui::TextBox old = box(text);
    // From "Row 4" on the fourth line, backwards to before the element's number on the second.
    std::size_t from = text.find("Row 4\"") + 5, to = text.find("201.92");
    old.view->text_view()->select(from, to);
    ASSERT_EQ(selected(old), text.substr(to, from - to));

    shell_ui::TextBox same = box(text);
    shell_ui::carry_over(old, same);
    EXPECT_EQ(selected(same), selected(old));

    shell_ui::TextBox renumbered = box("  w201 a line above\n" + rows(1000, 1, 30));
    shell_ui::carry_over(old, renumbered);
    EXPECT_EQ(selected(renumbered),
              "201.1002 AXStaticText \"Row 2\"\n  201.1003 AXStaticText \"Row 3\"\n"
              "  201.1004 AXStaticText \"Row 4");
    EXPECT_EQ(renumbered.view->text_view()->selection_anchor(),
              renumbered.view->text_view()->string().find("Row 4\"") + 5);

    shell_ui::TextBox gone = box(rows(90, 1, 3) + rows(90, 5, 30));
    shell_ui::carry_over(old, gone);
    EXPECT_EQ(selected(gone), "");
}

} // namespace
