/*
 * Checks clicking into a window that may lie in the background: the workflow brings it forward,
 * runs a click action and gives the focus back, here against a simulated Mac desktop and a manual
 * clock. A fixture test can edit the scene first, then calls start() to build the simulated Mac
 * from it and install it as the platform backend; later changes go through the Mac itself. The
 * click helper's action records the front app and window order while it runs, which separates the
 * state during the click from the state left afterwards. Further tests cover the lookups of a
 * process's focused window and of the front process.
 */
#include "base/clock.h"
#include "engine/blocklist.h"
#include "engine/macos/emergency.h"
#include "engine/macos/windows.h"
#include "engine/macos/workflow.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::windows::Window;
namespace workflow = engine::macos::workflow;

constexpr platform::Pid NOTES = 600, MAIL = 601, DESK = 603;

// Mail (w50) in front of Notes (w40 "Today" and w41 "Later"); a palette panel (w70) floats
// over the bottom-left of w40; Desk is an app without windows.
sim::Scene scene() {
    sim::Scene s;
    auto& mail = s.app("Mail", "com.apple.mail");
    mail.pid = MAIL;
    mail.bundle_path = "/System/Applications/Mail.app";
    auto& inbox = mail.window("Inbox", {600, 100, 400, 300});
    inbox.number = 50;
    inbox.name = "inbox";
    mail.window("Drafts", {650, 150, 400, 300}).number = 51;
    auto& notes = s.app("Notes", "com.apple.Notes");
    notes.pid = NOTES;
    notes.bundle_path = "/System/Applications/Notes.app";
    notes.window("Today", {100, 100, 400, 300}).number = 40;
    notes.window("Later", {900, 500, 300, 200}).number = 41;
    auto& palette = s.app("Palette").window("Colours", {120, 350, 100, 100});
    palette.number = 70;
    // The raised layer keeps the palette above w40 even after Notes comes forward, so a point they
    // share, such as (150, 380), stays covered.
    palette.layer = 3;
    auto& desk = s.app("Desk", "com.example.Desk");
    desk.pid = DESK;
    desk.bundle_path = "/Applications/Desk.app";
    // Front to back. The palette holds index 0, which is why the tests read index 1 to see which
    // ordinary window is on top.
    s.order = {70, 50, 51, 40, 41};
    s.frontmost = "Mail";
    // Well away from the upper-left corner, where a pointer at (0, 0) stops input.
    s.pointer = {700, 700};
    return s;
}

class ClickFocus : public testing::Test {
  protected:
    // Call it after editing the scene. To start again within a test, reset `installed` first:
    // assigning `mac` destroys the earlier simulated Mac, which must no longer be the installed
    // backend by then.
    void start() {
        mac = std::make_unique<sim::Mac>(desktop);
        installed = std::make_unique<base::Scoped<platform::Backend>>(*mac);
    }
    // Takes a fresh snapshot on each call, so the result reflects the desktop at that moment. A
    // missing number fails the test and yields a default Window.
    Window listed(platform::WindowNumber number) {
        auto list = engine::macos::windows::snapshot();
        EXPECT_TRUE(list) << list.error();
        for (const Window& w : *list)
            if (w.number == number) return w;
        ADD_FAILURE() << "no window w" << number;
        return {};
    }
    // Clicks at the point into w40 with an action that notes what it saw and answers
    // `outcome`.
    base::Result<engine::macos::pointer::Clicked> click(base::Point p,
                                                        base::Result<> outcome = {}) {
        return workflow::with_click_focus(permit, listed(40), p, [&]() -> base::Result<> {
            ++clicks;
            front_at_click = mac->frontmost_pid();
            order_at_click = mac->window_order();
            return outcome;
        });
    }
    template <class T> std::string error_of(const base::Result<T>& r) { return r ? "" : r.error(); }

    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    sim::Scene desktop = scene();
    std::unique_ptr<sim::Mac> mac;
    // Declared after `mac` so that it is destroyed first and the backend override ends while the
    // simulated Mac still exists.
    std::unique_ptr<base::Scoped<platform::Backend>> installed;
    std::atomic<std::uint64_t> generation{2};
    // Issued for generation 2, the counter's starting value. A test withdraws it by changing the
    // counter.
    engine::macos::emergency::Permit permit{generation, 2};
    int clicks = 0;
    platform::Pid front_at_click = 0;
    std::vector<platform::WindowNumber> order_at_click;
};

