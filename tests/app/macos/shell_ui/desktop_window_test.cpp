#include "app/macos/shell_ui/desktop_window.h"
#include "platform/pasteboard.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

namespace appkit = platform::appkit;
using app::macos::shell_ui::DesktopWindow;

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
    const Case cases[] = {
        {"Command+v", key(cmd, "v", 9), true},
        {"Command+V with caps lock", key(cmd | (1u << 16), "V", 9), true},
        {"Russian layout", key(cmd, "м", 9), true},
        {"Russian layout, another key", key(cmd, "с", 8), false},
        {"Command+Shift+V", key(cmd | appkit::modifier::shift, "v", 9), false},
        {"Control+V", key(appkit::modifier::control, "v", 9), false},
        {"Command+C", key(cmd, "c", 8), false},
        {"two Latin letters", key(cmd, "vv", 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Mac mac;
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
        EXPECT_EQ(field->text, c.pastes ? "809000" : "80");
    }
}

// Command+A selects the field's whole text, so that what is typed next replaces it.
TEST(DesktopWindow, CommandASelectsAllOfTheTextInAnyLayout) {
    constexpr std::uint64_t cmd = appkit::modifier::command;
    struct Case {
        const char* name;
        appkit::Event event;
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
    text->editable = true;
    EXPECT_TRUE(window.user_key_equivalent(paste));
    EXPECT_EQ(text->string(), "x");
    window.make_first_responder(nullptr);
    EXPECT_FALSE(window.user_key_equivalent(paste));
}

} // namespace
