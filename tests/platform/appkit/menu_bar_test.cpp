// The status item, open menus and the popover as the screen shows them, at the places a
// person clicks through the simulated Mac.
#include "platform/appkit.h"
#include "platform/appkit/click.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "sim/mac.h"
#include "sim/scene.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// One display, and another app's window with a button and a field being edited.
sim::Scene desktop() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 1}};
    scene.app("Notes")
        .window("Notes", {100, 500, 300, 200})
        .add(sim::button("OK", {10, 40, 100, 30}).named("ok"))
        .add(sim::text_field("", {10, 100, 200, 24}).named("note").focused_at_start());
    scene.frontmost = "Notes";
    return scene;
}

class MenuBar : public ::testing::Test {
  protected:
    // The screen's red, green and blue at a global point.
    std::array<int, 3> colour_at(base::Point p) {
        std::promise<std::optional<platform::Image>> done;
        mac.screen_capture().capture_rect({p.x, p.y, 1, 1},
                                          [&](auto image) { done.set_value(std::move(image)); });
        auto image = done.get_future().get();
        auto row = image.value().row(0);
        return {row[2], row[1], row[0]};
    }
    // The person presses each key (as the scene files name them) once, or types what follows
    // a "=".
    void keys(const std::vector<const char*>& names) {
        for (std::string_view name : names)
            if (name.starts_with('='))
                mac.user_type(name.substr(1));
            else
                mac.user_stroke(*sim::parse_user_key(name), sim::SceneChange::Stroke::press);
        loop.run_once();
    }
    // The menu bar's colour beside the status item's image: the button shows pressed there.
    std::array<int, 3> beside_status_image() { return colour_at({1405, 12}); }
    void right_click(base::Point p) {
        mac.user_move_pointer(p);
        mac.user_press_button(1);
        mac.user_release_button(1);
    }
    std::shared_ptr<appkit::Menu> menu(std::initializer_list<std::pair<const char*, int>> items) {
        auto out = std::make_shared<appkit::Menu>();
        for (auto [title, tag] : items) {
            auto item = tag < 0 ? appkit::MenuItem::separator()
                                : std::make_shared<appkit::MenuItem>(title, "menuCommand:", "");
            item->tag = tag;
            item->target = &log;
            out->add_item(item);
        }
        return out;
    }

    sim::Mac mac{desktop()};
    base::Scoped<platform::Backend> backend{mac};
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    Log log;
};

// The invariant: the status item shows at the right end of the menu bar and takes the left
// and right button there; its menu opens under it and takes a click on the row drawn at a
// point, a separator or a disabled row keeping it open; a click elsewhere closes it and does
// nothing else.
TEST_F(MenuBar, TheStatusItemAndItsMenuTakeClicksWhereTheyAreDrawn) {
    auto item = appkit::status_item(27);
    item->button->tag = 50;
    item->button->target = &log;
    item->button->action = "statusItemClicked:";
    item->button->send_action_on = appkit::event_mask(appkit::EventType::left_mouse_up) |
                                   appkit::event_mask(appkit::EventType::right_mouse_up);
    // 27 points wide, 10 from the screen's right edge, as high as the bar.
    EXPECT_EQ(item->window->frame, (base::Rect{1403, 876, 27, 24}));
    mac.user_click({1416, 12});
    right_click({1416, 12});
    loop.run_once();
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0]->type, appkit::EventType::left_mouse_up);
    EXPECT_EQ(log.events[1]->type, appkit::EventType::right_mouse_up);

    auto m = menu({{"Pause", 11}, {"", -1}, {"Quit", 14}});
    m->item_with_tag(14)->enabled = false;
    m->pop_up(nullptr, {0, 0}, item->button.get());
    ASSERT_TRUE(m->window());
    // Under the item, moved left to stay on the screen; the rows from the top: 5 of padding,
    // Pause, the separator, Quit.
    const base::Rect& f = m->window()->frame;
    EXPECT_EQ(f.y + f.height, 876);
    EXPECT_LE(f.x + f.width, 1440);
    EXPECT_EQ(m->window()->level, appkit::level::pop_up_menu);
    // A longer title widens the open menu, its top where it was, still on the screen.
    double width = f.width;
    m->item_with_tag(11)->title = "Pause the agent now, whatever it does";
    loop.run_once();
    EXPECT_GT(f.width, width);
    EXPECT_EQ(f.y + f.height, 876);
    EXPECT_LE(f.x + f.width, 1440);
    double x = f.x + 40;
    log.tags.clear();
    for (double y : {24.0 + 5 + 22 + 5, 24.0 + 5 + 22 + 11 + 11}) // the separator, Quit
        mac.user_click({x, y});
    loop.run_once();
    EXPECT_TRUE(m->is_open());
    EXPECT_TRUE(log.tags.empty());
    mac.user_click({x, 24 + 5 + 11});
    loop.run_once();
    EXPECT_FALSE(m->is_open());
    EXPECT_EQ(m->window(), nullptr);
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{11}));

    // Over the program's own window, the click that closes the menu presses nothing.
    appkit::Window window({100, 100, 400, 300}, appkit::style::titled, false);
    auto b = std::make_shared<appkit::Button>("B", base::Rect{0, 0, 400, 300});
    b->target = &log;
    b->action = "press:";
    b->tag = 7;
    window.content_view->add_subview(b);
    window.order_front_regardless();
    m->pop_up(nullptr, {0, 0}, item->button.get());
    log.tags.clear();
    mac.user_click({300, 650});
    loop.run_once();
    EXPECT_FALSE(m->is_open());
    EXPECT_TRUE(log.tags.empty());
    mac.user_click({300, 650});
    loop.run_once();
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{7}));
}

