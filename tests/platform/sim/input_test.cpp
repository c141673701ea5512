#include "platform/events.h"
#include "platform/window_server.h"
#include "sim/mac.h"
#include "small_desktop.h"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

namespace ev = platform::events;
using platform::Value;

constexpr std::int64_t marker = 0x5041564F4E4958;

class SimInput : public ::testing::Test {
  protected:
    sim::Mac mac{test::small_desktop()};
    ev::Events& events = mac.events();
    ev::Source source = *events.create_source(ev::SourceState::hid_system);

    void click(base::Point p) {
        for (ev::Type t : {ev::Type::left_mouse_down, ev::Type::left_mouse_up}) {
            auto e = *events.create_mouse_event(&source, t, p, 0);
            e.set_integer_field(ev::field::source_user_data, marker);
            events.post(ev::Tap::hid, e);
        }
    }

    void key(std::uint16_t code, std::uint64_t flags = 0, std::u16string text = {},
             std::optional<platform::Pid> pid = {}) {
        for (bool down : {true, false}) {
            auto e = *events.create_keyboard_event(&source, code, down);
            e.set_flags(flags);
            e.set_unicode_string(text);
            e.set_integer_field(ev::field::source_user_data, marker);
            if (pid)
                events.post_to_pid(*pid, e);
            else
                events.post(ev::Tap::hid, e);
        }
    }
};

TEST_F(SimInput, PostedClickOnAButtonCentrePressesItAndIsLogged) {
    click({740, 565});
    EXPECT_EQ(mac.press_count("ok"), 1);
    auto log = mac.event_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].origin, sim::LoggedEvent::Origin::posted);
    EXPECT_EQ(log[0].event.type(), ev::Type::left_mouse_down);
    EXPECT_EQ(log[0].event.location(), (base::Point{740, 565}));
    EXPECT_EQ(log[0].event.integer_field(ev::field::source_user_data), marker);
    EXPECT_EQ(log[0].event.integer_field(ev::field::source_unix_pid), getpid());
    EXPECT_EQ(log[1].event.type(), ev::Type::left_mouse_up);
    // The click brought the form to the front and moved the pointer.
    EXPECT_EQ(mac.frontmost_pid(), 502);
    EXPECT_EQ(mac.window_order().front(), 77u);
    EXPECT_EQ(mac.pointer(), (base::Point{740, 565}));
    EXPECT_EQ(events.counter_for_event_type(ev::SourceState::hid_system, ev::Type::left_mouse_down),
              1u);
}

TEST_F(SimInput, ClickThatEndsElsewhereOrWithoutPermissionPressesNothing) {
    auto down = *events.create_mouse_event(&source, ev::Type::left_mouse_down, {740, 565}, 0);
    auto up = *events.create_mouse_event(&source, ev::Type::left_mouse_up, {600, 565}, 0);
    events.post(ev::Tap::hid, down);
    events.post(ev::Tap::hid, up);
    EXPECT_EQ(mac.press_count("ok"), 0);

    mac.permission_state().post_event = false;
    mac.clear_logs();
    click({740, 565});
    EXPECT_EQ(mac.press_count("ok"), 0);
    ASSERT_EQ(mac.event_log().size(), 2u);
    EXPECT_FALSE(mac.event_log()[0].delivered);
}

TEST_F(SimInput, TypingEditsTheFocusedField) {
    key(0, 0, u"! 😀");
    EXPECT_EQ(mac.text("draft"), "hello! 😀");
    key(ev::key::delete_key); // the emoji goes as a whole
    EXPECT_EQ(mac.text("draft"), "hello! ");
    key(ev::key::a, ev::flag::command);
    EXPECT_EQ(mac.selection("draft"), (platform::TextRange{0, 7}));
    key(0, 0, u"new");
    EXPECT_EQ(mac.text("draft"), "new");
    key(ev::key::return_key);
    EXPECT_EQ(mac.text("draft"), "new\n");
    EXPECT_EQ(mac.return_count("draft"), 1);
    key(ev::key::a, ev::flag::command);
    key(ev::key::delete_key);
    EXPECT_EQ(mac.text("draft"), "");
}

