// A person's editing keys and clicks on the program's own window: where the insertion point
// goes in a field and in a multi-line text view, what Shift selects, and Tab from field to
// field. Each case ends by typing X, so that where the typing went is the text itself.
#include "notes_scene.h"
#include "own_window.h"
#include "platform/appkit.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "platform/pasteboard.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace appkit = platform::appkit;

// Two fields and a text view on the program's window.
struct Editing : test::OwnWindow {
    explicit Editing(sim::Mac& mac) : OwnWindow(mac) {
        for (const auto& field : {port, other}) {
            field->editable = true;
            field->bezeled = true;
            canvas->add_subview(field);
        }
        text->font = appkit::Font::named("Menlo", 12).value_or(appkit::Font::system(12));
        text->container_inset = {8, 6};
        canvas->add_subview(text);
        show();
    }
    // A click where the view draws the insertion point before byte `offset` of its text.
    void click_at(const appkit::View& view, std::size_t offset) { click(view, at(view, offset)); }
    // Where the view draws the insertion point before byte `offset` of its text, halfway down.
    static base::Point at(const appkit::View& view, std::size_t offset) {
        base::Rect caret = platform::backend().drawing().insertion_rect(view, offset);
        return {caret.x, caret.y + caret.height / 2};
    }
    // What the field shows, its editor's text while it is being edited.
    static std::string shown(const appkit::Label& field) {
        const appkit::TextView* editor = field.current_editor();
        return editor ? editor->string() : field.text;
    }

    std::shared_ptr<appkit::Label> port =
        std::make_shared<appkit::Label>("8765", base::Rect{10, 300, 150, 22});
    std::shared_ptr<appkit::Label> other =
        std::make_shared<appkit::Label>("22", base::Rect{10, 340, 150, 22});
    std::shared_ptr<appkit::TextView> text =
        std::make_shared<appkit::TextView>(base::Rect{200, 20, 300, 120});
};

// The invariant: from the insertion point after the field's text, the arrows, Home and End
// move it by characters (UTF-8 ones whole) and to the ends, Option with an arrow by words,
// Shift extends the selection from where it started, an arrow collapses a selection, and
// Return types nothing into a field.
TEST(EditingKeys, FieldKeysMoveTheInsertionPointAndSelect) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<const char*> keys;
        const char* after;
    };
    const Case cases[] = {
        {"Left twice", "8765", {"left", "left"}, "87X65"},
        {"Left past the start", "8765", {"left", "left", "left", "left", "left"}, "X8765"},
        {"Right at the end", "8765", {"right"}, "8765X"},
        {"Home", "8765", {"home"}, "X8765"},
        {"End after Home", "8765", {"home", "end"}, "8765X"},
        {"Cmd+Left", "8765", {"cmd+left"}, "X8765"},
        {"Cmd+Right after Cmd+Left", "8765", {"cmd+left", "cmd+right"}, "8765X"},
        {"Shift+Left twice", "8765", {"shift+left", "shift+left"}, "87X"},
        {"Shift+Right back from the same anchor",
         "8765",
         {"shift+left", "shift+left", "shift+right"},
         "876X"},
        {"Shift across the anchor",
         "8765",
         {"left", "left", "shift+left", "shift+right", "shift+right"},
         "87X5"},
        {"Left collapses a selection to its start",
         "8765",
         {"shift+left", "shift+left", "left"},
         "87X65"},
        {"Right collapses a selection to its end",
         "8765",
         {"home", "shift+right", "shift+right", "right"},
         "87X65"},
        {"Left over a two-byte letter", "ёж", {"left"}, "ёXж"},
        {"Shift+Left over two-byte letters", "ёжик", {"shift+left", "shift+left"}, "ёжX"},
        {"Return", "8765", {"return"}, "8765X"},
        {"Shift+Home", "8765", {"left", "shift+home"}, "X5"},
        {"Shift+End", "8765", {"home", "right", "shift+end"}, "8X"},
        {"Shift+Cmd+Left", "8765", {"left", "shift+cmd+left"}, "X5"},
        {"Shift+Cmd+Right", "8765", {"home", "right", "shift+cmd+right"}, "8X"},
        {"Shift+Up, to the start of the one line", "8765", {"left", "shift+up"}, "X5"},
        {"Shift+Down, to its end", "8765", {"home", "shift+down"}, "X"},
        {"Cmd+Up", "8765", {"cmd+up"}, "X8765"},
        {"Cmd+Down after Home", "8765", {"home", "cmd+down"}, "8765X"},
        {"Option+Left", "one two.three", {"option+left"}, "one two.Xthree"},
        {"Option+Left twice, over the full stop",
         "one two.three",
         {"option+left", "option+left"},
         "one Xtwo.three"},
        {"Option+Left past the start",
         "one two.three",
         {"option+left", "option+left", "option+left", "option+left"},
         "Xone two.three"},
        {"Option+Right", "one two.three", {"home", "option+right"}, "oneX two.three"},
        {"Option+Right twice",
         "one two.three",
         {"home", "option+right", "option+right"},
         "one twoX.three"},
        {"Option+Right from a selection's end",
         "one two.three",
         {"home", "shift+right", "option+right"},
         "oneX two.three"},
        {"Shift+Option+Left twice",
         "one two.three",
         {"shift+option+left", "shift+option+left"},
         "one X"},
        {"Shift+Option+Left back from the same anchor",
         "one two.three",
         {"home", "shift+option+right", "shift+option+right", "shift+option+left"},
         "Xtwo.three"},
        {"Option+Left over Cyrillic words", "ёж пион", {"option+left"}, "ёж Xпион"},
    };
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editing e(mac);
        e.port->text = c.text;
        e.click(*e.port, {145, 11}); // after the text
        ASSERT_TRUE(e.port->current_editor());
        e.keys(c.keys);
        e.type("X");
        EXPECT_EQ(Editing::shown(*e.port), c.after);
    }
}

