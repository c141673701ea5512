// What stays up under a person's hand on the program's own window: a sheet that takes the
// window's clicks and keys, a field being edited that shows each key, and a pop-up menu whose
// button the window drops while it is open.
#include "notes_scene.h"
#include "platform/appkit.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/click.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "sim/mac.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace appkit = platform::appkit;

struct Log : appkit::Target {
    std::vector<std::int64_t> tags;
    void perform(std::string_view, appkit::View& sender) override { tags.push_back(sender.tag); }
};

std::shared_ptr<appkit::View> flipped(base::Rect frame) {
    auto v = std::make_shared<appkit::View>(frame);
    v->flipped = true;
    return v;
}

// The program's window in front and key: 600 x 400 at AppKit (100, 100), so its content's
// top-left is the global point (100, 400).
struct OwnWindow {
    explicit OwnWindow(sim::Mac& mac) : mac(mac) {
        canvas->add_subview(button);
        canvas->add_subview(field);
        window.content_view->add_subview(canvas);
        button->target = &log;
        button->action = "press:";
        button->tag = 1;
        field->editable = true;
        field->bezeled = true;
        window.make_key_and_order_front();
        platform::backend().appkit().activate_ignoring_other_apps();
    }
    // A click at a point from the content's top-left, and the round that hands it over.
    void click(base::Point p) {
        mac.user_click({100 + p.x, 400 + p.y});
        loop.run_once();
    }
    void key(const char* chord) {
        mac.user_stroke(*sim::parse_user_key(chord), sim::SceneChange::Stroke::press);
        loop.run_once();
    }
    // What the screen shows of the content: blue, green, red and alpha of each point.
    std::vector<std::uint8_t> pixels() {
        std::promise<std::optional<platform::Image>> done;
        mac.screen_capture().capture_rect({100, 400, 600, 400},
                                          [&](auto image) { done.set_value(std::move(image)); });
        auto image = done.get_future().get();
        std::vector<std::uint8_t> out;
        for (std::uint32_t y = 0; y < image->height(); ++y)
            out.insert(out.end(), image->row(y).begin(), image->row(y).end());
        return out;
    }

    sim::Mac& mac;
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    Log log;
    appkit::Window window{{100, 100, 600, 400}, appkit::style::titled, false};
    std::shared_ptr<appkit::View> canvas = flipped({0, 0, 600, 400});
    std::shared_ptr<appkit::Button> button =
        std::make_shared<appkit::Button>("Behind", base::Rect{10, 20, 120, 30});
    std::shared_ptr<appkit::Label> field =
        std::make_shared<appkit::Label>("8765", base::Rect{10, 300, 150, 22});
};