TEST_F(SimInput, ClickFocusesAFieldAndKeysToAPidReachTheBackground) {
    click({510, 232}); // the part of the name field the editor does not cover
    EXPECT_EQ(mac.focused_element(502), "name");
    key(0, 0, u"Ann");
    EXPECT_EQ(mac.text("name"), "Ann");

    mac.user_activate(501);
    key(0, 0, u"y", 502);
    EXPECT_EQ(mac.text("name"), "Anny");
    EXPECT_EQ(mac.text("draft"), "hello");
    EXPECT_EQ(mac.event_log().back().origin, sim::LoggedEvent::Origin::posted_to_pid);
}

TEST_F(SimInput, SecureFieldsTakeTextButNeverShowIt) {
    mac.user_focus("secret");
    key(0, 0, u"hunter2");
    EXPECT_EQ(mac.text("secret"), "hunter2");
    EXPECT_EQ(mac.element("secret").copy_attribute("AXValue")->as_string(), "");
}

TEST_F(SimInput, ScrollMovesTheScrollAreaAndItsContent) {
    auto row_y = [&] { return mac.element("row0").copy_attribute("AXPosition")->as_point()->y; };
    EXPECT_EQ(row_y(), 300);
    auto scroll = [&](std::int32_t lines) {
        auto e = *events.create_scroll_wheel_event(&source, ev::ScrollUnit::line, 2, lines, 0);
        e.set_location({600, 450});
        events.post(ev::Tap::hid, e);
    };
    scroll(-5); // toward the end of the content
    EXPECT_EQ(mac.scroll_offset("scroller"), (base::Point{0, 50}));
    EXPECT_EQ(row_y(), 250);
    scroll(100); // stops at the top
    EXPECT_EQ(mac.scroll_offset("scroller"), (base::Point{0, 0}));
    scroll(-1000); // and at the end
    EXPECT_EQ(mac.scroll_offset("scroller"), (base::Point{0, 800}));
}

TEST_F(SimInput, PointerButtonsAndCountersFollowTheUserAndWarps) {
    auto counter = [&](ev::Type t) {
        return events.counter_for_event_type(ev::SourceState::hid_system, t);
    };
    mac.user_move_pointer({10, 500});
    EXPECT_EQ(events.create_event(nullptr)->location(), (base::Point{10, 500}));
    EXPECT_EQ(counter(ev::Type::mouse_moved), 1u);
    mac.user_press_button(0);
    EXPECT_TRUE(events.button_state(ev::SourceState::hid_system, 0));
    mac.user_move_pointer({20, 500});
    EXPECT_EQ(counter(ev::Type::left_mouse_dragged), 1u);
    mac.user_release_button(0);
    EXPECT_FALSE(events.button_state(ev::SourceState::combined_session, 0));
    EXPECT_TRUE(events.warp_pointer({5, 5}));
    EXPECT_EQ(mac.pointer(), (base::Point{5, 5}));
    EXPECT_EQ(counter(ev::Type::mouse_moved), 1u); // a warp is no event
}

