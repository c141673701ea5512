/*
 * Tests key chords first as text turned into a key code and modifier flags, then as presses sent
 * to a window. The parsing and hold checks set up no desktop, while the Press fixture runs whole
 * calls against a simulated Mac and reads back the events it logged. Its permit and generation
 * counter start out equal, and a test that changes the counter in mid-call makes that call end as
 * stopped.
 */
#include "app/macos/core/feedback.h"
#include "app/macos/tools/keyboard.h"
#include "base/clock.h"
#include "engine/macos/emergency.h"
#include "sim/mac.h"

#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

using app::macos::keyboard::Chord;
using app::macos::keyboard::COMMAND;
using app::macos::keyboard::CONTROL;
using app::macos::keyboard::OPTION;
using app::macos::keyboard::parse_chord;
using app::macos::keyboard::SHIFT;

TEST(Chord, NamesGiveTheMacsKeyCodesAndFlags) {
    struct Case {
        const char* keys;
        Chord chord;
    };
    // Case and blanks around a name do not matter. Flags are or-ed together, so option+alt is one
    // OPTION and super+meta+command one COMMAND. Code 0 is the letter a, so an all-zero chord is a
    // real key and not an empty result.
    const Case cases[] = {
        {"a", {0, 0}},
        {"Cmd+Shift+A", {0, COMMAND | SHIFT}},
        {" cmd + a ", {0, COMMAND}},
        {"t", {17, 0}},
        {"y", {16, 0}},
        {"5", {23, 0}},
        {"6", {22, 0}},
        {"\\", {42, 0}},
        {"enter", {36, 0}},
        {"RETURN", {36, 0}},
        {"delete", {117, 0}},
        {"backspace", {51, 0}},
        {"ctrl+shift+esc", {53, CONTROL | SHIFT}},
        {"option+alt+left", {123, OPTION}},
        {"super+meta+command+f12", {111, COMMAND}},
        {"control+up", {126, CONTROL}},
    };
    for (const Case& c : cases) {
        auto chord = parse_chord(c.keys);
        // An ASSERT, because the next line dereferences the result; the error is read just when
        // the check fails.
        ASSERT_TRUE(chord.has_value()) << c.keys << ": " << chord.error();
        EXPECT_EQ(*chord, c.chord) << c.keys;
    }
}

