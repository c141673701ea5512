/*
 * Drives the engine's clicks, scrolls and drag checks against a simulated Mac, and compares the
 * events posted, their effect on the scene and the refusal texts. The scene places its windows so
 * that fixed points hit a plain button, a password field, a blocked app or the bare desktop. The
 * tests share a permit tied to a generation number: changing the number from 4 to 5 acts as the
 * user's stop, and putting it back lifts it. Waits pass on a manual clock, so a test can step in
 * at a chosen moment of a call.
 */
#include "desktop_fixture.h"
#include "engine/blocklist.h"
#include "engine/macos/input.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace std::chrono_literals;
using engine::macos::pointer::Button;
using engine::macos::pointer::Clicks;
using engine::macos::windows::Window;
namespace ev = platform::events;
namespace input = engine::macos::input;

const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";
const std::string CORNER =
    "Input stopped at the upper-left screen corner. Move the pointer away to continue.";
// Returned alike for the password field, the blocked app and a point that misses the required
// window, so the text does not tell which it was.
const std::string NOT_ACCESSIBLE = "The point does not hit the requested accessible window";
const std::string OUTSIDE = "Point is outside visible application windows";
const std::string NUDGED = "First click sent; second click canceled because the mouse moved";
const std::string HELD = "A mouse button is already held down";

constexpr Clicks LEFT{Button::left, 1}, RIGHT{Button::right, 1}, DOUBLE{Button::left, 2};

// Element positions count from their parent: 100 + 20 + 80 / 2 = 160 and 100 + 40 + 30 / 2 = 155.
// Moving the window or the button in the scene means changing this too.
constexpr base::Point OK{160, 155};         // the OK button's centre
constexpr base::Point BACKGROUND{650, 480}; // an empty spot of the Notes window

// Notes in front with a button, a password field, a panel of two buttons and a scroll area;
// Game (blocked) and Mail behind it. Mail holds a chain of 33 nested groups.
sim::Scene desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 2}};
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Notes", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::button("OK", {20, 40, 80, 30}).named("ok"));
    w.add(sim::text_field("", {20, 100, 200, 24}, true).named("password"));
    w.add(sim::element("AXGroup")
              .named("panel")
              .at({300, 40, 200, 100})
              .with_child(sim::button("Child", {10, 10, 80, 30}).named("child"))
              .with_child(sim::button("Sibling", {100, 10, 80, 30}).named("sibling")));
    w.add(sim::scroll_area({20, 150, 300, 200}, {300, 1000})
              .named("scroller")
              .with_child(sim::static_text("row", {0, 0, 300, 40})));

    auto& game = s.app("Game", "com.example.Game");
    game.pid = 700;
    game.window("Raid", {800, 100, 300, 300}).number = 20;

    auto& mail = s.app("Mail", "com.example.Mail");
    mail.pid = 800;
    auto& inbox = mail.window("Inbox", {800, 500, 400, 300});
    inbox.number = 30;
    sim::ElementSpec chain = sim::element("AXGroup").named("level32").at({0, 0, 100, 100});
    // Built from the inside out, so level0 ends up outermost and level32 innermost. Only level0 is
    // offset from its parent, by 10; the rest share its rectangle, and a point in it lies in all
    // 33.
    for (int level = 31; level >= 0; --level)
        chain = sim::element("AXGroup")
                    .named("level" + std::to_string(level))
                    .at(level == 0 ? base::Rect{10, 10, 100, 100} : base::Rect{0, 0, 100, 100})
                    .with_child(std::move(chain));
    inbox.add(std::move(chain));

    s.order = {10, 20, 30};
    s.frontmost = "Notes";
    s.pointer = BACKGROUND;
    return s;
}

class Input : public test::SimMacTest {
  protected:
    Input() : SimMacTest(desktop(), 4) {}
    // Game stays visible in the scene, but the engine must refuse to touch it. The list is set
    // here because it belongs to the engine and not to the simulated Mac.
    void SetUp() override { engine::blocklist::set_blocked({"Game"}); }