// The invariant: while a menu is open, whichever app is in front, it has the keyboard: Escape
// closes it, Up and Down move its highlight over the enabled items and stop at the ends, what
// is typed moves the highlight to the first enabled item whose title starts with it, case
// aside, and Return chooses the highlighted item or, with none, closes the menu; other keys,
// and keys with Command or Control, do nothing, and no key reaches the app in front. The status
// item shows pressed while the menu is open.
TEST_F(MenuBar, AnOpenMenuHasTheKeyboardWhicheverAppIsInFront) {
    auto item = appkit::status_item(27);
    loop.run_once();
    const auto bar = beside_status_image();
    auto m =
        menu({{"Pavonix panel", 16}, {"Pause", 11}, {"", -1}, {"Vision only", 12}, {"Quit", 14}});
    m->item_with_tag(14)->enabled = false;
    struct Case {
        const char* what;
        std::vector<const char*> keys;
        std::vector<std::int64_t> chosen;
        bool open;
    };
    for (const Case& c : std::vector<Case>{
             {"Escape", {"escape"}, {}, false},
             {"Return with nothing highlighted", {"return"}, {}, false},
             {"Down", {"down", "return"}, {16}, false},
             {"over the separator", {"down", "down", "down", "return"}, {12}, false},
             {"held at the end, the disabled item passed",
              {"down", "down", "down", "down", "return"},
              {12},
              false},
             {"Up from the bottom", {"up", "return"}, {12}, false},
             {"Up twice", {"up", "up", "return"}, {11}, false},
             {"Shift with Down", {"shift+down", "return"}, {}, false},
             {"a letter", {"=v", "return"}, {12}, false},
             {"the first title that starts so", {"=P", "return"}, {16}, false},
             {"letters typed one after another", {"=P", "=a", "=u", "return"}, {11}, false},
             {"Up from a typed highlight", {"=vi", "up", "return"}, {11}, false},
             {"a start no title has keeps the highlight", {"down", "=x", "return"}, {16}, false},
             {"a disabled item's title", {"=Q", "return"}, {}, false},
             {"a key it does not answer", {"left", "tab", "delete"}, {}, true},
             {"Command with a letter", {"cmd+a", "cmd+v"}, {}, true},
         }) {
        log.tags.clear();
        m->pop_up(nullptr, {0, 0}, item->button.get());
        loop.run_once();
        EXPECT_NE(beside_status_image(), bar) << c.what;
        keys(c.keys);
        EXPECT_EQ(log.tags, c.chosen) << c.what;
        EXPECT_EQ(m->is_open(), c.open) << c.what;
        if (m->is_open()) m->dismiss();
        loop.run_once();
        EXPECT_EQ(beside_status_image(), bar) << c.what;
    }
    // Nothing reached the field being edited in the app in front, nor its window's focus.
    EXPECT_EQ(mac.text("note"), "");
    EXPECT_EQ(mac.focused_element(mac.pid_of("Notes")), "note");
}