// The hook lets a test act as the user between two events the program posts.
TEST_F(SimInput, HookRunsAfterEachPostedEventAndMayActAsTheUser) {
    std::vector<ev::Type> seen;
    mac.on_posted_event([&](const sim::LoggedEvent& e) {
        seen.push_back(e.event.type());
        if (e.event.type() == ev::Type::left_mouse_up) mac.user_move_pointer({5, 5});
    });
    click({740, 565});
    EXPECT_EQ(mac.press_count("ok"), 1); // the press landed before the user moved
    EXPECT_EQ(seen, (std::vector<ev::Type>{ev::Type::left_mouse_down, ev::Type::left_mouse_up}));
    EXPECT_EQ(mac.pointer(), (base::Point{5, 5}));
    key(0, 0, u"x", 502);
    EXPECT_EQ(seen.size(), 4u); // the user's own move is not reported
    mac.on_posted_event({});
    click({740, 565});
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(SimInput, MenusOpenOnPressAndCloseWhenAnItemIsChosen) {
    platform::ax::Element bar = *platform::ax::Element(mac.accessibility().application(501))
                                     .copy_attribute("AXMenuBar")
                                     ->as_element();
    auto items = bar.copy_attribute_values("AXChildren", 0, 10);
    ASSERT_EQ(items->size(), 1u);
    platform::ax::Element file = *(*items)[0].as_element();
    // The closed menu is there, without items.
    auto menu_items = [&] {
        auto menus = file.copy_attribute("AXChildren");
        EXPECT_EQ(menus->as_array()->size(), 1u);
        auto menu = menus->as_array()->front().as_element();
        return menu->copy_attribute("AXChildren")->as_array()->size();
    };
    EXPECT_EQ(menu_items(), 0u);
    EXPECT_EQ(file.perform_action("AXPress"), platform::ax::Error::success);
    EXPECT_EQ(menu_items(), 1u);
    EXPECT_TRUE(mac.shown("save"));
    // The open menu takes clicks: choosing Save presses it and closes the menu.
    auto save_frame = mac.element("save").copy_attribute("AXPosition")->as_point();
    click({save_frame->x + 5, save_frame->y + 5});
    EXPECT_EQ(mac.press_count("save"), 1);
    EXPECT_EQ(menu_items(), 0u);

    // Escape closes an open menu without choosing; with a modifier it is some other shortcut.
    EXPECT_EQ(file.perform_action("AXPress"), platform::ax::Error::success);
    key(ev::key::escape, ev::flag::control);
    EXPECT_EQ(menu_items(), 1u);
    key(ev::key::escape);
    EXPECT_EQ(menu_items(), 0u);
    EXPECT_EQ(mac.press_count("save"), 1);
}

// The invariant: a mouse-down outside the open menus closes them and does nothing else, its
// mouse-up included; the next click acts.
TEST_F(SimInput, AClickOutsideAnOpenMenuOnlyClosesIt) {
    platform::ax::Element file = *platform::ax::Element(mac.accessibility().application(501))
                                      .copy_attribute("AXMenuBar")
                                      ->as_element()
                                      ->copy_attribute_values("AXChildren", 0, 1)
                                      ->front()
                                      .as_element();
    // An open menu lists its items.
    auto open = [&] {
        auto menu = file.copy_attribute("AXChildren")->as_array()->front().as_element();
        return !menu->copy_attribute("AXChildren")->as_array()->empty();
    };
    ASSERT_EQ(file.perform_action("AXPress"), platform::ax::Error::success);
    ASSERT_TRUE(open());
    click({740, 565}); // the form's OK, behind the editor's menu
    EXPECT_FALSE(open());
    EXPECT_EQ(mac.press_count("ok"), 0);
    EXPECT_EQ(mac.frontmost_pid(), 501);
    click({740, 565});
    EXPECT_EQ(mac.press_count("ok"), 1);
    EXPECT_EQ(mac.frontmost_pid(), 502);
}

} // namespace

namespace {

// Tool threads use the desktop at the same time; nothing may be lost or torn.
TEST(SimConcurrency, ThreadsReadPostAndActTogether) {
    sim::Mac mac(test::small_desktop());
    constexpr int rounds = 200;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        auto& events = mac.events();
        for (int i = 0; i < rounds; ++i) {
            auto e = *events.create_keyboard_event(nullptr, 0, true);
            e.set_unicode_string(u"x");
            events.post_to_pid(501, e);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            EXPECT_TRUE(mac.element("draft").copy_attribute("AXValue"));
            EXPECT_TRUE(mac.window_server().window_list(platform::window_list::on_screen_only));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i)
            mac.user_move_pointer({double(i), 1});
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mac.text("draft"), "hello" + std::string(rounds, 'x'));
    EXPECT_EQ(
        mac.events().counter_for_event_type(ev::SourceState::hid_system, ev::Type::mouse_moved),
        static_cast<std::uint32_t>(rounds));
}

} // namespace