    std::vector<ev::Type> posted_types() const {
        std::vector<ev::Type> out;
        for (const ev::Event& e : posted())
            out.push_back(e.type());
        return out;
    }
};

TEST_F(Input, MarkedEventsAndTheHardwareState) {
    // The marker is the seven letters of the program's name.
    std::int64_t marker = 0;
    // Each letter shifts the earlier ones up by a byte, so the first ends highest. Seven bytes
    // take 56 bits, which leaves the signed 64-bit value positive.
    for (char c : std::string_view("PAVONIX"))
        marker = marker << 8 | c;
    EXPECT_EQ(input::EVENT_MARKER, marker);

    auto source = input::event_source();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->state, ev::SourceState::hid_system);
    auto move = input::mouse_event(*source, ev::Type::mouse_moved, 0, {3, 4});
    ASSERT_TRUE(move);
    EXPECT_EQ(move->integer_field(ev::field::source_user_data), input::EVENT_MARKER);
    EXPECT_EQ(move->location(), (base::Point{3, 4}));
    auto keys = input::key_pair(*source, ev::key::a, ev::flag::command);
    ASSERT_TRUE(keys);
    for (const ev::Event* e : {&keys->first, &keys->second}) {
        EXPECT_EQ(e->integer_field(ev::field::source_user_data), input::EVENT_MARKER);
        EXPECT_EQ(e->flags(), ev::flag::command);
        EXPECT_EQ(e->integer_field(ev::field::keyboard_keycode), ev::key::a);
    }
    EXPECT_EQ(keys->first.type(), ev::Type::key_down);
    EXPECT_EQ(keys->second.type(), ev::Type::key_up);

    EXPECT_EQ(input::cursor_position(), BACKGROUND);
    EXPECT_TRUE(input::mouse_buttons_idle());
    // Each button is released before the next is pressed, so each refusal is owed to that one
    // button.
    for (ev::MouseButton b : {0u, 1u, 2u}) {
        mac.user_press_button(b);
        EXPECT_EQ(refusal(input::mouse_buttons_idle()), HELD) << b;
        mac.user_release_button(b);
    }
    mac.user_press_button(3); // a fourth button is not looked at
    EXPECT_TRUE(input::mouse_buttons_idle());

    mac.permission_state().post_event = false;
    EXPECT_EQ(input::event_source().error(),
              "Allow Pavonix to post events in macOS Privacy & Security → Accessibility");
}

TEST_F(Input, SingleClickPressesAndPutsThePointerBack) {
    base::Instant start = clock.now();
    ASSERT_TRUE(input::coordinate_click(permit, std::nullopt, LEFT, OK));
    EXPECT_EQ(mac.press_count("ok"), 1);
    auto events = posted();
    // A click posts no move event: the press and the release carry the location themselves.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), ev::Type::left_mouse_down);
    EXPECT_EQ(events[1].type(), ev::Type::left_mouse_up);
    for (const ev::Event& e : events) {
        EXPECT_EQ(e.location(), OK);
        EXPECT_EQ(e.integer_field(ev::field::mouse_click_state), 1);
        EXPECT_EQ(e.integer_field(ev::field::source_user_data), input::EVENT_MARKER);
    }
    // This is the wait before the pointer is put back. Tests below use the gap to let the user
    // step in.
    EXPECT_EQ(clock.now() - start, 24ms);
    EXPECT_EQ(mac.pointer(), BACKGROUND); // warped back, without an event
    EXPECT_EQ(posted().size(), 2u);

    // Where the pointer already rests there is nothing to put back and no wait.
    mac.clear_logs();
    mac.user_move_pointer(OK);
    start = clock.now();
    ASSERT_TRUE(input::coordinate_click(permit, std::nullopt, RIGHT, OK));
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(posted_types(), (std::vector{ev::Type::right_mouse_down, ev::Type::right_mouse_up}));
    EXPECT_EQ(posted()[0].integer_field(ev::field::mouse_button_number), 1);
    EXPECT_EQ(mac.press_count("ok"), 1); // a right click presses nothing
}

