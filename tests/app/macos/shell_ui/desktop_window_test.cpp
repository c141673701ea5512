/*
 * Sends key events to user_key_equivalent and checks the paste, select-all, copy or cut that
 * follows by looking at the text and the simulated pasteboard. A case installs a sim::Mac as the
 * backend, builds a window on it, adds a text view or an editable label, makes that the first
 * responder and then sends the key, since the shortcut acts on what has the focus. The
 * table-driven cases build all of this anew, so no pasteboard or text carries over from one to the
 * next.
 */
#include "app/macos/shell_ui/desktop_window.h"
#include "platform/pasteboard.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace appkit = platform::appkit;
using app::macos::shell_ui::DesktopWindow;

// The characters and the key code are given separately, so a case can pair a Cyrillic letter with
// the physical key that carries the Latin one: "м" with code 9 is the V key on a Russian layout.
appkit::Event key(std::uint64_t flags, std::string chars, std::uint16_t code) {
    appkit::Event e;
    e.type = appkit::EventType::key_down;
    e.modifier_flags = flags;
    e.characters_ignoring_modifiers = std::move(chars);
    e.key_code = code;
    return e;
}

TEST(DesktopWindow, CommandVPastesIntoEditableTextInAnyLayout) {
    constexpr std::uint64_t cmd = appkit::modifier::command;
    struct Case {
        const char* name;
        appkit::Event event;
        bool pastes;
    };
    // Code 9 decides when the character is a Cyrillic one, as with "м", but it does not rescue
    // "vv", which has the same code and must not paste. Shift turns the paste off, caps lock does
    // not.
    const Case cases[] = {
        {"Command+v", key(cmd, "v", 9), true},
        {"Command+V with caps lock", key(cmd | (1u << 16), "V", 9), true},
        {"Russian layout", key(cmd, "м", 9), true},
        {"Russian layout, another key", key(cmd, "и", 11), false},
        {"Command+Shift+V", key(cmd | appkit::modifier::shift, "v", 9), false},
        {"Control+V", key(appkit::modifier::control, "v", 9), false},
        {"Command+B", key(cmd, "b", 11), false},
        {"two Latin letters", key(cmd, "vv", 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Mac mac;
        // Declared after mac and before the window, so that the window and the field are destroyed
        // while the backend is still in scope.
        base::Scoped<platform::Backend> installed{mac};
        mac.pasteboard().clear_contents();
        mac.pasteboard().set_string("9000", platform::PASTEBOARD_STRING);
        DesktopWindow window({0, 0, 400, 300}, appkit::style::titled, false);
        auto field = std::make_shared<appkit::Label>("80", base::Rect{10, 10, 100, 24});
        field->editable = true;
        window.content_view->add_subview(field);
        window.make_first_responder(field);
        ASSERT_TRUE(field->current_editor());
        EXPECT_EQ(window.user_key_equivalent(c.event), c.pastes);
        // Focusing the field leaves the insertion point after its text, so "80" with "9000" pasted
        // becomes "809000"; had the text been selected, the result would be "9000".
        EXPECT_EQ(field->text, c.pastes ? "809000" : "80");
    }
}

// Command+A selects the field's whole text, so that what is typed next replaces it.
TEST(DesktopWindow, CommandASelectsAllOfTheTextInAnyLayout) {
    constexpr std::uint64_t cmd = appkit::modifier::command;
    struct Case {
        const char* name;
        appkit::Event event;
        // The text after a 9 is typed into "8000": "9" if all of it was selected, "80009" if the
        // key did nothing and the insertion point stayed at the end.
        const char* typed_over;
    };
    const Case cases[] = {
        {"Command+a", key(cmd, "a", 0), "9"},
        {"Russian layout", key(cmd, "ф", 0), "9"},
        {"Russian layout, another key", key(cmd, "ы", 1), "80009"},
        {"Command+Shift+A", key(cmd | appkit::modifier::shift, "a", 0), "80009"},
        {"Control+A", key(appkit::modifier::control, "a", 0), "80009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Mac mac;
        base::Scoped<platform::Backend> installed{mac};
        DesktopWindow window({0, 0, 400, 300}, appkit::style::titled, false);
        auto field = std::make_shared<appkit::Label>("8000", base::Rect{10, 10, 100, 24});
        field->editable = true;
        window.content_view->add_subview(field);
        window.make_first_responder(field);
        window.user_key_equivalent(c.event);
        window.type("9");
        EXPECT_EQ(field->text, c.typed_over);
    }
}

// Command+C puts the selection on the general pasteboard and Command+X takes it out of the text
// too; with nothing selected, or the pasteboard refusing it, nothing changes.
TEST(DesktopWindow, CommandCAndXCopyAndCutTheSelectionInAnyLayout) {
    constexpr std::uint64_t cmd = appkit::modifier::command;
    struct Case {
        const char* name;
        appkit::Event event;
        bool selected;
        bool refused;
        // No value means that the pasteboard holds no string; "before" means that the key never
        // touched it.
        std::optional<std::string> pasteboard;
        const char* text;
    };
    const Case cases[] = {
        {"Command+C", key(cmd, "c", 8), true, false, "76", "8765"},
        {"Command+X", key(cmd, "x", 7), true, false, "76", "85"},
        {"Russian layout, copy", key(cmd, "с", 8), true, false, "76", "8765"},
        {"Russian layout, cut", key(cmd, "ч", 7), true, false, "76", "85"},
        {"Command+Shift+C", key(cmd | appkit::modifier::shift, "c", 8), true, false, "before",
         "8765"},
        {"Command+C with nothing selected", key(cmd, "c", 8), false, false, "before", "8765"},
        {"Command+X with nothing selected", key(cmd, "x", 7), false, false, "before", "8765"},
        // The refused write leaves the pasteboard empty, as it was cleared for it.
        {"Command+X refused by the pasteboard", key(cmd, "x", 7), true, true, std::nullopt, "8765"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Mac mac;
        base::Scoped<platform::Backend> installed{mac};
        mac.pasteboard().set_string("before", platform::PASTEBOARD_STRING);
        // Comes after "before" is stored, as that write would be refused as well.
        mac.refuse_pasteboard_writes(c.refused);
        DesktopWindow window({0, 0, 400, 300}, appkit::style::titled, false);
        auto field = std::make_shared<appkit::Label>("8765", base::Rect{10, 10, 100, 24});
        field->editable = true;
        window.content_view->add_subview(field);
        window.make_first_responder(field);
        ASSERT_TRUE(field->current_editor());
        // The end is exclusive: positions 1 and 2 of "8765" are "76", so a cut leaves "85".
        if (c.selected) field->current_editor()->select(1, 3);
        window.user_key_equivalent(c.event);
        EXPECT_EQ(mac.pasteboard().string(platform::PASTEBOARD_STRING), c.pasteboard);
        EXPECT_EQ(field->text, c.text);
    }
    // A text that only shows copies, and cuts nothing.
    sim::Mac mac;
    base::Scoped<platform::Backend> installed{mac};
    DesktopWindow window({0, 0, 400, 300}, appkit::style::titled, false);
    auto text = std::make_shared<appkit::TextView>(base::Rect{0, 0, 200, 100});
    text->set_string("Notes\nMail");
    text->editable = false;
    window.content_view->add_subview(text);
    window.make_first_responder(text);
    // "Notes" and the line break take positions 0 to 5, so 6 to 10 is "Mail".
    text->select(6, 10);
    // The cut goes first, while the new pasteboard is still empty; after the copy, a cut that also
    // copied "Mail" would look the same as one that did nothing.
    window.user_key_equivalent(key(cmd, "x", 7));
    EXPECT_EQ(mac.pasteboard().string(platform::PASTEBOARD_STRING), std::nullopt);
    window.user_key_equivalent(key(cmd, "c", 8));
    EXPECT_EQ(mac.pasteboard().string(platform::PASTEBOARD_STRING), "Mail");
    EXPECT_EQ(text->string(), "Notes\nMail");
}

TEST(DesktopWindow, ReadOnlyTextAndOtherRespondersAreLeftToTheWindow) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed{mac};
    mac.pasteboard().set_string("x", platform::PASTEBOARD_STRING);
    DesktopWindow window({0, 0, 400, 300}, appkit::style::titled, false);
    auto text = std::make_shared<appkit::TextView>(base::Rect{0, 0, 200, 100});
    text->editable = false;
    window.content_view->add_subview(text);
    window.make_first_responder(text);
    appkit::Event paste = key(appkit::modifier::command, "v", 9);
    EXPECT_FALSE(window.user_key_equivalent(paste));
    EXPECT_EQ(text->string(), "");
    // Just the flag changes, with no new call to make_first_responder, so editability has to be
    // looked up when the key arrives and not when the view gets the focus.
    text->editable = true;
    EXPECT_TRUE(window.user_key_equivalent(paste));
    EXPECT_EQ(text->string(), "x");
    // The event that was just taken is declined once no responder is there to paste into.
    window.make_first_responder(nullptr);
    EXPECT_FALSE(window.user_key_equivalent(paste));
}

} // namespace