namespace {

// The scene-file keys of drags and context menus, acted on by posted events.
TEST(SimDrag, SceneFileDragsDropAndContextMenus) {
    auto scene = sim::parse_scene(R"({"apps": [{"name": "Board", "windows": [{"number": 5,
        "title": "Board", "bounds": [0, 100, 400, 300], "elements": [
          {"role": "AXGroup", "name": "todo", "frame": [0, 40, 150, 200], "children": [
            {"kind": "static_text", "name": "card", "value": "Card", "frame": [10, 10, 100, 20],
             "draggable": true}]},
          {"role": "AXGroup", "name": "done", "frame": [200, 40, 150, 200], "accepts_drops": true},
          {"kind": "static_text", "name": "row", "value": "Row", "frame": [10, 260, 100, 20],
           "context_menu": [{"title": "Rename", "name": "rename"}]}]}]}]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac{std::move(*scene)};
    ev::Events& events = mac.events();
    ev::Source source = *events.create_source(ev::SourceState::hid_system);
    auto post = [&](ev::Type t, base::Point p, ev::MouseButton button = 0) {
        events.post(ev::Tap::hid, *events.create_mouse_event(&source, t, p, button));
    };
    post(ev::Type::left_mouse_down, {60, 160});
    post(ev::Type::left_mouse_dragged, {150, 170});
    post(ev::Type::left_mouse_dragged, {250, 180});
    post(ev::Type::left_mouse_up, {260, 180});
    auto children = [&](std::string_view name) {
        auto list = mac.element(name).copy_attribute_values("AXChildren", 0, 10);
        return list ? list->size() : 99u;
    };
    EXPECT_EQ(children("done"), 1u);
    EXPECT_EQ(children("todo"), 0u);
    EXPECT_EQ(mac.press_count("card"), 0);

    post(ev::Type::right_mouse_down, {60, 370}, 1);
    post(ev::Type::right_mouse_up, {60, 370}, 1);
    post(ev::Type::left_mouse_down, {70, 380});
    post(ev::Type::left_mouse_up, {70, 380});
    EXPECT_EQ(mac.press_count("rename"), 1);
}

} // namespace

namespace {

// A window with a one-line field, a text area and a list, and an app menu with shortcuts.
sim::Scene keys_desktop() {
    sim::Scene scene;
    sim::AppSpec& app = scene.app("Mail", "com.example.Mail");
    app.pid = 610;
    auto& w = app.window("Inbox", {100, 100, 500, 400});
    w.number = 61;
    w.add(sim::text_field("abc", {10, 40, 200, 24}).named("field").focused_at_start());
    w.add(sim::text_area("one\nlonger two\nx", {10, 80, 300, 100}).named("area"));
    sim::ElementSpec list = sim::element("AXList").named("list").at({10, 200, 300, 150});
    list.settable_attribute("AXFocused");
    for (const char* title : {"First", "Second", "Third"})
        list.with_child(sim::element("AXRow", title)
                            .named(title)
                            .with_attribute("AXSelected", Value::boolean(false)));
    w.add(list);
    auto& other = app.window("Message", {150, 150, 300, 200});
    other.number = 62;
    other.on_screen = false;
    sim::ElementSpec compose = sim::menu_item("New Message").named("compose");
    compose.key_equivalent = *sim::parse_key_equivalent("cmd+n");
    compose.on_press = sim::OnPress::open_window;
    compose.opens_window = 62;
    sim::ElementSpec archive = sim::menu_item("Archive").named("archive").disabled();
    archive.key_equivalent = *sim::parse_key_equivalent("cmd+shift+a");
    app.menu_bar = {
        sim::menu_bar_item("File", {compose, archive, sim::menu_item("Print").named("print")})
            .named("file")};
    return scene;
}

class SimKeys : public ::testing::Test {
  protected:
    sim::Mac mac{keys_desktop()};
    ev::Events& events = mac.events();
    ev::Source source = *events.create_source(ev::SourceState::hid_system);