// The invariant: while another app is in front, a key that follows a click still on its way
// to the program goes in turn after it: to the menu the click opened, else to the app in front.
TEST_F(MenuBar, AKeyAfterTheClickThatOpensTheStatusMenuGoesToTheMenu) {
    auto item = appkit::status_item(27);
    auto m = menu({{"Pause", 11}, {"Vision only", 12}});
    struct PopsUp : appkit::Target {
        appkit::Menu* menu = nullptr;
        void perform(std::string_view, appkit::View& sender) override {
            menu->pop_up(nullptr, {0, 0}, &sender);
        }
    } pops_up;
    pops_up.menu = m.get();
    item->button->target = &pops_up;
    item->button->action = "statusItemClicked:";
    item->button->send_action_on = appkit::event_mask(appkit::EventType::right_mouse_up);
    loop.run_once();
    right_click({1416, 12});
    mac.user_type("v");
    loop.run_once();
    keys({"return"});
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(mac.text("note"), "");
    // With no menu opened, the key reaches the app in front.
    mac.user_click({1416, 12});
    mac.user_type("x");
    loop.run_once();
    EXPECT_FALSE(m->is_open());
    EXPECT_EQ(mac.text("note"), "x");
}

// The invariant: a shown popover has the keyboard whichever app is in front: Escape closes it,
// and no other key reaches the app in front; the status item shows pressed only while it is
// shown.
TEST_F(MenuBar, ThePopoverHasTheKeyboardAndEscapeClosesIt) {
    auto item = appkit::status_item(27);
    loop.run_once();
    const auto bar = beside_status_image();
    appkit::Popover popover;
    popover.content_view_controller = std::make_shared<appkit::ViewController>();
    popover.content_view_controller->view =
        std::make_shared<appkit::View>(base::Rect{0, 0, 360, 372});
    popover.show({0, 0, 27, 24}, item->button.get(), appkit::RectEdge::min_y);
    loop.run_once();
    EXPECT_NE(beside_status_image(), bar);
    keys({"down", "return", "cmd+escape", "=99", "tab"});
    EXPECT_TRUE(popover.shown());
    keys({"escape"});
    EXPECT_FALSE(popover.shown());
    EXPECT_EQ(beside_status_image(), bar);
    EXPECT_EQ(mac.text("note"), "");
    keys({"=1"});
    EXPECT_EQ(mac.text("note"), "1");
}

// The invariant: a pop-up button's menu opens with the selected item over the button, at
// least as wide as it, and a click on a row chooses that item; a click elsewhere chooses none.
TEST_F(MenuBar, APopUpButtonsMenuOpensOverTheButton) {
    appkit::Window window({100, 100, 400, 300}, appkit::style::titled, false);
    auto popup = std::make_shared<appkit::PopUpButton>(base::Rect{100, 200, 200, 24}, false);
    popup->tag = 7;
    popup->target = &log;
    popup->action = "choose:";
    for (const char* title : {"One", "Two", "Three"})
        popup->add_item(title);
    popup->selected = 1;
    window.content_view->add_subview(popup);
    window.order_front_regardless();

    // The content's top-left is the global point (100, 500); the button's middle lies 88
    // points down.
    mac.user_click({250, 588});
    loop.run_once();
    // "Two" is under the pointer now: a click there keeps it.
    mac.user_click({250, 588});
    loop.run_once();
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{7}));
    EXPECT_EQ(popup->selected, 1u);
    mac.user_click({250, 588});
    loop.run_once();
    mac.user_click({250, 588 + 22}); // "Three", a row lower
    loop.run_once();
    EXPECT_EQ(popup->selected, 2u);
    // The menu spans the button: its right end, with the rows of "One" and "Two" above it.
    mac.user_click({250, 588});
    loop.run_once();
    mac.user_click({395, 588 - 2 * 22});
    loop.run_once();
    EXPECT_EQ(popup->selected, 0u);
    log.tags.clear();
    mac.user_click({250, 588});
    loop.run_once();
    mac.user_click({700, 300});
    loop.run_once();
    mac.user_click({250, 588 + 22});
    loop.run_once();
    EXPECT_TRUE(log.tags.empty());

    // The keyboard: Escape closes the menu and leaves no choice pending; the arrows start from
    // the selected item, under the pointer as the menu opened, and hold at the ends.
    popup->selected = 1;
    auto open = [&] {
        mac.user_click({250, 588});
        loop.run_once();
    };
    open();
    keys({"escape"});
    EXPECT_FALSE(appkit::choose_menu_item("Three"));
    EXPECT_TRUE(log.tags.empty());
    struct Case {
        std::vector<const char*> keys;
        std::size_t selected;
    };
    for (const Case& c : std::vector<Case>{
             {{"down", "return"}, 2},
             {{"down", "return"}, 2},
             {{"up", "up", "up", "return"}, 0},
             {{"return"}, 0},
             {{"=t", "=h", "return"}, 2},
             {{"=tw", "return"}, 1},
         }) {
        open();
        keys(c.keys);
        EXPECT_EQ(popup->selected, c.selected);
        EXPECT_FALSE(appkit::choose_menu_item("One"));
    }
}

