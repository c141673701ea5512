/*
 * Drives a simulated Mac through changes that an app or its user makes, then checks what
 * accessibility reads and the event log show. Changes come either from direct app_ calls or from a
 * scene's script, which play_script_step() plays one step per call until it returns false.
 * Mistakes in a scene are caught by parse_scene(), before any Mac exists. Each scripted case
 * builds its own Mac, so its log and counters start empty.
 */
#include "sim/mac.h"
#include "small_desktop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using platform::Value;

TEST(SimAppChanges, AppsMoveChangeAndHideTheirElements) {
    sim::Mac mac(test::small_desktop());
    // Taken once, before any change: the reads below show that an element follows the app's
    // current state and is not a snapshot.
    platform::ax::Element ok = mac.element("ok");
    EXPECT_EQ(ok.copy_attribute("AXPosition")->as_point(), (base::Point{700, 550}));

    // The frame is not in screen coordinates: 402, 351 reads back as 702, 551, which is shifted by
    // 300, 200.
    mac.app_set_frame("ok", base::Rect{402, 351, 80, 30});
    EXPECT_EQ(ok.copy_attribute("AXPosition")->as_point(), (base::Point{702, 551}));
    // Without a frame the position is an error, not a point at zero.
    mac.app_set_frame("ok", std::nullopt);
    EXPECT_FALSE(ok.copy_attribute("AXPosition"));

    mac.app_set_attribute("row0", "AXValue", Value::string("row 9"));
    EXPECT_EQ(mac.element("row0").copy_attribute("AXValue")->as_string(), "row 9");
    // An empty Value removes the attribute, so reading it fails instead of giving an empty title.
    mac.app_set_attribute("ok", "AXTitle", Value());
    EXPECT_FALSE(ok.copy_attribute("AXTitle"));

    // Reads the list anew on each call, since a list kept from before would not show the change.
    auto children = [&] {
        return mac.element("scroller").copy_attribute("AXChildren")->as_array()->size();
    };
    EXPECT_EQ(children(), 1u);
    // Hiding takes the row out of its parent's AXChildren as well as out of shown(), and showing
    // it again puts it back.
    mac.app_set_hidden("row0", true);
    EXPECT_EQ(children(), 0u);
    EXPECT_FALSE(mac.shown("row0"));
    mac.app_set_hidden("row0", false);
    EXPECT_EQ(children(), 1u);

    mac.app_set_hidden("no such element", true); // nothing to change
}

} // namespace

namespace {

TEST(SimAppChanges, AScriptPlaysOneStepAtATime) {
    auto scene = sim::parse_scene(R"({
        "apps": [{"name": "Notes", "windows": [{"title": "N", "bounds": [0, 0, 400, 300],
            "elements": [{"kind": "text_field", "name": "field", "value": "a",
                          "frame": [10, 10, 100, 20]},
                         {"kind": "button", "name": "ok", "title": "OK",
                          "frame": [10, 40, 60, 20]}]}]}],
        "script": [[{"element": "field", "set": {"AXValue": "b"}},
                    {"element": "ok", "hidden": true, "frame": [20, 40, 60, 20]}],
                   [{"element": "ok", "hidden": false}]]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac(*scene);
    // Counts steps, not changes: the first step holds two changes, and one call plays both.
    EXPECT_EQ(mac.script_steps(), 2u);
    ASSERT_TRUE(mac.play_script_step());
    EXPECT_EQ(mac.text("field"), "b");
    EXPECT_FALSE(mac.shown("ok"));
    ASSERT_TRUE(mac.play_script_step());
    EXPECT_TRUE(mac.shown("ok"));
    // The frame was set in the first step while the button was being hidden, and it still holds
    // once the second step shows it.
    EXPECT_EQ(mac.element("ok").copy_attribute("AXPosition")->as_point(), (base::Point{20, 40}));
    EXPECT_FALSE(mac.play_script_step());

    auto bad = sim::parse_scene(R"({"script": [[{"set": {}}]]})");
    ASSERT_FALSE(bad);
    // The indices name the step, then the change inside it.
    EXPECT_EQ(bad.error(), "script[0][0] needs an element");
}

} // namespace

namespace {

namespace ev = platform::events;

TEST(SimAppChanges, AScriptStepCanBeTheUserPressingAKey) {
    auto scene = sim::parse_scene(R"({"script": [[{"user_key": "ctrl+shift+escape"}]]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac(*scene);
    ASSERT_TRUE(mac.play_script_step());
    auto log = mac.event_log();
    // Exactly two events: modifiers pressed along with a key send none of their own and appear
    // only as flags, on the key's down and its up alike.
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].origin, sim::LoggedEvent::Origin::user);
        EXPECT_EQ(log[i].event.type(), i == 0 ? ev::Type::key_down : ev::Type::key_up);
        EXPECT_EQ(log[i].event.integer_field(ev::field::keyboard_keycode), 53);
        EXPECT_EQ(log[i].event.flags(), ev::flag::control | ev::flag::shift);
    }

    // Refused in turn for naming an element beside the key, for a number where a key name belongs,
    // and for an unknown modifier.
    for (const char* change : {R"({"user_key": "escape", "element": "ok"})", R"({"user_key": 53})",
                               R"({"user_key": "hyper+escape"})"}) {
        // Doubled braces are literal ones to fmt, and the single pair takes the change.
        auto bad = sim::parse_scene(fmt::format(R"({{"script": [[{}]]}})", change));
        EXPECT_FALSE(bad) << change;
    }
}