    void key(std::uint16_t code, std::uint64_t flags = 0) {
        for (bool down : {true, false}) {
            auto e = *events.create_keyboard_event(&source, code, down);
            e.set_flags(flags);
            events.post(ev::Tap::hid, e);
        }
    }
    platform::TextRange caret(std::int64_t at) { return {at, 0}; }
    std::vector<std::string> selected_rows() {
        std::vector<std::string> rows;
        for (const char* name : {"First", "Second", "Third"})
            if (mac.element(name).copy_attribute("AXSelected")->as_bool().value_or(false))
                rows.push_back(name);
        return rows;
    }
    // The items of the File menu drawn highlighted (their AXSelected).
    std::vector<std::string> highlighted() {
        std::vector<std::string> out;
        for (const char* name : {"compose", "archive", "print"})
            if (mac.element(name)
                    .copy_attribute("AXSelected")
                    .value_or(Value{})
                    .as_bool()
                    .value_or(false))
                out.push_back(name);
        return out;
    }
};

TEST_F(SimKeys, ArrowsMoveTheCaretInFields) {
    // The field's caret starts at the end; a selection collapses toward the arrow.
    key(ev::key::left);
    EXPECT_EQ(mac.selection("field"), caret(2));
    key(ev::key::up);
    EXPECT_EQ(mac.selection("field"), caret(0));
    key(ev::key::left); // stays at the start
    EXPECT_EQ(mac.selection("field"), caret(0));
    key(ev::key::a, ev::flag::command);
    key(ev::key::right);
    EXPECT_EQ(mac.selection("field"), caret(3));
    key(ev::key::left, ev::flag::command); // another shortcut: the caret stays
    EXPECT_EQ(mac.selection("field"), caret(3));

    // In a text area Up and Down keep the column where the line is long enough.
    mac.user_focus("area");
    ASSERT_TRUE(mac.element("area").set_attribute("AXSelectedTextRange", Value::range({2, 0})) ==
                platform::ax::Error::success);
    key(ev::key::down);
    EXPECT_EQ(mac.selection("area"), caret(6)); // "lo|nger two"
    key(ev::key::down);
    EXPECT_EQ(mac.selection("area"), caret(16)); // the last line is shorter: its end
    key(ev::key::down);
    EXPECT_EQ(mac.selection("area"), caret(16));
    key(ev::key::up);
    EXPECT_EQ(mac.selection("area"), caret(5)); // column 1 again: "l|onger two"
    key(ev::key::up);
    EXPECT_EQ(mac.selection("area"), caret(1));
    key(ev::key::up);
    EXPECT_EQ(mac.selection("area"), caret(0));
}

TEST_F(SimKeys, ArrowsMoveTheSelectionInAList) {
    mac.user_focus("list");
    key(ev::key::up); // none selected: Up takes the last
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"Third"});
    key(ev::key::down); // the end stops it
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"Third"});
    key(ev::key::up);
    key(ev::key::up);
    key(ev::key::up);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"First"});
    key(ev::key::down);
    EXPECT_EQ(selected_rows(), std::vector<std::string>{"Second"});
    EXPECT_EQ(mac.text("field"), "abc");
}

TEST_F(SimKeys, AMenuShortcutChoosesItsEnabledItemOnly) {
    key(ev::key::a, ev::flag::command | ev::flag::shift); // disabled: nothing happens
    EXPECT_EQ(mac.press_count("archive"), 0);
    key(*ev::key::ansi('n'));
    EXPECT_EQ(mac.text("field"), "abc");
    EXPECT_EQ(mac.press_count("compose"), 0);
    key(*ev::key::ansi('n'), ev::flag::command | ev::flag::option); // not its chord
    EXPECT_EQ(mac.press_count("compose"), 0);
    key(*ev::key::ansi('n'), ev::flag::command);
    EXPECT_EQ(mac.press_count("compose"), 1);
    EXPECT_EQ(mac.window_order().front(), 62u);
}