// The invariant: a key that reaches the key window in the round of the click that opens a
// pop-up button's menu goes to the menu, as every key does while it is open: the field being
// edited behind it keeps its text and selection, whatever is typed, Command+A included.
TEST_F(MenuBar, AKeyInTheRoundThatOpensAMenuGoesToTheMenu) {
    appkit::Window window({100, 100, 400, 300}, appkit::style::titled, false);
    auto field = std::make_shared<appkit::Label>("8765", base::Rect{100, 100, 150, 22});
    field->editable = true;
    auto popup = std::make_shared<appkit::PopUpButton>(base::Rect{100, 200, 200, 24}, false);
    popup->tag = 7;
    popup->target = &log;
    popup->action = "choose:";
    for (const char* title : {"System default", "Русский", "English"})
        popup->add_item(title);
    popup->selected = 0;
    window.content_view->add_subview(field);
    window.content_view->add_subview(popup);
    window.make_key_and_order_front();
    platform::backend().appkit().activate_ignoring_other_apps();
    // The content's top-left is the global point (100, 500): the field's middle lies 189
    // points down, the button's 88.
    mac.user_click({240, 689});
    loop.run_once();
    ASSERT_TRUE(field->current_editor());
    mac.user_click({250, 588});
    mac.user_type("ру");
    mac.user_stroke(*sim::parse_user_key("cmd+a"), sim::SceneChange::Stroke::press);
    loop.run_once();
    keys({"=e", "tab", "delete"});
    EXPECT_EQ(field->current_editor()->string(), "8765");
    EXPECT_EQ(field->current_editor()->selection, (std::pair<std::size_t, std::size_t>{4, 0}));
    EXPECT_EQ(window.first_responder(), field->current_editor());
    EXPECT_TRUE(log.tags.empty());
    keys({"return"});
    EXPECT_EQ(popup->selected, 1u);
    EXPECT_EQ(log.tags, (std::vector<std::int64_t>{7}));
    keys({"=5"});
    EXPECT_EQ(field->current_editor()->string(), "87655");
}

// Notes in front, with its File menu in the menu bar, a pop-up button whose menu opens under
// it, and a row with a context menu.
sim::Scene desktop_with_menus() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 1}};
    sim::AppSpec& notes = scene.app("Notes");
    notes.menu_bar = {sim::menu_bar_item("File", {sim::menu_item("New Note")}).named("file")};
    sim::ElementSpec sort = sim::button("Sort", {10, 40, 100, 24}).named("sort");
    sort.on_press = sim::OnPress::show_menu;
    sim::ElementSpec menu = sim::element("AXMenu").at({0, 26, 160, 44});
    menu.hidden = true;
    sort.with_child(std::move(menu)
                        .with_child(sim::menu_item("By Name").at({0, 0, 160, 22}))
                        .with_child(sim::menu_item("By Date").at({0, 22, 160, 22})));
    notes.window("Notes", {100, 500, 300, 200})
        .add(std::move(sort))
        .add(sim::static_text("Groceries", {10, 100, 280, 22})
                 .with_context_menu({sim::menu_item("Copy"), sim::menu_item("Rename")}));
    scene.frontmost = "Notes";
    return scene;
}