TEST_F(ClickFocus, TheFocusedUncoveredWindowIsClickedAtOnce) {
    desktop.frontmost = "Notes";
    // Puts w40 directly below the palette. The palette begins at y = 350, so (150, 150) is
    // uncovered and no window has to move.
    desktop.order = {70, 40, 41, 50, 51};
    start();
    base::Instant begin = clock.now();
    EXPECT_TRUE(click({150, 150}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clock.now(), begin); // no focusing, no settling
    EXPECT_TRUE(mac->ax_log().empty());
    EXPECT_EQ(mac->frontmost_pid(), NOTES);
}

TEST_F(ClickFocus, ABackgroundWindowComesForwardAndTheFocusGoesBack) {
    start();
    // This point lies past w50's right edge at 1000 and bottom edge at 400 but inside w51, which
    // reaches to 1050 and 450, so the click lands in w51.
    mac->user_click({1020, 420}); // the user works in Mail's w51
    ASSERT_EQ(mac->window_order()[1], 51u);
    base::Instant begin = clock.now();
    EXPECT_TRUE(click({150, 150}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(front_at_click, NOTES);
    EXPECT_EQ(order_at_click[1], 40u); // under the floating palette only
    // The manual clock stands in for real time, so this measures the waiting done by the workflow
    // and not how fast the test runs.
    EXPECT_GE(clock.now() - begin, 80ms);
    EXPECT_EQ(mac->frontmost_pid(), MAIL);
    EXPECT_EQ(mac->window_order()[1], 51u);

    // Mail made another window its main one meanwhile: the remembered one is raised again.
    auto r = workflow::with_click_focus(permit, listed(40), {150, 150}, [&]() -> base::Result<> {
        mac->element("inbox").set_attribute("AXMain", platform::Value::boolean(true));
        return {};
    });
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(mac->frontmost_pid(), MAIL);
    EXPECT_EQ(mac->window_order()[1], 51u);
    EXPECT_EQ(mac->focused_window(MAIL), 51u);
}

TEST_F(ClickFocus, WithoutAPreviousWindowOnlyTheAppComesBack) {
    // Desk owns no windows, so there is none to remember or raise, and the process in front is all
    // that can be checked.
    desktop.frontmost = "Desk";
    start();
    EXPECT_TRUE(click({150, 150}));
    EXPECT_EQ(front_at_click, NOTES);
    EXPECT_EQ(mac->frontmost_pid(), DESK);
}

// Three runs: a failed click with a working restore gives the click's error alone, two failures
// are joined with a semicolon, and a good click with a failed restore succeeds with a remark in
// its report.
TEST_F(ClickFocus, AFailedClickStillRestoresAndBothFailuresAreReported) {
    start();
    EXPECT_EQ(error_of(click({150, 150}, base::err("The click was refused"))),
              "The click was refused");
    EXPECT_EQ(mac->frontmost_pid(), MAIL);

    installed.reset();
    // Mail is index 0 because scene() adds it first. The change is made between the reset and
    // start() so that the new Mac is built with it.
    desktop.apps[0].activation = sim::Activation::never; // Mail will not come back
    start();
    EXPECT_EQ(error_of(click({150, 150}, base::err("The click was refused"))),
              "The click was refused; could not restore the previous window: macOS did not "
              "bring the requested application to the front");
    EXPECT_EQ(mac->frontmost_pid(), NOTES);
    // The click itself went through: it is done, with a remark, so nobody clicks again.
    installed.reset();
    start();
    clicks = 0;
    auto sent = click({150, 150});
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sent->report(), "Clicked; could not restore the previous window: macOS did not "
                              "bring the requested application to the front");
    EXPECT_EQ(engine::macos::pointer::Clicked{}.report(), "Clicked");
}

// The point (150, 380) is inside w40, which ends at y = 400, and also inside the palette, which
// starts at y = 350. Raising Notes cannot uncover it, so the workflow waits at least 250 ms and
// then gives up without running the action.
TEST_F(ClickFocus, ATargetThatStaysCoveredIsNotClicked) {
    start();
    base::Instant begin = clock.now();
    EXPECT_EQ(error_of(click({150, 380})), "Window w40 is still covered at the click point");
    EXPECT_EQ(clicks, 0);
    EXPECT_GE(clock.now() - begin, 250ms);
    EXPECT_EQ(mac->frontmost_pid(), MAIL); // the target's app was in front: restored

    // Covered while already focused: focusing is tried, nothing is restored.
    mac->user_activate(NOTES);
    EXPECT_EQ(error_of(click({150, 380})), "Window w40 is still covered at the click point");
    EXPECT_EQ(mac->frontmost_pid(), NOTES);
}

TEST_F(ClickFocus, AnActivationThatFailsIsTheReason) {
    desktop.apps[1].activation = sim::Activation::never;
    desktop.apps[1].bundle_path.clear();
    start();
    // The activation error is passed on as it is, in place of the message that the window is still
    // covered.
    EXPECT_EQ(error_of(click({150, 150})),
              "macOS did not bring the requested application to the front");
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(mac->frontmost_pid(), MAIL); // never left: nothing to restore
}

TEST_F(ClickFocus, AStopAfterTheClickLeavesTheFocusThere) {
    start();
    auto r = workflow::with_click_focus(permit, listed(40), {150, 150}, [&]() -> base::Result<> {
        // Moves the counter past the permit's 2 while the action runs. The click still counts as
        // done, but Mail is not brought back, since restoring the focus would be further input
        // after a stop.
        generation = 3;
        return {};
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(mac->frontmost_pid(), NOTES);
}

// Points are tested against half-open bounds: w40 starts at (100, 100) and is 400 by 300, so x =
// 499 would be the last column inside and x = 500 is already outside; likewise y = 400 is the
// first row below it.
TEST_F(ClickFocus, RefusedBeforeAnythingIsDone) {
    start();
    struct Case {
        base::Point p;
        const char* error;
    } cases[] = {
        {{500, 150}, "The point is outside the requested window or the window is blocked"},
        {{501, 150}, "The point is outside the requested window or the window is blocked"},
        {{150, 400}, "The point is outside the requested window or the window is blocked"},
        {{100, 100}, ""}, // the left and top edges are inside
    };
    for (const Case& c : cases) {
        // Each row starts with Mail in front and a zero count, so no row depends on what the one
        // before it did.
        mac->user_activate(MAIL);
        clicks = 0;
        EXPECT_EQ(error_of(click(c.p)), c.error) << c.p.x << "," << c.p.y;
        EXPECT_EQ(clicks, *c.error ? 0 : 1);
    }

    // The accepted edge click above had to raise w40. Clearing the logs lets the later check on
    // the accessibility log speak for the two refusals that follow alone.
    mac->clear_logs();
    mac->permission_state().post_event = false;
    EXPECT_EQ(error_of(click({150, 150})),
              "Allow Pavonix to post events in macOS Privacy & Security \u2192 Accessibility");
    // Posting is still not permitted here, so the message shows that the corner stop is reported
    // ahead of the missing permission.
    mac->user_move_pointer({0, 0});
    EXPECT_EQ(error_of(click({150, 150})),
              "Input stopped at the upper-left screen corner. Move the pointer away to continue.");
    EXPECT_TRUE(mac->ax_log().empty());
    EXPECT_EQ(mac->frontmost_pid(), MAIL);

    engine::blocklist::set_blocked({"Notes"});
    // Leaves the corner so that its stop no longer applies. Posting remains off, which shows that
    // a blocked target is reported before the missing permission.
    mac->user_move_pointer({700, 700});
    EXPECT_EQ(error_of(click({150, 150})),
              "The point is outside the requested window or the window is blocked");
}

TEST_F(ClickFocus, FocusedWindowOfAProcess) {
    desktop.order = {70, 40, 50, 51, 41};
    start();
    // Finding no window is a success with an empty optional, unlike a failed lookup. Both end as
    // nullopt here, so the expectation inside is what tells them apart.
    auto focused = [](platform::Pid pid) -> std::optional<platform::WindowNumber> {
        auto w = workflow::focused_window(pid);
        EXPECT_TRUE(w) << w.error();
        if (!w || !*w) return std::nullopt;
        return (*w)->number;
    };
    EXPECT_EQ(focused(MAIL), 50u);  // the front app's focused window
    EXPECT_EQ(focused(NOTES), 40u); // another app: its frontmost window
    EXPECT_EQ(focused(DESK), std::nullopt);

    // The front app's focused window wins over a window of it that lies higher.
    mac->user_activate(MAIL);
    // Makes sure that the simulated Mail really offers a focused window element, so the lookup
    // that follows has one to read.
    ASSERT_EQ(mac->accessibility().application(MAIL).copy_attribute("AXFocusedWindow")->kind(),
              platform::Value::Kind::element);
    mac->user_click({1020, 420}); // into w51, which comes to the front
    EXPECT_EQ(focused(MAIL), 51u);

    // With no window list the lookup returns an error and not an empty result, so a caller can't
    // mistake it for an app without windows.
    mac->set_window_list_available(false);
    EXPECT_EQ(workflow::focused_window(MAIL).error(),
              "Cannot enumerate windows in this macOS session");
}

TEST(ClickFocusFront, IsFrontPid) {
    sim::Mac mac(scene());
    base::Scoped<platform::Backend> installed(mac);
    auto front = platform::backend().workspace().frontmost_application();
    ASSERT_TRUE(front);
    EXPECT_TRUE(workflow::is_front_pid(MAIL, *front));
    EXPECT_FALSE(workflow::is_front_pid(NOTES, *front));
}

} // namespace