TEST_F(Input, DoubleClickAndTheUserWhoNudgesTheMouse) {
    ASSERT_TRUE(input::coordinate_click(permit, std::nullopt, DOUBLE, OK));
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    std::vector<std::int64_t> states;
    for (const ev::Event& e : events)
        states.push_back(e.integer_field(ev::field::mouse_click_state));
    // The click state goes up with the second pair, which tells the receiver that this is a double
    // click and not two single ones.
    EXPECT_EQ(states, (std::vector<std::int64_t>{1, 1, 2, 2}));
    EXPECT_EQ(mac.press_count("ok"), 2);
    EXPECT_EQ(mac.pointer(), BACKGROUND);

    // The user nudges the mouse after the first click: the second is never sent and the
    // pointer stays with the user.
    mac.clear_logs();
    // Runs on each posted event. At the release of the first click it moves the pointer by a
    // single point, and that is enough to cancel the second click.
    mac.on_posted_event([&](const sim::LoggedEvent& e) {
        if (e.event.type() == ev::Type::left_mouse_up) mac.user_move_pointer({OK.x + 1, OK.y});
    });
    EXPECT_EQ(refusal(input::coordinate_click(permit, std::nullopt, DOUBLE, OK)), NUDGED);
    EXPECT_EQ(posted_types(), (std::vector{ev::Type::left_mouse_down, ev::Type::left_mouse_up}));
    EXPECT_EQ(mac.pointer(), (base::Point{OK.x + 1, OK.y}));
    // Two presses come from the full double click and one from the canceled one: an error here
    // does not mean that nothing was sent.
    EXPECT_EQ(mac.press_count("ok"), 3);
}

TEST_F(Input, StopBetweenTheClicksOfADoubleClickPostsNothingFurther) {
    // The permit goes with generation 4, so the next check after the first release refuses. By
    // then press and release are both out, and no button is left down.
    mac.on_posted_event([&](const sim::LoggedEvent& e) {
        if (e.event.type() == ev::Type::left_mouse_up) generation = 5;
    });
    EXPECT_EQ(refusal(input::coordinate_click(permit, std::nullopt, DOUBLE, OK)), STOPPED);
    EXPECT_EQ(posted().size(), 2u);
    for (ev::MouseButton b : {0u, 1u, 2u})
        EXPECT_FALSE(mac.button_down(b));
    // The restore's wait ended at once and its check refused: the pointer stays at the click.
    EXPECT_EQ(mac.pointer(), OK);
}

