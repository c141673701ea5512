#include "engine/macos/main_thread.h"
#include "engine/macos/windows.h"
#include "main_loop.h"
#include "platform/backend.h"
#include "platform/window_server.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using engine::macos::windows::Window;
using platform::Value;
namespace windows = engine::macos::windows;

// Front to back: the Dock's full-display overlay, this program's click-through overlay, a
// small Dock window, this program's panel, a transparent and an almost transparent window,
// Mail, then Notes (the target, w40 at [100,100,500,400]).
sim::Scene scene() {
    sim::Scene s;
    auto& own = s.app("Pavonix");
    own.own = true;
    auto& overlay = own.window("Overlay", {0, 0, 1440, 900});
    overlay.number = 44;
    overlay.layer = 25;
    overlay.ignores_mouse_events = true;
    auto& panel = own.window("Panel", {250, 300, 50, 50});
    panel.number = 45;
    panel.layer = 3;

    auto& dock = s.app("Dock", "com.apple.dock");
    auto& full = dock.window("", {0, 0, 1440, 900});
    full.number = 46;
    full.layer = 20;
    auto& small = dock.window("", {200, 350, 50, 50});
    small.number = 47;
    small.layer = 20;

    auto& other = s.app("Veil");
    auto& clear = other.window("Clear", {100, 100, 100, 100});
    clear.number = 42;
    clear.alpha = 0;
    auto& faint = other.window("Faint", {100, 300, 100, 100});
    faint.number = 43;
    faint.alpha = 0.01;

    s.app("Mail").window("Inbox", {400, 100, 300, 300}).number = 41;
    auto& notes = s.app("Notes");
    notes.pid = 600;
    notes.window("Today", {100, 100, 400, 300}).number = 40;
    s.order = {46, 44, 47, 45, 42, 43, 41, 40};
    return s;
}

Window notes_window() {
    Window w;
    w.owner = "Notes";
    w.title = "Today";
    w.number = 40;
    w.pid = 600;
    w.bounds = {100, 100, 400, 300};
    return w;
}

class Cover : public testing::Test {
  protected:
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
};

TEST_F(Cover, TopmostWindowThatTakesClicks) {
    struct Case {
        base::Point p;
        bool uncovered;
        const char* why;
    } cases[] = {
        {{150, 150}, true, "under a transparent window, the Dock overlay and a click-through own"},
        {{100, 100}, true, "the top-left corner is inside"},
        {{350, 399.5}, true, "just above the bottom edge"},
        {{350, 400}, false, "the bottom edge is outside, and nothing else is there"},
        {{150, 350}, false, "an almost transparent window covers"},
        {{260, 310}, false, "an own window that takes clicks covers"},
        {{210, 360}, false, "a Dock window smaller than the display covers"},
        {{450, 150}, false, "another app's window covers"},
        {{1000, 800}, false, "no window at all"},
    };
    for (const auto& c : cases) {
        auto r = windows::window_uncovered_at(notes_window(), c.p);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.uncovered) << c.why;
    }
}

TEST_F(Cover, TheTopmostEntryMustStillBeTheSameWindow) {
    Window moved = notes_window();
    moved.bounds.x += 3;
    EXPECT_EQ(windows::window_uncovered_at(moved, {150, 150}), false);
    Window other = notes_window();
    other.pid = 601;
    EXPECT_EQ(windows::window_uncovered_at(other, {150, 150}), false);

    // An entry without an alpha still covers; one without bounds is skipped.
    mac.set_window_entry(42, std::string(platform::window_key::alpha), Value());
    EXPECT_EQ(windows::window_uncovered_at(notes_window(), {150, 150}), false);
    mac.set_window_entry(42, std::string(platform::window_key::bounds), Value());
    EXPECT_EQ(windows::window_uncovered_at(notes_window(), {150, 150}), true);

    mac.set_window_list_available(false);
    EXPECT_EQ(windows::window_uncovered_at(notes_window(), {150, 150}).error(),
              "Cannot enumerate windows in this macOS session");
}

TEST(CoverDock, OnlyTheDockOverlayIsSkipped) {
    sim::Scene s = scene();
    s.apps[1].bundle_id = "com.example.notdock"; // a full-display layer-20 window of another app
    sim::Mac mac(s);
    base::Scoped<platform::Backend> installed(mac);
    EXPECT_EQ(windows::window_uncovered_at(notes_window(), {150, 150}), false);
}

TEST(MainThread, RunsDirectlyWithoutALoop) {
    std::thread::id ran_on;
    engine::macos::main_thread::run_sync([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(engine::macos::main_thread::on_main_thread());
}

TEST(MainThread, OwnWindowQuestionsHopToTheMainLoop) {
    sim::Mac mac(scene());
    base::Scoped<platform::Backend> installed(mac);
    test::MainLoop loop;

    std::thread::id ran_on;
    engine::macos::main_thread::run_sync([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, loop.id());
    EXPECT_EQ(loop.ran(), 1);

    EXPECT_EQ(windows::window_uncovered_at(notes_window(), {150, 150}), true);
    EXPECT_EQ(loop.ran(), 2); // the click-through overlay was asked about on the loop
    EXPECT_TRUE(windows::ignores_mouse_events(44));
    EXPECT_FALSE(windows::ignores_mouse_events(45));
    EXPECT_FALSE(windows::ignores_mouse_events(40)); // not one of ours
    EXPECT_EQ(loop.ran(), 5);
}

} // namespace