// The invariant: in an open menu Up and Down move the highlight (the item's AXSelected) over
// its enabled items and stop at the ends, Return chooses the highlighted item, or closes the
// menus when none is, and the highlight goes when the menus close; the field behind keeps its
// caret.
TEST_F(SimKeys, ArrowsAndReturnChooseInAnOpenMenu) {
    // An open menu lists its items.
    auto menu_open = [&] {
        auto menu = mac.element("file").copy_attribute("AXChildren")->as_array()->front();
        return !menu.as_element()->copy_attribute("AXChildren")->as_array()->empty();
    };
    using Names = std::vector<std::string>;
    ASSERT_EQ(mac.element("file").perform_action("AXPress"), platform::ax::Error::success);
    key(ev::key::up);
    EXPECT_EQ(highlighted(), Names{"print"});
    key(ev::key::up); // over the disabled item
    EXPECT_EQ(highlighted(), Names{"compose"});
    key(ev::key::up);
    EXPECT_EQ(highlighted(), Names{"compose"});
    key(ev::key::down);
    key(ev::key::down);
    EXPECT_EQ(highlighted(), Names{"print"});
    key(ev::key::return_key);
    EXPECT_EQ(mac.press_count("print"), 1);
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(highlighted(), Names{});

    ASSERT_EQ(mac.element("file").perform_action("AXPress"), platform::ax::Error::success);
    key(ev::key::return_key);
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(mac.press_count("compose"), 0);
    ASSERT_EQ(mac.element("file").perform_action("AXPress"), platform::ax::Error::success);
    key(ev::key::down);
    key(ev::key::return_key);
    EXPECT_EQ(mac.press_count("compose"), 1);
    EXPECT_EQ(mac.window_order().front(), 62u);
    EXPECT_EQ(mac.selection("field"), caret(3));
}

// The invariant: an open menu has the keyboard: what is typed highlights the first enabled item
// whose title starts with it, case aside, and starts again once the menus closed; a menu
// shortcut still chooses its item; no other key reaches the field behind, Tab included.
TEST_F(SimKeys, AnOpenMenuHasTheKeyboard) {
    using Names = std::vector<std::string>;
    ASSERT_EQ(mac.element("file").perform_action("AXPress"), platform::ax::Error::success);
    mac.user_type("Pr");
    EXPECT_EQ(highlighted(), Names{"print"});
    mac.user_type("x"); // no title starts with "prx": the highlight stays
    EXPECT_EQ(highlighted(), Names{"print"});
    for (std::uint16_t code : {ev::key::tab, ev::key::delete_key, ev::key::left, ev::key::a})
        key(code);
    key(ev::key::a, ev::flag::command);
    EXPECT_EQ(mac.text("field"), "abc");
    EXPECT_EQ(mac.selection("field"), caret(3));
    EXPECT_EQ(mac.focused_element(610), "field");
    key(ev::key::return_key);
    EXPECT_EQ(mac.press_count("print"), 1);

    ASSERT_EQ(mac.element("file").perform_action("AXPress"), platform::ax::Error::success);
    mac.user_type("n");
    EXPECT_EQ(highlighted(), Names{"compose"});
    key(*ev::key::ansi('n'), ev::flag::command);
    EXPECT_EQ(mac.press_count("compose"), 1);
    EXPECT_EQ(highlighted(), Names{});
    mac.user_type("d");
    EXPECT_EQ(mac.text("field"), "abcd");
}

TEST(SimScene, KeyEquivalentsReadAndRefuse) {
    EXPECT_EQ(sim::parse_key_equivalent("cmd+shift+n"),
              (sim::KeyEquivalent{45, ev::flag::command | ev::flag::shift}));
    EXPECT_EQ(sim::parse_key_equivalent("ctrl+option+left"),
              (sim::KeyEquivalent{ev::key::left, ev::flag::control | ev::flag::option}));
    EXPECT_EQ(sim::parse_key_equivalent("hyper+n").error(), "unknown modifier \"hyper\"");
    EXPECT_EQ(sim::parse_key_equivalent("cmd+N").error(), "unknown key \"N\"");
    auto scene = sim::parse_scene(R"({"apps": [{"name": "A", "menu_bar": [{"title": "File",
        "items": [{"title": "Go", "key_equivalent": "cmd+"}]}]}]})");
    ASSERT_FALSE(scene);
    EXPECT_EQ(scene.error(), "apps[0].menu_bar[0].items[0].key_equivalent: unknown key \"\"");
}

} // namespace