TEST_F(Input, ClicksRefusedBeforeAnythingIsPosted) {
    // NaN compares false with every bound, so a check that only looks for points beyond an edge
    // would let it pass.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view button;
        std::uint32_t count;
        base::Point point;
        std::string error;
    } cases[] = {
        {"Left", 1, OK, "button must be left or right"},
        {"middle", 1, OK, "button must be left or right"},
        {"left", 0, OK, "count must be 1 or 2"},
        {"left", 3, OK, "count must be 1 or 2"},
        {"left", 1, {nan, 155}, OUTSIDE},
        {"left", 1, {160, inf}, OUTSIDE},
        {"left", 1, {-inf, -inf}, OUTSIDE},
        {"left", 1, {-5000, 300}, OUTSIDE}, // off every display
        {"left", 1, {1e300, 1e300}, OUTSIDE},
        {"left", 1, {50, 850}, OUTSIDE},         // the desktop
        {"left", 1, {150, 210}, NOT_ACCESSIBLE}, // the password field
        {"left", 1, {900, 200}, NOT_ACCESSIBLE}, // the blocked game
    };
    for (const Case& c : cases) {
        // The arguments as the tool edge reads them, then the click.
        auto clicks = Clicks::parse(c.button, c.count);
        EXPECT_EQ(clicks ? refusal(input::coordinate_click(permit, std::nullopt, *clicks, c.point))
                         : clicks.error(),
                  c.error)
            << c.button << " " << c.count << " " << c.point.x << "," << c.point.y;
    }
    // A required window that the point does not hit.
    EXPECT_EQ(refusal(input::coordinate_click(permit, window(30), LEFT, OK)), NOT_ACCESSIBLE);

    // The user holds a button; the pointer rests in the corner; the agent was stopped.
    mac.user_press_button(0);
    EXPECT_EQ(refusal(input::coordinate_click(permit, std::nullopt, LEFT, OK)), HELD);
    mac.user_release_button(0);
    // The resting pointer counts here, not the target: OK is far from the corner and still the
    // click is refused.
    mac.user_move_pointer({0.5, 0.9});
    EXPECT_EQ(refusal(input::coordinate_click(permit, std::nullopt, LEFT, OK)), CORNER);
    mac.user_move_pointer(BACKGROUND);
    generation = 5;
    EXPECT_EQ(refusal(input::coordinate_click(permit, std::nullopt, LEFT, OK)), STOPPED);
    generation = 4;
    mac.permission_state().post_event = false;
    EXPECT_EQ(refusal(input::coordinate_click(permit, std::nullopt, LEFT, OK)),
              "Allow Pavonix to post events in macOS Privacy & Security → Accessibility");

    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(mac.press_count("ok"), 0);
}

TEST_F(Input, PointerStaysWithAUserWhoGrabsItAfterTheClick) {
    sim::Timeline timeline(clock);
    // Still within 2 points of the click, but the move counter tells.
    timeline.after(10ms, [&] { mac.user_move_pointer({OK.x + 1, OK.y + 1}); });
    // The call still succeeds, since the click was sent; just the return of the pointer is given
    // up. The move at 10 ms falls in the 24 ms wait.
    ASSERT_TRUE(input::coordinate_click(permit, std::nullopt, LEFT, OK));
    EXPECT_EQ(mac.pointer(), (base::Point{OK.x + 1, OK.y + 1}));

    // Starting away from the target gives the click a position to return to, and so a wait in
    // which the button press can land.
    mac.user_move_pointer(BACKGROUND);
    timeline.after(10ms, [&] { mac.user_press_button(1); });
    ASSERT_TRUE(input::coordinate_click(permit, std::nullopt, LEFT, OK));
    EXPECT_EQ(mac.pointer(), OK); // a held button keeps it too
}

TEST_F(Input, ScopedClicks) {
    Window notes = window(10);
    ASSERT_TRUE(input::scoped_visual_click(permit, notes, LEFT, OK));
    EXPECT_EQ(mac.press_count("ok"), 1);

    // Mail is visible and holds the first point, but Notes is in front. A scoped click needs more
    // than a hit: its window must have the focus.
    Window mail = window(30);
    EXPECT_EQ(refusal(input::scoped_visual_click(permit, mail, LEFT, {850, 550})),
              "Window w30 lost focus before the click");
    EXPECT_EQ(refusal(input::scoped_visual_click(permit, mail, LEFT, OK)),
              "The point is outside the requested window or the window is blocked");
    EXPECT_EQ(refusal(input::scoped_visual_click(permit, window(20), LEFT, {900, 200})),
              "The point is outside the requested window or the window is blocked");
    // Shifted by 5, the bounds still contain OK, so the refusal comes from comparing them with the
    // window's present place and not from a missed point.
    Window moved = notes;
    moved.bounds.x += 5;
    EXPECT_EQ(refusal(input::scoped_visual_click(permit, moved, LEFT, OK)),
              "Window w10 moved, is no longer visible at the point, or is covered");
    EXPECT_EQ(refusal(input::scoped_visual_click(permit, notes, LEFT, {150, 210})), NOT_ACCESSIBLE);
    EXPECT_EQ(posted().size(), 2u);
}

