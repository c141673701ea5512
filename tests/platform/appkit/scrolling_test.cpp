// What keeps a person's text in sight on the program's own window: a field's one line scrolling
// sideways under the insertion point, a text view's document growing with its text under a
// scroller, and the wheel reaching the scroll view that can move.
#include "notes_scene.h"
#include "own_window.h"
#include "platform/appkit.h"
#include "platform/appkit/render.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace appkit = platform::appkit;

constexpr double INSET = appkit::Label::FIELD_TEXT_INSET;

// A bezeled port field on the program's window.
struct Typing : test::OwnWindow {
    explicit Typing(sim::Mac& mac) : OwnWindow(mac) {
        port->editable = true;
        port->bezeled = true;
        port->wraps = false;
        canvas->add_subview(port);
        show();
    }
    // Where the port field draws the insertion point of its editor, from the field's top-left.
    base::Rect caret() const {
        const appkit::TextView& editor = *port->current_editor();
        std::size_t at = editor.selection->first + editor.selection->second;
        return platform::backend().drawing().insertion_rect(*port, at);
    }

    std::shared_ptr<appkit::Label> port =
        std::make_shared<appkit::Label>("8765", base::Rect{10, 300, 90, 30});
};

// The invariant: while a field is edited its line scrolls as little as keeps the insertion point
// between the field's text insets, never leaving room after the text's end, and a click lands
// on the character drawn under it; nothing of the text shows beyond the insets.
TEST(FieldLine, ScrollsToKeepTheInsertionPointInSight) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    Typing t(mac);
    const double right = t.port->frame.width - INSET;
    t.click(*t.port, {80, 15}); // after the text
    ASSERT_TRUE(t.port->current_editor());
    const appkit::TextView& editor = *t.port->current_editor();
    t.type("1234567890123456789012345");
    // The end of the text shows at the right inset, the insertion point after it.
    EXPECT_GT(editor.line_scroll, 0);
    EXPECT_NEAR(t.caret().x + t.caret().width, right, 1e-9);
    // Moving inside what shows scrolls nothing.
    double scrolled = editor.line_scroll;
    t.keys({"left", "left", "left"});
    EXPECT_EQ(editor.line_scroll, scrolled);
    EXPECT_GE(t.caret().x, INSET);
    t.keys({"home"});
    EXPECT_EQ(editor.line_scroll, 0);
    EXPECT_NEAR(t.caret().x, INSET, 1e-9);
    t.keys({"right", "right"});
    EXPECT_EQ(editor.line_scroll, 0);
    t.keys({"end"});
    EXPECT_NEAR(t.caret().x + t.caret().width, right, 1e-9);
    // Deleting at the end brings the text in from the left rather than leaving room after it.
    scrolled = editor.line_scroll;
    t.keys({"delete", "delete", "delete"});
    EXPECT_LT(editor.line_scroll, scrolled);
    EXPECT_NEAR(t.caret().x + t.caret().width, right, 1e-9);

    // Nothing is drawn between the right inset and the bezel, where the digits ran before.
    platform::Image field = appkit::render(*t.port);
    auto row_of = [&](double y) { return field.row(static_cast<std::uint32_t>(y)); };
    auto column = static_cast<std::size_t>(right + 1) * 4;
    for (double y = 8; y < 22; ++y)
        EXPECT_EQ(row_of(y)[column], row_of(3)[column]) << y;

    // A click on a character of the scrolled line puts the insertion point before it.
    std::size_t at = editor.string().size() - 6;
    base::Rect before = platform::backend().drawing().insertion_rect(*t.port, at);
    ASSERT_GT(before.x, INSET);
    t.click(*t.port, {before.x, 15});
    t.type("X");
    EXPECT_EQ(t.port->current_editor()->string().substr(at, 2), "X7");

    // An emptied field shows from its start.
    t.port->current_editor()->select_all();
    t.keys({"delete"});
    EXPECT_EQ(t.port->current_editor()->line_scroll, 0);
}