// The invariant: while a sheet is up, a click on one of its drawn buttons answers it with that
// button's response, Return answers with the default (first) button and Escape with the Cancel
// button; nothing else of the window takes a click or a key, not even its field being edited.
TEST(Sheets, TakeTheirWindowsClicksAndKeys) {
    struct Case {
        const char* what;
        std::optional<std::size_t> cancel;
        std::function<void(OwnWindow&, const std::vector<base::Rect>&)> act;
        std::optional<int> answer;
    };
    const Case cases[] = {
        {"the default button", 1, [](OwnWindow& w, auto& b) { w.click(b[0].center()); }, 1000},
        {"the other button", 1, [](OwnWindow& w, auto& b) { w.click(b[1].center()); }, 1001},
        {"Return", std::nullopt, [](OwnWindow& w, auto&) { w.key("return"); }, 1000},
        {"Escape", 1, [](OwnWindow& w, auto&) { w.key("escape"); }, 1001},
        {"Escape without a Cancel button", std::nullopt,
         [](OwnWindow& w, auto&) { w.key("escape"); }, std::nullopt},
        {"the window's button behind", 1,
         [](OwnWindow& w, auto&) {
             w.click({20, 30});
         },
         std::nullopt},
        {"typing into the field behind", 1,
         [](OwnWindow& w, auto&) {
             w.mac.user_type("1");
             w.key("delete");
             w.key("cmd+a");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Mac mac(testing_support::notes_desktop());
        base::Scoped<platform::Backend> backend(mac);
        OwnWindow w(mac);
        w.click({140, 310}); // the field takes the keyboard, after its text
        ASSERT_TRUE(w.field->current_editor());
        std::vector<int> answers;
        appkit::Alert alert;
        alert.message_text = "Reset?";
        alert.informative_text = "It cannot be undone.";
        alert.buttons = {"Cancel", "Reset"};
        alert.cancel_button = c.cancel;
        alert.completion = [&](int response) { answers.push_back(response); };
        auto buttons = platform::backend().drawing().sheet_buttons(alert, 600);
        ASSERT_EQ(buttons.size(), 2u);
        ASSERT_TRUE(appkit::Alert::begin_sheet(w.window, alert));
        w.loop.run_once();
        // The default button is drawn in the accent colour where the clicks find it.
        auto pixels = w.pixels();
        std::size_t at = static_cast<std::size_t>(buttons[0].y + 4) * 600 * 4 +
                         static_cast<std::size_t>(buttons[0].x + 4) * 4;
        EXPECT_EQ((std::vector<int>{pixels[at], pixels[at + 1], pixels[at + 2]}),
                  (std::vector<int>{230, 115, 38}));

        c.act(w, buttons);
        EXPECT_EQ(answers, c.answer ? std::vector<int>{*c.answer} : std::vector<int>{});
        EXPECT_EQ(w.window.attached_sheet().has_value(), !c.answer);
        EXPECT_TRUE(w.log.tags.empty());
        EXPECT_EQ(w.field->text, "8765");
    }
}

// The invariant: the field editor lies outside the window's view tree, yet every key the
// person types shows on the screen in the round that takes it.
TEST(FieldEditor, WhatIsTypedShowsAsItIsTyped) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    OwnWindow w(mac);
    w.click({140, 310}); // after the text
    ASSERT_TRUE(w.field->current_editor());
    auto before = w.pixels();
    w.key("delete");
    auto deleted = w.pixels();
    EXPECT_NE(deleted, before);
    mac.user_type("4");
    w.loop.run_once();
    before = w.pixels();
    EXPECT_NE(before, deleted);
    EXPECT_EQ(w.field->text, "8764");
    // Select All and Delete leave the field empty, on the screen too.
    w.field->current_editor()->select_all();
    w.loop.run_once();
    auto selected = w.pixels();
    EXPECT_NE(selected, before);
    w.key("delete");
    EXPECT_EQ(w.field->text, "");
    EXPECT_NE(w.pixels(), selected);
    EXPECT_FALSE(w.window.content_view->subtree_needs_display(false));
}

// The invariant: a pop-up button whose menu is open stays alive while the window's views are
// rebuilt, so the person's choice still reaches its target; its window going away closes it.
TEST(PopUpMenus, TheChoiceOutlivesARebuildOfTheWindow) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    std::weak_ptr<appkit::PopUpButton> dropped;
    {
        OwnWindow w(mac);
        auto popup = std::make_shared<appkit::PopUpButton>(base::Rect{10, 100, 150, 24}, false);
        popup->tag = 7;
        popup->target = &w.log;
        popup->action = "choose:";
        for (const char* title : {"One", "Two"})
            popup->add_item(title);
        w.canvas->add_subview(popup);
        w.click({20, 110});
        // The page is rebuilt while the menu is open: the old button leaves the tree.
        w.window.content_view->remove_subview(w.canvas.get());
        w.canvas->remove_subview(popup.get());
        dropped = popup;
        popup.reset();
        ASSERT_FALSE(dropped.expired());
        mac.user_choose("Two");
        w.loop.run_once();
        EXPECT_EQ(w.log.tags, (std::vector<std::int64_t>{7}));
        EXPECT_TRUE(dropped.expired());

        popup = std::make_shared<appkit::PopUpButton>(base::Rect{10, 100, 150, 24}, false);
        popup->add_item("One");
        w.canvas->add_subview(popup);
        w.window.content_view->add_subview(w.canvas);
        w.click({20, 110});
        dropped = popup;
        w.canvas->remove_subview(popup.get());
        popup.reset();
        ASSERT_FALSE(dropped.expired());
    }
    EXPECT_TRUE(dropped.expired());
}

} // namespace
