/*
 * Feeds made-up key events to the hotkey filter and checks which ones go on to the applications,
 * which are swallowed, and what happens to the agent and the voice channel. Most tests call
 * intercept directly through passes, with a TapContext that carries the state of a held key from
 * one event to the next, so the order of events within a test matters. The flags for the agent and
 * for voice are process-wide, so a test sets the ones it depends on before its first event. The
 * last two tests run the real tap thread against a simulated Mac, where keys arrive through the
 * tap it installs.
 */
#include "app/channel.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/process/hotkey.h"
#include "app/macos/voice/voice.h"
#include "engine/macos/input.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

namespace ev = platform::events;
namespace voice = app::macos::voice;
namespace activity = app::macos::activity;
using app::macos::activity::AGENT_ENGAGED;
using app::macos::hotkey::intercept;
using app::macos::hotkey::TapContext;
using voice::Edge;

constexpr auto DOWN = ev::Type::key_down;
constexpr auto UP = ev::Type::key_up;
constexpr auto FLAGS = ev::Type::flags_changed;
// These are macOS virtual key codes, which name a physical key: left and right Option have
// different codes although they share the option flag.
constexpr std::uint16_t ESC = 53, RALT = 61, LALT = 58, RCTRL = 62, F13 = 105;
constexpr std::uint64_t CTRL = ev::flag::control;

// The process id and the marker are written only when they are not zero, so an event made with the
// defaults looks like one from the user's own keyboard. Tests pass a pid or a marker to make it
// look like a program's.
ev::Event key(ev::Type type, std::uint16_t code, std::uint64_t flags = 0, std::int64_t pid = 0,
              std::int64_t marker = 0) {
    ev::Event e(type, {});
    e.set_integer_field(ev::field::keyboard_keycode, code);
    e.set_flags(flags);
    if (pid) e.set_integer_field(ev::field::source_unix_pid, pid);
    if (marker) e.set_integer_field(ev::field::source_user_data, marker);
    return e;
}

// The voice channel as the voice thread would see it.
struct Edges {
    app::channel::Receiver<Edge> receiver;
    // The sending half goes to the voice module, where the hotkey code finds it; the test keeps
    // the receiving half and plays the voice thread. Declare an Edges before the events whose
    // edges it is to catch.
    Edges() {
        auto [sender, r] = app::channel::make<Edge>(voice::EDGE_SLOTS);
        receiver = std::move(r);
        voice::init_edge_sender(std::move(sender));
    }
    // Drains the channel without waiting and returns the edges in the order they were sent. A
    // second call returns only what came after the first.
    std::vector<Edge> taken() {
        std::vector<Edge> out;
        for (;;) {
            auto [status, edge] = receiver.try_recv();
            if (!edge) return out;
            out.push_back(*edge);
        }
    }
};

// An empty result from intercept means the event was swallowed. The type goes in as a separate
// number because the system's notice that the tap was disabled comes without an event.
bool passes(TapContext& context, const ev::Event& e) {
    return intercept(static_cast<std::uint32_t>(e.type()), e, context).has_value();
}