TEST(Chord, UnknownNamesAreRefusedModifiersFirst) {
    struct Case {
        const char* keys;
        const char* error;
    };
    // The last piece is the key and those before it are modifiers, so "cmd+" has an empty key but
    // "cmd++a" an empty modifier. With both wrong, as in "hyper+f13", the modifier is named. A
    // quote inside a name comes back escaped.
    const Case cases[] = {
        {"hyper+f13", R"(Unsupported modifier: "hyper")"},
        {"cmd+f13", R"(Unsupported key: "f13")"},
        {"cmd+", R"(Unsupported key: "")"},
        {"cmd++a", R"(Unsupported modifier: "")"},
        {"`", R"(Unsupported key: "`")"},
        {"Ctrl+\"", R"(Unsupported key: "\"")"},
        {"plus", R"(Unsupported key: "plus")"},
    };
    for (const Case& c : cases) {
        auto chord = parse_chord(c.keys);
        ASSERT_FALSE(chord.has_value()) << c.keys;
        EXPECT_EQ(chord.error(), c.error) << c.keys;
    }
}

// A hold is refused before anything is looked up or pressed; 0 and tiny-but-real holds pass.
TEST(PressHold, HoldsThatCannotBeMeantAreRefused) {
    std::atomic<std::uint64_t> generation{0};
    const engine::macos::emergency::Permit permit{generation, 0};
    const app::macos::feedback::Feedback feedback;
    const app::macos::ToolCall call{permit, true, feedback};
    // The last two are above zero and still refused: 1e-10 s is a tenth of a nanosecond, while the
    // 1e-9 accepted below is a whole one. NaN needs its own case because ordered comparisons with
    // it are false.
    const double refused[] = {-0.5,
                              2.5,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              5e-324,
                              1e-10};
    for (double hold : refused) {
        app::macos::PressArgs args;
        args.keys = "a";
        args.hold = hold;
        EXPECT_EQ(std::move(args).execute(call).error(), "Use hold=0..2 seconds") << hold;
    }
    for (double hold : {0.0, 1e-9, 2.0}) {
        app::macos::PressArgs args;
        args.keys = "a";
        args.hold = hold;
        // Past the hold check, the next refusal is about the (absent) desktop.
        EXPECT_NE(std::move(args).execute(call).error(), "Use hold=0..2 seconds") << hold;
    }
}

} // namespace

namespace {

namespace ev = platform::events;
using app::macos::PressArgs;

// Editor in front; Notes behind it.
sim::Scene two_windows() {
    sim::Scene s;
    for (auto [app, window, bounds] :
         {std::tuple{"Notes", "Shopping", base::Rect{100, 100, 400, 300}},
          std::tuple{"Editor", "Draft", base::Rect{300, 200, 400, 300}}}) {
        sim::ElementSpec field = sim::text_field("", {10, 40, 200, 24});
        field.focused = true;
        s.app(app, fmt::format("com.example.{}", app)).window(window, bounds).add(std::move(field));
    }
    s.frontmost = "Editor";
    // Clear of both windows, whose far corner is at 700, 500.
    s.pointer = {900, 700};
    return s;
}

class Press : public testing::Test {
  protected:
    base::Result<std::string> press(std::string window, std::string keys,
                                    std::optional<std::uint32_t> repeat = std::nullopt,
                                    std::optional<double> hold = std::nullopt) {
        return PressArgs{std::move(window), std::move(keys), repeat, hold, false}.execute(
            {permit, true, app::macos::feedback::Feedback()});
    }
    // The key events posted to apps, as down or up and key code.
    std::vector<std::pair<bool, std::int64_t>> keys_posted() const {
        std::vector<std::pair<bool, std::int64_t>> out;
        // Other origins are skipped, and a posted event that is not key_down is listed as an up.
        for (const sim::LoggedEvent& e : mac.event_log())
            if (e.origin == sim::LoggedEvent::Origin::posted_to_pid)
                out.emplace_back(e.event.type() == ev::Type::key_down,
                                 e.event.integer_field(ev::field::keyboard_keycode));
        return out;
    }

    // Order matters: members are destroyed in reverse, so the scoped clock and backend go before
    // the clock and Mac they were given, and the permit before its counter.
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    sim::Mac mac{two_windows()};
    base::Scoped<platform::Backend> backend{mac};
    // An even count that matches the permit lets calls run. Setting the low bit turns 2 into 3,
    // which reads as stopped.
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};
};

// Shortcuts the system takes would reach the front app, not a window behind it.
TEST_F(Press, SystemShortcutsAreRefusedForAWindowBehindOthers) {
    for (const char* keys : {"cmd+tab", "option+space", "cmd+space", "cmd+shift+3", "cmd+shift+4",
                             "cmd+shift+5", "ctrl+cmd+q"}) {
        auto refused = press("Shopping", keys);
        ASSERT_FALSE(refused) << keys;
        EXPECT_EQ(refused.error(), "System shortcuts require the target window to be in front")
            << keys;
        // The same keys must go through for the front window, which shows that the refusal depends
        // on the window's place and not on the shortcut alone.
        auto sent = press("Draft", keys);
        EXPECT_TRUE(sent) << keys << ": " << sent.error();
    }
    EXPECT_EQ(press("Shopping", "cmd+s").value_or(""), "Keys sent");
    EXPECT_EQ(press("Shopping", "tab").value_or(""), "Keys sent");
}

// A stop while a repeated key is held still lets the key go up; no further press follows.
TEST_F(Press, AStopDuringAHeldRepeatStillReleasesTheKey) {
    // The stop arrives from inside the key-down event, so it falls between the down and the up of
    // the first press.
    mac.on_posted_event([&](const sim::LoggedEvent& e) {
        if (e.event.type() == ev::Type::key_down) generation.fetch_or(1);
    });
    auto stopped = press("Draft", "a", 5, 1.5);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    // Code 0 is the a key. Five full repeats would have logged ten events instead of this one
    // pair.
    EXPECT_EQ(keys_posted(), (std::vector<std::pair<bool, std::int64_t>>{{true, 0}, {false, 0}}));
}

} // namespace