// The invariant: a scrollable text view's document is as tall as its text, never shorter than
// its scroll view, whatever sets the text, and a scroller's knob shows beside the text exactly
// while the document is taller.
TEST(TextDocument, GrowsWithItsTextUnderAScroller) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    auto scroll = appkit::ScrollView::with_text_view({0, 0, 300, 74});
    EXPECT_TRUE(scroll->has_vertical_scroller);
    appkit::TextView& text = *scroll->text_view();
    text.font = appkit::Font::named("Menlo", 12).value_or(appkit::Font::system(12));
    text.container_inset = {8, 6};
    auto root = std::make_shared<appkit::View>(base::Rect{0, 0, 300, 74});
    root->flipped = true;
    root->wants_layer().background = appkit::Color::bytes(255, 255, 255);
    root->add_subview(scroll);
    // The knob's column, at the scroll view's right edge.
    auto knob = [&] {
        platform::Image image = appkit::render(*root);
        int ink = 0;
        for (std::uint32_t y = 0; y < 74; ++y)
            ink += image.row(y)[295 * 4] < 250;
        return ink > 0;
    };

    text.set_string("Notes\nMail");
    EXPECT_EQ(text.frame.height, 74);
    EXPECT_FALSE(knob());
    std::string names;
    for (const char* name : {"Safari", "Mail", "Notes", "Music", "Photos", "Calendar", "Maps",
                             "Messages", "FaceTime", "Reminders", "Contacts", "Books", "News"})
        names += std::string(name) + "\n";
    names.pop_back();
    text.set_string(names);
    EXPECT_DOUBLE_EQ(text.frame.height, text.used_height() + 12);
    EXPECT_GT(text.frame.height, 74 * 2);
    EXPECT_TRUE(knob());
    scroll->scroll_to({0, 1e6});
    EXPECT_DOUBLE_EQ(scroll->content_offset.y, text.frame.height - 74);
    // A final line feed's empty line, where the insertion point then stands, is room too.
    double lines = text.frame.height;
    text.insert_text("\n");
    EXPECT_GT(text.frame.height, lines);
    text.set_string("Books");
    EXPECT_EQ(text.frame.height, 74);
    EXPECT_FALSE(knob());
}

// The invariant: the wheel scrolls the innermost scroll view under the pointer that can move; one
// whose document fits in it passes the wheel on to the one around it.
TEST(Wheel, PassesOverAScrollViewWhoseDocumentFits) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    Typing t(mac);
    // A page taller than the window, holding a short and a long text view.
    auto page = std::make_shared<appkit::ScrollView>(base::Rect{0, 0, 600, 400});
    auto document = std::make_shared<appkit::View>(base::Rect{0, 0, 600, 1000});
    document->flipped = true;
    page->document = document;
    auto text_box = [&](base::Rect frame, int lines) {
        auto box = appkit::ScrollView::with_text_view(frame);
        std::string text = "line";
        for (int i = 1; i < lines; ++i)
            text += "\nline";
        box->text_view()->set_string(text);
        document->add_subview(box);
        return box;
    };
    auto short_box = text_box({20, 300, 200, 74}, 2);
    auto long_box = text_box({300, 300, 200, 74}, 20);
    t.canvas->add_subview(page);
    page->scroll_to({0, 200});

    mac.user_scroll({100 + 100, 400 + 140}, -3); // over the short box, 100 points up the page
    t.loop.run_once();
    EXPECT_EQ(short_box->content_offset.y, 0);
    EXPECT_EQ(page->content_offset.y, 230);
    mac.user_scroll({100 + 400, 400 + 110}, -3); // over the long box, now 70 points up
    t.loop.run_once();
    EXPECT_EQ(long_box->content_offset.y, 30);
    EXPECT_EQ(page->content_offset.y, 230);
}

} // namespace