// A row stops the agent only if Control is down without Shift, Option or Command, the hotkey is
// on, and the agent is engaged and not yet stopped. Caps Lock does not count as a modifier here.
TEST(Hotkey, EmergencyStopOnlyUnderItsConditions) {
    struct Case {
        const char* name;
        std::uint64_t flags;
        bool hotkey_on, engaged, already_stopped;
        bool stops;
    } cases[] = {
        {"control alone", CTRL, true, true, false, true},
        {"control with caps lock", CTRL | 0x10000, true, true, false, true},
        {"with shift", CTRL | ev::flag::shift, true, true, false, false},
        {"with option", CTRL | ev::flag::option, true, true, false, false},
        {"with command", CTRL | ev::flag::command, true, true, false, false},
        {"no control", 0, true, true, false, false},
        {"hotkey off", CTRL, false, true, false, false},
        {"agent not engaged", CTRL, true, false, false, false},
        {"already stopped", CTRL, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::macos::set_emergency_hotkey(c.hotkey_on);
        activity::reset_for_tests();
        if (c.already_stopped) activity::stop();
        // Assigned after the reset and the stop, so that neither can overwrite the value the row
        // asks for.
        AGENT_ENGAGED = c.engaged;
        // Starting from zero makes the check below exact: one step for an Escape that stops the
        // agent, none for one that passes.
        voice::VOICE_GENERATION = 0;
        TapContext context;
        bool passed = passes(context, key(DOWN, ESC, c.flags));
        EXPECT_EQ(passed, !c.stops);
        // In the "already stopped" row the agent is stopped although the key passed, hence the
        // second condition.
        EXPECT_EQ(activity::stopped(), c.stops || c.already_stopped);
        EXPECT_EQ(voice::VOICE_GENERATION.load(), c.stops ? 1u : 0u);
        // The Escape key-up follows the key-down's fate, whatever the modifiers are by then.
        EXPECT_EQ(passes(context, key(UP, ESC)), !c.stops);
        EXPECT_FALSE(context.escape_held);
    }
}

// The expected count of 3 is absolute, so VOICE_GENERATION has to be zero when the test begins.
TEST(Hotkey, SwallowedEscapeCancelsADictationAndRepeatsAreSwallowed) {
    Edges edges;
    AGENT_ENGAGED = true;
    voice::DICTATING = true;
    TapContext context;
    EXPECT_FALSE(passes(context, key(DOWN, ESC, CTRL)));
    // Autorepeat: the agent is stopped already, yet the held Escape stays ours.
    EXPECT_FALSE(passes(context, key(DOWN, ESC, CTRL)));
    // The first key-up belongs to the swallowed press and is swallowed even without Control. The
    // second has no press before it, so it passes.
    EXPECT_FALSE(passes(context, key(UP, ESC, 0)));
    EXPECT_TRUE(passes(context, key(UP, ESC, 0)));
    // Three steps and three Cancels match the three swallowed events; the key-up that passed added
    // nothing.
    EXPECT_EQ(voice::VOICE_GENERATION.load(), 3u);
    EXPECT_EQ(edges.taken(), (std::vector{Edge::Cancel, Edge::Cancel, Edge::Cancel}));
    // Ctrl+Esc from a program, or our own, passes and stops nothing.
    activity::resume();
    // Engaged again, so that the next two events pass because of where they come from and not
    // because there is no agent to stop.
    AGENT_ENGAGED = true;
    EXPECT_TRUE(passes(context, key(DOWN, ESC, CTRL, 4242)));
    EXPECT_TRUE(passes(context, key(DOWN, ESC, CTRL, 0, engine::macos::input::EVENT_MARKER)));
    EXPECT_FALSE(activity::stopped());
}

// Modifier keys report press and release alike as flags_changed, so the flags decide: for key code
// 61 both 0x80040 and 0x40 count as a press, while 0x80000, without the 0x40 bit, passes when no
// press came before. F13 is an ordinary key and uses key_down and key_up; its repeat is swallowed
// but sends no second Press.
TEST(Hotkey, PushToTalkTable) {
    // Apart from ready, each value takes away one condition for dictation, and the key then passes
    // through to the application.
    enum Setup { ready, hint, stopped, read_only, dictating, no_sender };
    struct Case {
        const char* name;
        // Selects the push-to-talk key: the rows use 0 for right Option, 1 for right Control and 4
        // for F13.
        std::uint8_t key_row;
        Setup setup;
        std::vector<ev::Event> events;
        // One verdict per event, in the same order as events.
        std::vector<bool> passed;
        std::vector<Edge> edges;
        bool hint_requested = false;
    } cases[] = {
        {"right option press and release",
         0,
         ready,
         {key(FLAGS, RALT, 0x80040), key(FLAGS, RALT, 0)},
         {false, false},
         {Edge::Press, Edge::Release}},
        {"left option passes",
         0,
         ready,
         {key(FLAGS, LALT, 0x80020), key(FLAGS, LALT, 0)},
         {true, true},
         {}},
        {"right option bit clear without a press",
         0,
         ready,
         {key(FLAGS, RALT, 0x80000)},
         {true},
         {}},
        {"right option as key down passes", 0, ready, {key(DOWN, RALT, 0x80040)}, {true}, {}},
        {"right control row",
         1,
         ready,
         {key(FLAGS, RCTRL, 0x42000), key(FLAGS, RCTRL, 0)},
         {false, false},
         {Edge::Press, Edge::Release}},
        {"f13 down, repeat, up",
         4,
         ready,
         {key(DOWN, F13), key(DOWN, F13), key(UP, F13)},
         {false, false, false},
         {Edge::Press, Edge::Release}},
        {"f13 from another program",
         4,
         ready,
         {key(DOWN, F13, 0, 777), key(UP, F13, 0, 777)},
         {true, true},
         {}},
        {"f13 flags changed passes", 4, ready, {key(FLAGS, F13)}, {true}, {}},
        {"agent stopped",
         0,
         stopped,
         {key(FLAGS, RALT, 0x40), key(FLAGS, RALT, 0)},
         {true, true},
         {}},
        {"read-only",
         0,
         read_only,
         {key(FLAGS, RALT, 0x40), key(FLAGS, RALT, 0)},
         {true, true},
         {}},
        {"previous dictation still running",
         0,
         dictating,
         {key(FLAGS, RALT, 0x40), key(FLAGS, RALT, 0)},
         {true, true},
         {}},
        {"model missing asks for the hint once",
         4,
         hint,
         {key(DOWN, F13), key(DOWN, F13), key(UP, F13)},
         {true, true, true},
         {},
         true},
        {"no voice thread",
         0,
         no_sender,
         {key(FLAGS, RALT, 0x40), key(FLAGS, RALT, 0)},
         {true, true},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        voice::reset_state_for_tests();
        activity::reset_for_tests();
        if (c.setup == stopped) activity::stop();
        // These settings are assigned in every row, not just where they differ, so that nothing
        // carries over from the row before.
        app::macos::READ_ONLY = c.setup == read_only;
        voice::PUSH_TO_TALK_KEY = c.key_row;
        voice::VOICE_READY = c.setup != hint;
        voice::VOICE_HINT_ARMED = c.setup == hint;
        voice::DICTATING = c.setup == dictating;
        // Lives for one row. The no_sender row makes none, so a press finds nobody to take it and
        // has to pass.
        std::optional<Edges> edges;
        if (c.setup != no_sender) edges.emplace();
        TapContext context;
        std::vector<bool> passed;
        for (const auto& e : c.events)
            passed.push_back(passes(context, e));
        EXPECT_EQ(passed, c.passed);
        if (edges) {
            EXPECT_EQ(edges->taken(), c.edges);
        }
        // Each row ends with the key up or never taken, so a KEY_HELD still set here would mean a
        // lost release.
        EXPECT_FALSE(voice::KEY_HELD.load());
        EXPECT_EQ(voice::VOICE_HINT_REQUEST.load(), c.hint_requested);
        EXPECT_FALSE(voice::VOICE_HINT_LATCH.load());
        // A dictation that started stays marked until the voice thread ends it.
        EXPECT_EQ(voice::DICTATING.load(), c.setup == dictating || !c.edges.empty());
    }
}

TEST(Hotkey, AFullChannelLosesThePressAndUndoesIt) {
    Edges edges;
    voice::VOICE_READY = true;
    // Four edges fill the channel, so the Press that follows finds no room.
    for (int i = 0; i < 4; ++i)
        voice::send_edge(Edge::Cancel);
    TapContext context;
    EXPECT_TRUE(passes(context, key(FLAGS, RALT, 0x40)));
    EXPECT_FALSE(voice::KEY_HELD.load());
    // The undo matters for the next press: with DICTATING left set it would be turned away, as in
    // the table's "previous dictation still running" row.
    EXPECT_FALSE(voice::DICTATING.load());
    edges.taken();
    // With the channel drained, the same event in the same context counts as a fresh press.
    EXPECT_FALSE(passes(context, key(FLAGS, RALT, 0x40)));
    EXPECT_EQ(edges.taken(), std::vector{Edge::Press});
}

TEST(Hotkey, DisabledTapVoidsTheDictationReleasesTheKeyAndComesBack) {
    Edges edges;
    voice::VOICE_READY = true;
    TapContext context;
    EXPECT_FALSE(passes(context, key(FLAGS, RALT, 0x40)));
    // Set by hand, so that the check below shows the disabled tap clearing it.
    voice::VOICE_HINT_LATCH = true;
    auto before = voice::VOICE_GENERATION.load();
    // The notice carries no event, hence nullopt, and there is nothing to pass on.
    EXPECT_FALSE(intercept(ev::tap_disabled_by_timeout, std::nullopt, context).has_value());
    EXPECT_EQ(voice::VOICE_GENERATION.load(), before + 1);
    EXPECT_EQ(edges.taken(), (std::vector{Edge::Press, Edge::Cancel, Edge::Release}));
    EXPECT_FALSE(voice::KEY_HELD.load());
    EXPECT_FALSE(voice::VOICE_HINT_LATCH.load());
    // The key's own release later is the application's: no Release is owed any more.
    EXPECT_TRUE(passes(context, key(FLAGS, RALT, 0)));
}

// The thread on the simulated Mac: the user's keys go through the tap it installs.
TEST(Hotkey, TapThreadCarriesTheUsersKeys) {
    sim::Mac mac;
    base::Scoped<platform::Backend> backend(mac);
    Edges edges;
    voice::VOICE_READY = true;
    AGENT_ENGAGED = true;
    {
        // The thread is declared inside the block, after the Mac, the backend and the channel, so
        // it is joined before any of them is destroyed.
        std::jthread thread([](std::stop_token stop) { app::macos::hotkey::tap_thread(stop); });
        // Without this wait a key could be sent before the tap exists and would go straight to the
        // desktop.
        ASSERT_TRUE(mac.wait_for_event_taps(1));
        EXPECT_TRUE(app::macos::HOTKEY_ACTIVE.load());
        EXPECT_FALSE(mac.user_key(key(FLAGS, RALT, 0x40)));
        EXPECT_TRUE(mac.user_key(key(DOWN, ev::key::a)));
        // The system disables the tap; it comes back at once and still swallows the key.
        mac.disable_event_taps();
        EXPECT_EQ(edges.taken(), (std::vector{Edge::Press, Edge::Cancel, Edge::Release}));
        // No voice thread runs here to end the dictation, so the test clears the mark itself;
        // otherwise the next press would pass.
        voice::DICTATING = false;
        EXPECT_FALSE(mac.user_key(key(FLAGS, RALT, 0x40)));
        EXPECT_FALSE(mac.user_key(key(FLAGS, RALT, 0)));
        EXPECT_FALSE(mac.user_key(key(DOWN, ESC, CTRL)));
        EXPECT_TRUE(activity::stopped());
        EXPECT_FALSE(mac.user_key(key(UP, ESC)));
        // The closing brace then joins the thread, so HOTKEY_ACTIVE is read below after the thread
        // has finished.
        thread.request_stop();
    }
    EXPECT_FALSE(app::macos::HOTKEY_ACTIVE.load());
    // Only what passed reached the desktop.
    auto log = mac.event_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].event.integer_field(ev::field::keyboard_keycode), ev::key::a);
}

// Either permission is enough: the tap appears once Input Monitoring is granted, with
// Accessibility still refused.
TEST(Hotkey, NoTapWithoutEitherPermission) {
    sim::Mac mac;
    mac.permission_state().listen_event = false;
    mac.permission_state().accessibility = false;
    base::Scoped<platform::Backend> backend(mac);
    base::ManualClock clock;
    // Installed before the thread starts, so that its polling runs on virtual time from the first
    // poll.
    base::Scoped<base::Clock> scoped_clock(clock);
    std::jthread thread([](std::stop_token stop) { app::macos::hotkey::tap_thread(stop); });
    // A few polls go by in virtual time; the key reaches the desktop untouched.
    EXPECT_FALSE(mac.wait_for_event_taps(1, std::chrono::milliseconds(50)));
    EXPECT_TRUE(mac.user_key(key(DOWN, ESC, CTRL)));
    EXPECT_FALSE(app::macos::HOTKEY_ACTIVE.load());
    // Granting Input Monitoring brings the tap at the next poll.
    mac.permission_state().listen_event = true;
    EXPECT_TRUE(mac.wait_for_event_taps(1));
    thread.request_stop();
}

} // namespace
