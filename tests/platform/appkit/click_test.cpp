// A person's mouse and keyboard on the program's own windows, status item, popover and menus,
// through the simulated Mac: what they reach is what the drawing shows under the pointer.
#include "notes_scene.h"
#include "platform/appkit.h"
#include "platform/appkit/click.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/render.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "sim/mac.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace appkit = platform::appkit;

// Every action sent, as the sender's tag, and the event being dispatched with it.
struct Log : appkit::Target {
    std::vector<std::int64_t> tags;
    std::vector<std::optional<appkit::Event>> events;
    void perform(std::string_view, appkit::View& sender) override {
        tags.push_back(sender.tag);
        events.push_back(appkit::current_event());
    }
};

std::shared_ptr<appkit::Button> button(appkit::View& parent, Log& log, base::Rect frame,
                                       std::int64_t tag) {
    auto b = std::make_shared<appkit::Button>("B", frame);
    b->tag = tag;
    b->target = &log;
    b->action = "press:";
    parent.add_subview(b);
    return b;
}

std::shared_ptr<appkit::View> flipped(base::Rect frame) {
    auto v = std::make_shared<appkit::View>(frame);
    v->flipped = true;
    return v;
}

// The invariant: a click at a point of what the window shows reaches the control drawn there,
// through flipped views and a scrolled document, never a hidden view or one clicks pass
// through, and a disabled control takes the click without acting.
TEST(Clicks, ReachTheControlDrawnUnderThePoint) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    Log log;

    // 400 x 300 at AppKit (100, 100): its top-left is the global point (100, 500).
    appkit::Window window({100, 100, 400, 300}, appkit::style::titled, false);
    auto canvas = flipped({0, 0, 400, 300});
    window.content_view->add_subview(canvas);
    button(*canvas, log, {0, 200, 190, 100}, 99); // behind everything below it
    button(*canvas, log, {10, 10, 100, 30}, 1);
    button(*canvas, log, {10, 50, 100, 30}, 2)->hidden = true;
    button(*canvas, log, {10, 210, 100, 30}, 3)->enabled = false;
    // Artwork over a button lets clicks through; a plain view inside one hands them up.
    auto art = button(*canvas, log, {10, 130, 100, 30}, 4);
    auto artwork = flipped({0, 0, 100, 30});
    artwork->ignores_hits = true;
    art->add_subview(artwork);
    button(*canvas, log, {10, 170, 100, 25}, 5)
        ->add_subview(std::make_shared<appkit::Label>("title", base::Rect{0, 0, 100, 25}));
    // A scroll view whose flipped document is scrolled 500 points down.
    auto scroll = std::make_shared<appkit::ScrollView>(base::Rect{200, 10, 180, 200});
    scroll->document = flipped({0, 0, 180, 1000});
    button(*scroll->document, log, {10, 20, 100, 30}, 10);
    button(*scroll->document, log, {10, 520, 100, 30}, 11);
    scroll->scroll_to({0, 500});
    canvas->add_subview(scroll);
    window.order_front_regardless();

    struct Case {
        double x, y; // from the window's top-left, y down
        std::vector<std::int64_t> pressed;
    };
    for (const Case& c : std::vector<Case>{
             {20, 20, {1}},    // not the mirrored spot 280 points lower
             {20, 280, {99}},  // nor the other way round
             {20, 60, {}},     // hidden
             {20, 220, {}},    // disabled, over 99
             {150, 220, {99}}, // beside it
             {20, 140, {4}},   // through the artwork
             {20, 180, {5}},   // up from the label
             {220, 40, {11}},  // the document's row at 520, scrolled up to 20
             {220, 250, {}},   // below the scroll view
             {395, 5, {}},     // on the canvas only
         }) {
        log.tags.clear();
        mac.user_click({100 + c.x, 500 + c.y});
        loop.run_once(); // the click reaches the program on its main thread
        EXPECT_EQ(log.tags, c.pressed) << c.x << "," << c.y;
    }

    // The wheel over the scroll view takes it back to the top: the first row is under the
    // same spot. Over the canvas alone the wheel scrolls nothing.
    mac.user_scroll({150, 550}, 50);
    loop.run_once();
    EXPECT_EQ(scroll->content_offset.y, 500);
    mac.user_scroll({320, 600}, 50);
    loop.run_once();
    EXPECT_EQ(scroll->content_offset.y, 0);
    log.tags.clear();
    mac.user_click({320, 535});
    loop.run_once();
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{10}));
}