// The invariant: a click inside a field's text puts the insertion point where the drawing shows
// it, between any two characters; a click in the bezel before or after the text, at its ends.
TEST(EditingKeys, AClickInAFieldPutsTheInsertionPointWhereItFell) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    const char* after[] = {"X8765", "8X765", "87X65", "876X5", "8765X"};
    for (std::size_t offset = 0; offset < std::size(after); ++offset) {
        SCOPED_TRACE(offset);
        Editing e(mac);
        e.click(*e.port, {145, 11}); // takes the keyboard first, so that the text is laid out
        e.click_at(*e.port, offset);
        e.type("X");
        EXPECT_EQ(Editing::shown(*e.port), after[offset]);
    }
    Editing e(mac);
    e.click(*e.port, {1, 11});
    e.type("X");
    EXPECT_EQ(Editing::shown(*e.port), "X8765");
}

// The invariant: a press in a field or a text view puts the insertion point where it fell and a
// drag from there selects up to where the button goes up, in either direction and across lines;
// typing replaces the selection, and Shift with an arrow moves the end that was dragged.
TEST(EditingKeys, ADragSelectsFromWhereThePressFell) {
    struct Case {
        const char* what;
        bool in_text_view;
        std::size_t from, to;
        std::vector<const char*> keys;
        const char* after;
    };
    const Case cases[] = {
        {"a field, rightwards", false, 1, 3, {}, "8X5"},
        {"a field, leftwards", false, 3, 1, {}, "8X5"},
        {"a field, leftwards, then Shift+Right", false, 3, 1, {"shift+right"}, "87X5"},
        {"a field, where it was pressed", false, 2, 2, {}, "87X65"},
        {"a text view, across lines", true, 2, 14, {}, "NoXail"},
        {"a text view, upwards, then Shift+Left", true, 14, 2, {"shift+left"}, "NXail"},
    };
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editing e(mac);
        e.text->set_string("Notes\nSafari\nMail");
        const appkit::View& view = c.in_text_view ? static_cast<appkit::View&>(*e.text) : *e.port;
        e.click(view, {1, 1}); // takes the keyboard first, so that the text is laid out
        e.drag(view, Editing::at(view, c.from), Editing::at(view, c.to));
        e.keys(c.keys);
        e.type("X");
        EXPECT_EQ(c.in_text_view ? e.text->string() : Editing::shown(*e.port), c.after);
    }
    // A drag that goes up outside the text view selects to the place nearest the pointer, here
    // the end of the text.
    Editing e(mac);
    e.text->set_string("Notes\nSafari\nMail");
    e.drag(*e.text, Editing::at(*e.text, 1), {500, 300});
    e.type("X");
    EXPECT_EQ(e.text->string(), "NX");
}