// The invariant: a modifier key alone sends flags-changed events whose flags hold it (and its
// side's device bit) only while it is down; a held key sends its down and, in a later step,
// its up; a right click and a drag send the mouse's events; the changes of the user's hand
// name nothing else.
TEST(SimAppChanges, AScriptCanHoldKeysAndPressAModifierAlone) {
    // The parts of a logged event that the cases compare. Mouse events have no key, and their
    // keycode field reads 0.
    struct Sent {
        ev::Type type;
        std::int64_t keycode;
        std::uint64_t flags;
        // Lets EXPECT_EQ compare whole vectors, so a missing, extra or misplaced event fails too.
        bool operator==(const Sent&) const = default;
    };
    struct Case {
        const char* change;
        std::vector<Sent> sent;
    };
    // The general option flag together with the bit of the right-hand key. In ctrl+right_option
    // both bits go when the key is released, while control stays in the second event's flags.
    const std::uint64_t right_option = ev::flag::option | 0x40;
    for (const Case& c : std::vector<Case>{
             {R"({"user_key": "right_option"})",
              {{ev::Type::flags_changed, 61, right_option}, {ev::Type::flags_changed, 61, 0}}},
             {R"({"user_key": "ctrl+right_option"})",
              {{ev::Type::flags_changed, 61, ev::flag::control | right_option},
               {ev::Type::flags_changed, 61, ev::flag::control}}},
             {R"({"user_key_down": "right_ctrl"})",
              {{ev::Type::flags_changed, 62, ev::flag::control | 0x2000}}},
             {R"({"user_key_up": "right_ctrl"})", {{ev::Type::flags_changed, 62, 0}}},
             {R"({"user_key_down": "f13"})", {{ev::Type::key_down, 105, 0}}},
             {R"({"user_key_up": "f13"})", {{ev::Type::key_up, 105, 0}}},
             {R"({"user_key": "cmd"})",
              {{ev::Type::flags_changed, 55, ev::flag::command | 0x8},
               {ev::Type::flags_changed, 55, 0}}},
             {R"({"user_right_click": [10, 20]})",
              {{ev::Type::mouse_moved, 0, 0},
               {ev::Type::right_mouse_down, 0, 0},
               {ev::Type::right_mouse_up, 0, 0}}},
             {R"({"user_drag": [10, 20, 30, 40]})",
              {{ev::Type::mouse_moved, 0, 0},
               {ev::Type::left_mouse_down, 0, 0},
               {ev::Type::left_mouse_dragged, 0, 0},
               {ev::Type::left_mouse_up, 0, 0}}},
         }) {
        auto scene = sim::parse_scene(fmt::format(R"({{"script": [[{}]]}})", c.change));
        ASSERT_TRUE(scene) << scene.error();
        // A new Mac for each case, so user_key_up is played with no earlier down and still sends
        // its event.
        sim::Mac mac(*scene);
        ASSERT_TRUE(mac.play_script_step());
        std::vector<Sent> sent;
        for (const auto& logged : mac.event_log())
            sent.push_back({logged.event.type(),
                            logged.event.integer_field(ev::field::keyboard_keycode),
                            logged.event.flags()});
        EXPECT_EQ(sent, c.sent) << c.change;
    }

    // Each of these breaks one rule: an unknown name, a value of the wrong type or length, or a
    // second entry beside the user's action. Only the refusal is checked, not its text.
    for (const char* change : {
             R"({"user_key_down": "right_alt"})",
             R"({"user_key_up": "f13", "element": "ok"})",
             R"({"user_status_item": "middle"})",
             R"({"user_popover_click": [1]})",
             R"({"user_choose": 3})",
             R"({"user_scroll": [1, 2]})",
             R"({"user_type": "x", "user_choose": "Pause"})",
             R"({"user_drag": [1, 2, 3]})",
             R"({"user_right_click": [1, 2], "element": "ok"})",
         }) {
        auto bad = sim::parse_scene(fmt::format(R"({{"script": [[{}]]}})", change));
        EXPECT_FALSE(bad) << change;
    }
}

TEST(SimAppChanges, AnElementOfASceneFileCanRejectAnAction) {
    auto scene = sim::parse_scene(R"({
        "apps": [{"name": "Notes", "windows": [{"title": "N", "bounds": [0, 0, 400, 300],
            "elements": [{"kind": "button", "name": "ok", "title": "OK",
                          "frame": [10, 40, 60, 20], "errors": {"AXPress": -25204}}]}]}]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac(*scene);
    // The code -25204 from the scene comes back as cannot_complete.
    EXPECT_EQ(mac.element("ok").perform_action("AXPress"), platform::ax::Error::cannot_complete);
    // The error is tied to AXPress, so reading the same button still works.
    EXPECT_EQ(mac.element("ok").copy_attribute("AXTitle")->as_string(), "OK");
    // A rejected press is not counted.
    EXPECT_EQ(mac.press_count("ok"), 0);

    // Zero is the accessibility API's success code, so it cannot stand for an error.
    auto bad = sim::parse_scene(R"({"apps": [{"name": "Notes", "windows": [{"title": "N",
        "bounds": [0, 0, 400, 300], "elements": [{"kind": "button", "errors": {"AXPress": 0}}]}]}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "apps[0].windows[0].elements[0].errors.AXPress must be an accessibility "
                           "error code such as -25200");
}

} // namespace