TEST_F(Input, ScopedClickCheckClimbsToTheExpectedElement) {
    Window notes = window(10);
    // Added up down the tree: 100 + 300 + 10 + 40 = 450 for Child and 100 + 300 + 100 + 40 = 540
    // for Sibling, both at 100 + 40 + 10 + 15 = 165.
    base::Point child{450, 165}, sibling{540, 165};
    EXPECT_TRUE(input::check_scoped_click(notes, el("panel"), child));
    EXPECT_TRUE(input::check_scoped_click(notes, el("child"), child));
    EXPECT_TRUE(input::check_scoped_click(notes, std::nullopt, sibling));
    const std::string gone =
        "The point no longer hits the requested Accessibility element. Read the screen again.";
    // The climb from Sibling goes to the panel and on up, never down into Child, so an expected
    // element beside the hit one is not found.
    EXPECT_EQ(refusal(input::check_scoped_click(notes, el("child"), sibling)), gone);

    // The hit element and 31 ancestors are compared, no more.
    mac.user_activate(800);
    Window mail = window(30);
    base::Point deep{850, 550};
    // The hit is level32, and 31 ancestors reach up to level1, 32 elements in all. level0 would be
    // the 33rd and is not compared.
    EXPECT_TRUE(input::check_scoped_click(mail, el("level1"), deep));
    EXPECT_EQ(refusal(input::check_scoped_click(mail, el("level0"), deep)), gone);
    EXPECT_TRUE(posted().empty());
}

TEST_F(Input, DragRoute) {
    auto list = *engine::macos::windows::snapshot();
    EXPECT_TRUE(input::check_drag_route(list, OK));
    EXPECT_TRUE(input::check_drag_route(list, {50, 850})); // no window
    EXPECT_EQ(refusal(input::check_drag_route(list, {900, 200})),
              "The drag path crosses a blocked application");
    // The check goes by the list it is given: the same point passes when that list is empty.
    EXPECT_TRUE(input::check_drag_route({}, {900, 200}));
}

TEST_F(Input, WindowAtGivesTheWindowAndTheElement) {
    auto hit = input::window_at(std::nullopt, OK);
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_EQ(hit->first.number, 10u);
    EXPECT_EQ(hit->second, el("ok"));
    EXPECT_TRUE(input::window_at(window(10), OK));
    // A failed Accessibility call gets a text of its own, apart from the one for a point that hits
    // the wrong thing.
    mac.inject_app_ax_error(600, platform::ax::Error::cannot_complete);
    EXPECT_EQ(input::window_at(std::nullopt, OK).error(),
              "macOS Accessibility could not identify the element under that point");
}