// The invariant: a drag past a field's edge scrolls its one line to show the place under the
// pointer and selects up to it; back past the other edge, the line scrolls back.
TEST(EditingKeys, ADragPastAFieldsEdgeScrollsItsLine) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    Editing e(mac);
    e.click(*e.port, {145, 11});
    e.type("1234567890123456789012345678901234567890");
    e.keys({"home"});
    appkit::TextView* editor = e.port->current_editor();
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->line_scroll, 0);
    const std::size_t size = editor->string().size();
    // From the first character to far beyond the right edge: the end shows, all selected.
    e.drag(*e.port, {5, 11}, {600, 11});
    EXPECT_GT(editor->line_scroll, 0);
    EXPECT_EQ(editor->selection, (std::pair{std::size_t{0}, size}));
    base::Rect end = platform::backend().drawing().insertion_rect(*e.port, size);
    EXPECT_LE(end.x, e.port->frame.width - appkit::Label::FIELD_TEXT_INSET);
    // From the end back past the left edge: the start shows again.
    e.drag(*e.port, {end.x, 11}, {-300, 11});
    EXPECT_EQ(editor->line_scroll, 0);
    EXPECT_EQ(editor->selection, (std::pair{std::size_t{0}, size}));
    e.type("X");
    EXPECT_EQ(Editing::shown(*e.port), "X");
}

// The invariant: a field keeps to its one line: the line and paragraph breaks of what is
// pasted or typed into it are left out, while a text view keeps them.
TEST(EditingKeys, AFieldLeavesOutTheLineBreaksOfWhatIsPasted) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    Editing e(mac);
    platform::Pasteboard& pasteboard = platform::backend().pasteboard();
    pasteboard.clear_contents();
    ASSERT_TRUE(
        pasteboard.set_string("80\r\n8\n1\u2028 \u2029x\u0085", platform::PASTEBOARD_STRING));
    e.click(*e.port, {145, 11});
    e.port->current_editor()->select_all();
    ASSERT_TRUE(e.port->current_editor()->paste());
    EXPECT_EQ(Editing::shown(*e.port), "8081 x");
    e.type("\u2029Y");
    EXPECT_EQ(Editing::shown(*e.port), "8081 xY");
    e.click(*e.text, {290, 110});
    ASSERT_TRUE(e.text->paste());
    EXPECT_EQ(e.text->string(), "80\r\n8\n1\u2028 \u2029x\u0085");
}

// The invariant: a view that leaves its window no longer takes its keys: with the field being
// edited or the text view gone, the window has no first responder, so Return presses the default
// button; the field keeps what was typed into it. A view that goes elsewhere in the window changes
// nothing.
TEST(EditingKeys, AViewThatLeavesTheWindowGivesUpTheKeys) {
    struct Pressed : appkit::Target {
        int count = 0;
        void perform(std::string_view, appkit::View&) override { ++count; }
    };
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    for (bool field : {true, false}) {
        SCOPED_TRACE(field ? "a field" : "a text view");
        Editing e(mac);
        Pressed pressed;
        auto save = std::make_shared<appkit::Button>("Save", base::Rect{400, 300, 100, 30});
        save->target = &pressed;
        save->action = "press:";
        save->key_equivalent = appkit::RETURN_KEY_EQUIVALENT;
        e.window.content_view->add_subview(save);
        e.click(field ? static_cast<appkit::View&>(*e.port) : *e.text, {145, 11});
        e.type("9");
        e.canvas->remove_subview(e.other.get());
        ASSERT_NE(e.window.first_responder(), nullptr);
        e.window.content_view->remove_subview(e.canvas.get());
        EXPECT_EQ(e.window.first_responder(), nullptr);
        e.keys({"return"});
        EXPECT_EQ(pressed.count, 1);
        EXPECT_EQ(field ? e.port->text : e.text->string(), field ? "87659" : "9");
    }
}