// The invariant: a pop-up button opens its menu on a click and sends its action when the
// user chooses an item; a text field takes the keyboard on a click, types what the user types
// and deletes backwards; keys reach the window only while the program is in front.
TEST(Clicks, PopUpMenusAndTextFieldsTakeTheUsersHand) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    Log log;

    appkit::Window window({100, 100, 400, 300}, appkit::style::titled, false);
    auto canvas = flipped({0, 0, 400, 300});
    window.content_view->add_subview(canvas);
    auto popup = std::make_shared<appkit::PopUpButton>(base::Rect{10, 10, 150, 24}, false);
    popup->tag = 7;
    popup->target = &log;
    popup->action = "choose:";
    for (const char* title : {"One", "Two", "Three"})
        popup->add_item(title);
    canvas->add_subview(popup);
    auto field = std::make_shared<appkit::Label>("8765", base::Rect{10, 50, 150, 22});
    field->editable = true;
    canvas->add_subview(field);

    // Choosing while no menu is open does nothing.
    mac.user_choose("Two");
    loop.run_once();
    EXPECT_TRUE(log.tags.empty());

    window.make_key_and_order_front();
    platform::backend().appkit().activate_ignoring_other_apps();
    mac.user_click({120, 510});
    loop.run_once();
    mac.user_choose("Four"); // no such item: the menu stays open
    mac.user_choose("Three");
    loop.run_once();
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{7}));
    EXPECT_EQ(popup->selected, 2u);

    // After the end of the text, where the insertion point goes.
    mac.user_click({200, 560});
    loop.run_once();
    ASSERT_NE(field->current_editor(), nullptr);
    for (int i = 0; i < 2; ++i)
        mac.user_stroke(*sim::parse_user_key("delete"), sim::SceneChange::Stroke::press);
    mac.user_type("99");
    loop.run_once();
    EXPECT_EQ(field->text, "8799");

    // With another app in front the keys are that app's.
    mac.user_activate(mac.pid_of("Notes"));
    mac.user_type("1");
    loop.run_once();
    EXPECT_EQ(field->text, "8799");
}

// The invariant: the status item acts on the mouse ups it was told to, with the click as the
// current event; the popover's content takes clicks at points of what it shows; the open menu
// takes the user's choice by title and closes; a click elsewhere closes the transient popover.
TEST(Clicks, StatusItemPopoverAndMenuAreReachable) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    Log log;

    auto item = appkit::status_item(27);
    item->button->tag = 50;
    item->button->target = &log;
    item->button->action = "statusItemClicked:";
    item->button->send_action_on = appkit::event_mask(appkit::EventType::left_mouse_up) |
                                   appkit::event_mask(appkit::EventType::right_mouse_up);
    using How = sim::SceneChange::StatusClick;
    for (How how : {How::left, How::right, How::control})
        mac.user_click_status_item(how);
    loop.run_once();
    ASSERT_EQ(log.events.size(), 3u);
    EXPECT_EQ(log.events[0]->type, appkit::EventType::left_mouse_up);
    EXPECT_EQ(log.events[1]->type, appkit::EventType::right_mouse_up);
    EXPECT_EQ(log.events[2]->type, appkit::EventType::left_mouse_up);
    EXPECT_EQ(log.events[2]->modifier_flags, appkit::modifier::control);

    appkit::Menu menu;
    for (auto [title, tag] : {std::pair{"Pause", 11}, std::pair{"Quit", 14}}) {
        auto entry = std::make_shared<appkit::MenuItem>(title, "menuCommand:", "");
        entry->tag = tag;
        entry->target = &log;
        menu.add_item(entry);
    }
    menu.item_with_tag(14)->enabled = false;
    menu.pop_up(nullptr, {0, 0}, item->button.get());
    log.tags.clear();
    mac.user_choose("Quit"); // disabled
    loop.run_once();
    EXPECT_TRUE(menu.is_open());
    mac.user_choose("Pause");
    loop.run_once();
    EXPECT_FALSE(menu.is_open());
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{11}));

    appkit::Popover popover;
    popover.content_view_controller = std::make_shared<appkit::ViewController>();
    auto content = flipped({0, 0, 360, 372});
    button(*content, log, {16, 322, 282, 34}, 10);
    popover.content_view_controller->view = content;
    log.tags.clear();
    mac.user_click_popover({30, 330}); // not shown yet
    loop.run_once();
    EXPECT_TRUE(log.tags.empty());
    popover.show({0, 0, 27, 22}, item->button.get(), appkit::RectEdge::min_y);
    for (base::Point p : {base::Point{30, 30}, base::Point{30, 330}})
        mac.user_click_popover(p);
    loop.run_once();
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{10}));

    appkit::Window window({100, 100, 400, 300}, appkit::style::titled, false);
    window.order_front_regardless();
    mac.user_click({300, 650});
    loop.run_once();
    EXPECT_FALSE(popover.shown());
}