TEST_F(Input, ScrollAmounts) {
    // The smallest 32-bit value has no positive counterpart, so a check that first negates the
    // amount would overflow on it.
    for (std::int32_t amount : {0, 101, -101, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ(refusal(input::scroll(permit, std::nullopt, amount, false, {200, 300})),
                  "Use a nonzero scroll amount from -100 to 100")
            << amount;
    EXPECT_TRUE(posted().empty());
    for (std::int32_t amount : {100, -100}) {
        mac.clear_logs();
        ASSERT_TRUE(input::scroll(permit, std::nullopt, amount, false, {200, 300}));
        // Index 0 is the move to the target. The first scroll puts the pointer back, so the second
        // round starts with a move again.
        EXPECT_EQ(posted().at(1).integer_field(ev::field::scroll_delta_axis1), amount);
    }
    mac.clear_logs();
    // The flag selects the axis: true sends the amount on axis 2, the horizontal one, and leaves
    // axis 1 at zero.
    ASSERT_TRUE(input::scroll(permit, std::nullopt, -5, true, {200, 300}));
    ev::Event wheel = posted().at(1);
    EXPECT_EQ(wheel.type(), ev::Type::scroll_wheel);
    EXPECT_EQ(wheel.integer_field(ev::field::scroll_delta_axis2), -5);
    EXPECT_EQ(wheel.integer_field(ev::field::scroll_delta_axis1), 0);
    EXPECT_EQ(wheel.integer_field(ev::field::scroll_is_continuous), 0); // lines
}

TEST_F(Input, ScrollMovesThePointerThereAndBack) {
    base::Point area{200, 300};
    base::Instant start = clock.now();
    ASSERT_TRUE(input::scroll(permit, std::nullopt, -5, false, area));
    // The simulation moves 10 points for each line, and a negative amount increases the offset: 5
    // lines give 50.
    EXPECT_EQ(mac.scroll_offset("scroller"), (base::Point{0, 50}));
    auto events = posted();
    // Unlike a click, a scroll goes to its target and back by posted move events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type(), ev::Type::mouse_moved);
    EXPECT_EQ(events[0].location(), area);
    EXPECT_EQ(events[1].type(), ev::Type::scroll_wheel);
    EXPECT_EQ(events[1].location(), area);
    EXPECT_EQ(events[2].type(), ev::Type::mouse_moved);
    EXPECT_EQ(events[2].location(), BACKGROUND);
    for (const ev::Event& e : events)
        EXPECT_EQ(e.integer_field(ev::field::source_user_data), input::EVENT_MARKER);
    EXPECT_EQ(clock.now() - start, 48ms);
    EXPECT_EQ(mac.pointer(), BACKGROUND);

    // Already there: the scroll event alone, no waits.
    mac.user_move_pointer(area);
    mac.clear_logs();
    start = clock.now();
    // Half a point off in both directions still counts as being there.
    ASSERT_TRUE(input::scroll(permit, std::nullopt, 1, false, {200.5, 300.5}));
    EXPECT_EQ(posted_types(), std::vector{ev::Type::scroll_wheel});
    EXPECT_EQ(clock.now(), start);

    // The user takes the pointer while the scroll waits: it is not moved back.
    mac.user_move_pointer(BACKGROUND);
    mac.clear_logs();
    sim::Timeline timeline(clock);
    // 30 ms is past the wheel event and short of the 48 ms the whole call takes, so the user's
    // move falls in the wait before the return.
    timeline.after(30ms, [&] { mac.user_move_pointer({400, 400}); });
    ASSERT_TRUE(input::scroll(permit, std::nullopt, 1, false, area));
    EXPECT_EQ(posted_types(), (std::vector{ev::Type::mouse_moved, ev::Type::scroll_wheel}));
    EXPECT_EQ(mac.pointer(), (base::Point{400, 400}));
}

TEST_F(Input, ScrollStoppedWhileThePointerMovesPostsNoWheel) {
    sim::Timeline timeline(clock);
    // At 8 ms the move has been posted and the wheel has not. Stopping then also drops the move
    // back, as the single logged event shows.
    timeline.after(8ms, [&] { generation = 5; });
    EXPECT_EQ(refusal(input::scroll(permit, std::nullopt, 3, false, {200, 300})), STOPPED);
    EXPECT_EQ(posted_types(), std::vector{ev::Type::mouse_moved});
    EXPECT_EQ(mac.scroll_offset("scroller"), (base::Point{0, 0}));

    generation = 4;
    mac.clear_logs();
    // These refusals come before the pointer moves, so the log stays empty over all three calls.
    EXPECT_EQ(refusal(input::scroll(permit, window(30), 3, false, {200, 300})), NOT_ACCESSIBLE);
    EXPECT_EQ(refusal(input::scroll(permit, std::nullopt, 3, false, {900, 200})), NOT_ACCESSIBLE);
    mac.user_press_button(2);
    EXPECT_EQ(refusal(input::scroll(permit, std::nullopt, 3, false, {200, 300})), HELD);
    EXPECT_TRUE(posted().empty());
}

} // namespace