// The invariant: in a text view Return starts a new line where the insertion point is, and Up
// and Down go to the same column of the line above and below (in a fixed-pitch font), to the
// start from the first line and to the end from the last; Cmd+Left and Cmd+Right go to the
// ends of the line, Home and End and Cmd+Up and Cmd+Down to the ends of the text; with Shift
// each extends the selection.
TEST(EditingKeys, TextViewKeysGoBetweenLines) {
    struct Case {
        const char* what;
        std::vector<const char*> keys;
        const char* after;
    };
    const Case cases[] = {
        {"Return", {"return"}, "Notes\nSafari\nMail\nX"},
        {"Up", {"up"}, "Notes\nSafaXri\nMail"},
        {"Up twice", {"up", "up"}, "NoteXs\nSafari\nMail"},
        {"Up from the first line", {"up", "up", "up"}, "XNotes\nSafari\nMail"},
        {"Down after Up twice", {"up", "up", "down"}, "Notes\nSafaXri\nMail"},
        {"Down from the last line", {"cmd+left", "down"}, "Notes\nSafari\nMailX"},
        {"Cmd+Left", {"cmd+left"}, "Notes\nSafari\nXMail"},
        {"Cmd+Right on the line above", {"up", "cmd+right"}, "Notes\nSafariX\nMail"},
        {"Return in the middle", {"up", "return"}, "Notes\nSafa\nXri\nMail"},
        {"Home", {"home"}, "XNotes\nSafari\nMail"},
        {"Shift+Left over a line feed", {"cmd+left", "shift+left"}, "Notes\nSafariXMail"},
        {"Cmd+Up", {"cmd+up"}, "XNotes\nSafari\nMail"},
        {"Cmd+Down after Cmd+Up", {"cmd+up", "cmd+down"}, "Notes\nSafari\nMailX"},
        {"Shift+Up", {"shift+up"}, "Notes\nSafaX"},
        {"Shift+Up twice, then Shift+Down", {"shift+up", "shift+up", "shift+down"}, "Notes\nSafaX"},
        {"Shift+Down from the last line", {"cmd+left", "shift+down"}, "Notes\nSafari\nX"},
        {"Shift+Home", {"up", "shift+home"}, "Xri\nMail"},
        {"Shift+End", {"cmd+up", "shift+end"}, "X"},
        {"Shift+Cmd+Left", {"shift+cmd+left"}, "Notes\nSafari\nX"},
        {"Shift+Cmd+Right", {"up", "cmd+left", "shift+cmd+right"}, "Notes\nX\nMail"},
    };
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editing e(mac);
        e.text->set_string("Notes\nSafari\nMail");
        e.click(*e.text, {290, 110}); // below and right of the text: its end
        ASSERT_EQ(e.window.first_responder(), e.text.get());
        e.keys(c.keys);
        e.type("X");
        EXPECT_EQ(e.text->string(), c.after);
    }
    // Typed as a person types a list.
    Editing e(mac);
    e.click(*e.text, {290, 110});
    e.type("Notes");
    e.keys({"return"});
    e.type("Mail");
    EXPECT_EQ(e.text->string(), "Notes\nMail");
}