// The invariant: what the window server shows of a window follows its views once the run
// loop's round that changed them ends, and a window nobody changed is not drawn again.
TEST(Display, AWindowIsDrawnAgainWhenItsViewsChange) {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 400, 300}, 1}};
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();

    appkit::Window window({100, 100, 100, 100}, appkit::style::borderless, true);
    window.level = appkit::level::status;
    auto colour = [&](std::uint8_t red) {
        auto view = std::make_shared<appkit::View>(base::Rect{0, 0, 100, 100});
        view->wants_layer().background = appkit::Color::bytes(red, 0, 0);
        return view;
    };
    window.content_view->add_subview(colour(200));
    window.order_front_regardless();

    // The window's middle: 150 from the left, 300 - 150 from the top.
    auto red_at_middle = [&] {
        std::promise<std::optional<platform::Image>> done;
        mac.screen_capture().capture_rect({0, 0, 400, 300},
                                          [&](auto image) { done.set_value(std::move(image)); });
        auto image = done.get_future().get();
        return image.value().row(150)[150 * 4 + 2];
    };
    EXPECT_EQ(red_at_middle(), 200);
    window.content_view->remove_subview(window.content_view->subviews().front().get());
    window.content_view->add_subview(colour(90));
    EXPECT_EQ(red_at_middle(), 200); // until the round ends
    loop.run_once();
    EXPECT_EQ(red_at_middle(), 90);
    EXPECT_FALSE(window.content_view->subtree_needs_display(false));

    // A field written directly shows once it is marked.
    auto& layer = *window.content_view->subviews().front()->layer;
    layer.background = appkit::Color::bytes(40, 0, 0);
    loop.run_once();
    EXPECT_EQ(red_at_middle(), 90);
    window.content_view->subviews().front()->needs_display = true;
    loop.run_once();
    EXPECT_EQ(red_at_middle(), 40);
}

// The invariant: the content never becomes smaller than the minimum in either direction, and
// the window keeps its top edge where it was, its title bar above the content.
TEST(Window, ContentSizeHonoursTheMinimum) {
    sim::Mac mac(testing_support::notes_desktop());
    base::Scoped<platform::Backend> backend(mac);
    struct Case {
        base::Size asked, got;
    };
    for (const Case& c : std::vector<Case>{{{1000, 800}, {1000, 800}},
                                           {{500, 800}, {860, 800}},
                                           {{1000, 300}, {1000, 560}},
                                           {{10, 10}, {860, 560}}}) {
        appkit::Window window({100, 100, 1040, 700}, appkit::style::titled, false);
        window.content_min_size = {860, 560};
        window.set_content_size(c.asked);
        base::Rect content = window.content_rect();
        EXPECT_EQ(content.width, c.got.width) << c.asked.width << "x" << c.asked.height;
        EXPECT_EQ(content.height, c.got.height) << c.asked.width << "x" << c.asked.height;
        EXPECT_EQ(window.frame.height, c.got.height + appkit::title_bar::HEIGHT);
        EXPECT_EQ(window.frame.y + window.frame.height, 800 + appkit::title_bar::HEIGHT);
        EXPECT_EQ(window.content_view->frame.width, c.got.width);
        EXPECT_EQ(window.content_view->frame.height, c.got.height);
    }
}

} // namespace