// The invariant: one menu is open at a time on the whole desktop. An app's menu that opens
// closes the program's open menu and its popover; the program's menu or popover that opens
// closes the app's open menu; one Escape then leaves none open.
TEST(OneMenu, IsOpenAtATimeOnTheWholeDesktop) {
    sim::Mac mac{desktop_with_menus()};
    base::Scoped<platform::Backend> backend{mac};
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    auto item = appkit::status_item(27);
    appkit::Menu status_menu;
    status_menu.add_item(std::make_shared<appkit::MenuItem>("Pause", "menuCommand:", ""));
    appkit::Popover popover;
    popover.content_view_controller = std::make_shared<appkit::ViewController>();
    popover.content_view_controller->view =
        std::make_shared<appkit::View>(base::Rect{0, 0, 360, 372});

    // Each opens one menu as a person or an agent does.
    auto press = [&](const char* name) {
        return [&mac, name] {
            ASSERT_EQ(mac.element(name).perform_action("AXPress"), platform::ax::Error::success);
        };
    };
    std::function<void()> status = [&] { status_menu.pop_up(nullptr, {0, 0}, item->button.get()); };
    std::function<void()> quick = [&] {
        popover.show({0, 0, 27, 24}, item->button.get(), appkit::RectEdge::min_y);
    };
    std::function<void()> context = [&] {
        mac.user_move_pointer({200, 611});
        mac.user_press_button(1);
        mac.user_release_button(1);
    };
    // The app's menu rows painted on the screen.
    auto app_menu = [&] {
        std::vector<std::string> rows;
        for (const sim::TextRun& run : mac.painted_text())
            for (const char* row : {"New Note", "By Name", "Copy"})
                if (run.text == row) rows.push_back(row);
        return rows;
    };
    auto program_menu = [&] { return status_menu.is_open() || popover.shown(); };
    struct Case {
        const char* what;
        std::function<void()> first, then;
        const char* app_row; // the app's row shown at the end; null when the program's is open
    } cases[] = {
        {"the status menu, then the app's pop-up menu", status, press("sort"), "By Name"},
        {"the popover, then the app's menu-bar menu", quick, press("file"), "New Note"},
        {"the app's context menu, then the status menu", context, status, nullptr},
        {"the app's menu-bar menu, then the popover", press("file"), quick, nullptr},
        {"the app's pop-up menu, then the status menu", press("sort"), status, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.first();
        loop.run_once();
        c.then();
        loop.run_once();
        if (c.app_row) {
            EXPECT_FALSE(program_menu());
            EXPECT_EQ(app_menu(), std::vector<std::string>{c.app_row});
        } else {
            EXPECT_TRUE(program_menu());
            EXPECT_TRUE(app_menu().empty());
        }
        mac.user_stroke(*sim::parse_user_key("escape"), sim::SceneChange::Stroke::press);
        loop.run_once();
        EXPECT_FALSE(program_menu());
        EXPECT_TRUE(app_menu().empty());
    }
}

// The invariant: what is typed within a second of the key before makes one prefix; after a
// longer pause the next key starts a new one.
TEST(TypeSelect, APauseStartsAgain) {
    appkit::menu_keys::TypeSelect typed;
    base::Instant t{};
    EXPECT_FALSE(typed.matches("Pause"));
    EXPECT_EQ(typed.type("P", t), "p");
    EXPECT_EQ(typed.type("A", t + std::chrono::milliseconds(900)), "pa");
    EXPECT_TRUE(typed.matches("Pause"));
    EXPECT_TRUE(typed.matches("pavonix panel"));
    EXPECT_FALSE(typed.matches("Open window"));
    EXPECT_EQ(typed.type("u", t + std::chrono::milliseconds(1800)), "pau");
    EXPECT_FALSE(typed.matches("Pavonix panel"));
    EXPECT_EQ(typed.type("V", t + std::chrono::milliseconds(2801)), "v");
    EXPECT_TRUE(typed.matches("Vision only"));
    EXPECT_EQ(typed.type("Пау", t + std::chrono::seconds(10)), "пау");
    EXPECT_TRUE(typed.matches("Пауза"));
}

// The invariant: the popover shows under the status item, on the screen, drawn in its own
// appearance; its controls take clicks where they are drawn; a click on the desktop or on
// another app's window closes it and goes on.
TEST_F(MenuBar, ThePopoverShowsUnderItsItemAndClosesOnAClickElsewhere) {
    auto item = appkit::status_item(27);
    appkit::Popover popover;
    popover.content_view_controller = std::make_shared<appkit::ViewController>();
    auto content = std::make_shared<appkit::View>(base::Rect{0, 0, 360, 372});
    content->flipped = true;
    content->wants_layer().background = appkit::Color::bytes(0, 200, 0);
    auto b = std::make_shared<appkit::Button>("B", base::Rect{16, 322, 282, 34});
    b->target = &log;
    b->action = "press:";
    b->tag = 10;
    content->add_subview(b);
    popover.content_view_controller->view = content;

    // The desktop, then the other app's button.
    for (base::Point elsewhere : {base::Point{700, 300}, base::Point{150, 555}}) {
        popover.show({0, 0, 27, 24}, item->button.get(), appkit::RectEdge::min_y);
        loop.run_once();
        // 360 wide, kept 4 points from the screen's right edge, 6 under the menu bar.
        EXPECT_EQ(colour_at({1440 - 4 - 180, 24 + 6 + 100})[1], 200);
        log.tags.clear();
        mac.user_click({1440 - 4 - 360 + 30, 24 + 6 + 330});
        loop.run_once();
        EXPECT_EQ(log.tags, (std::vector<std::int64_t>{10}));
        EXPECT_TRUE(popover.shown());
        mac.user_click(elsewhere);
        loop.run_once();
        EXPECT_FALSE(popover.shown());
        EXPECT_NE(colour_at({1440 - 4 - 180, 24 + 6 + 100})[1], 200);
    }
    // The click on the other window went on to its button.
    EXPECT_EQ(mac.press_count("ok"), 1);
}

} // namespace