// The invariant: Return that a field or no text takes presses the window's default button, the
// first enabled and shown button whose key equivalent is Return; in a text view it starts a
// line instead.
TEST(EditingKeys, ReturnPressesTheDefaultButton) {
    struct Pressed : appkit::Target {
        int count = 0;
        void perform(std::string_view, appkit::View&) override { ++count; }
    };
    struct Case {
        const char* what;
        bool in_text_view;
        bool enabled;
        bool hidden;
        const char* key_equivalent;
        int pressed;
    };
    const Case cases[] = {
        {"in a field", false, true, false, "\r", 1},
        {"in a text view", true, true, false, "\r", 0},
        {"disabled", false, false, false, "\r", 0},
        {"hidden", false, true, true, "\r", 0},
        {"no default button", false, true, false, "", 0},
    };
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editing e(mac);
        Pressed pressed;
        auto save = std::make_shared<appkit::Button>("Save", base::Rect{400, 300, 100, 30});
        save->target = &pressed;
        save->action = "press:";
        save->enabled = c.enabled;
        save->hidden = c.hidden;
        save->key_equivalent = c.key_equivalent;
        e.canvas->add_subview(save);
        if (c.in_text_view)
            e.click(*e.text, {290, 110});
        else
            e.click(*e.port, {145, 11});
        e.keys({"return"});
        EXPECT_EQ(pressed.count, c.pressed);
        EXPECT_EQ(Editing::shown(*e.port), "8765");
        EXPECT_EQ(e.text->string(), c.in_text_view ? "\n" : "");
    }
    // With nothing being edited too.
    Editing e(mac);
    Pressed pressed;
    auto save = std::make_shared<appkit::Button>("Save", base::Rect{400, 300, 100, 30});
    save->target = &pressed;
    save->action = "press:";
    save->key_equivalent = appkit::RETURN_KEY_EQUIVALENT;
    e.canvas->add_subview(save);
    e.keys({"return"});
    EXPECT_EQ(pressed.count, 1);
}

// The invariant: lines typed past the bottom of a text view in a scroll view stay in sight, the
// view growing to hold them; Up to the first line scrolls back to the top.
TEST(EditingKeys, ATextViewInAScrollViewKeepsTheInsertionPointInSight) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    Editing e(mac);
    auto scroll = appkit::ScrollView::with_text_view({200, 200, 300, 74});
    appkit::TextView& text = *scroll->text_view();
    text.font = e.text->font;
    text.container_inset = {8, 6};
    e.canvas->add_subview(scroll);
    e.click(*scroll, {150, 37});
    ASSERT_EQ(e.window.first_responder(), &text);
    // Where the insertion point lies in the scroll view's visible part, from its top.
    auto caret = [&] {
        std::size_t at = text.selection ? text.selection->first : text.string().size();
        base::Rect r = platform::backend().drawing().insertion_rect(text, at);
        return std::pair{r.y - scroll->content_offset.y, r.y + r.height - scroll->content_offset.y};
    };
    const char* names[] = {"Notes", "Mail", "Safari", "Music", "Photos", "Maps", "Books"};
    for (const char* name : names) {
        if (name != names[0]) e.keys({"return"});
        e.type(name);
        auto [top, bottom] = caret();
        EXPECT_GE(top, 0) << name;
        EXPECT_LE(bottom, scroll->frame.height) << name;
    }
    EXPECT_GT(scroll->content_offset.y, 0);
    EXPECT_GE(text.frame.height, text.used_height());
    e.keys({"up", "up", "up", "up", "up", "up"});
    EXPECT_EQ(scroll->content_offset.y, 0);
    e.type("X");
    EXPECT_EQ(text.string().substr(0, 6), "NoteXs");
}

// The invariant: Tab and Shift+Tab take the focus round the window's editable fields and text
// views in the order of the view tree, from the last back to the first; a field takes it with
// its text selected, so typing replaces it.
TEST(EditingKeys, TabAndShiftTabGoFromFieldToField) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    {
        Editing e(mac);
        e.click(*e.port, {145, 11});
        e.keys({"tab"});
        e.type("X");
        EXPECT_EQ(Editing::shown(*e.other), "X");
        e.keys({"tab"});
        e.type("Y");
        EXPECT_EQ(e.text->string(), "Y");
        e.keys({"tab"});
        e.type("Z");
        EXPECT_EQ(Editing::shown(*e.port), "Z");
    }
    {
        Editing e(mac);
        e.click(*e.port, {145, 11});
        e.keys({"shift+tab"});
        EXPECT_EQ(e.window.first_responder(), e.text.get());
        e.keys({"shift+tab"});
        e.type("X");
        EXPECT_EQ(Editing::shown(*e.other), "X");
        EXPECT_EQ(Editing::shown(*e.port), "8765");
    }
}

} // namespace
