/*
 * Checks that bringing a window or an application forward on a simulated Mac either succeeds
 * within measured time or gives one exact error text. A test first edits the scene held by the
 * fixture, then calls start(), which builds the Mac from it and installs that Mac as the platform
 * backend. Waiting runs on a manual clock, so durations are compared to the millisecond without
 * real delay. The activation calls take a permit bound to a shared generation counter, and moving
 * that counter on is how a test plays a stop or another change of state.
 */
#include "base/clock.h"
#include "engine/macos/emergency.h"
#include "engine/macos/windows.h"
#include "engine/macos/workflow.h"
#include "main_loop.h"
#include "platform/backend.h"
#include "platform/workspace.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::windows::Window;
namespace workflow = engine::macos::workflow;

// Expected once the generation has gone from the permit's 2 to 3. A jump to 4 gives a different
// text, as FocusApplicationRefusesInput shows.
const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";
const std::string NOT_FRONT = "macOS did not bring the requested application to the front";

// Mail (w50) in front of Notes (w40 "Today", w41 "Tomorrow"); this program has w60.
sim::Scene scene() {
    sim::Scene s;
    auto& mail = s.app("Mail", "com.apple.mail");
    mail.pid = 601;
    mail.bundle_path = "/System/Applications/Mail.app";
    mail.window("Inbox", {600, 100, 400, 300}).number = 50;
    // Added second, so the tests reach Notes as desktop.apps[1]; an app put before it would
    // silently redirect their settings.
    auto& notes = s.app("Notes", "com.apple.Notes");
    notes.pid = 600;
    notes.bundle_path = "/System/Applications/Notes.app";
    auto& today = notes.window("Today", {100, 100, 400, 300});
    today.number = 40;
    today.name = "today";
    auto& tomorrow = notes.window("Tomorrow", {150, 150, 400, 300});
    tomorrow.number = 41;
    tomorrow.name = "tomorrow";
    auto& own = s.app("Pavonix");
    // Gives w60 the pid of the test process, which sends its activation down the path for own
    // windows.
    own.own = true;
    own.window("Pavonix", {300, 500, 300, 200}).number = 60;
    // Front to back: the first number is the window in front.
    s.order = {50, 40, 41, 60};
    s.frontmost = "Mail";
    // Away from {0, 0}, because a pointer in the upper-left corner makes focus_application refuse.
    s.pointer = {700, 700};
    return s;
}

class Activation : public testing::Test {
  protected:
    // The window as the window list gives it now.
    Window listed(platform::WindowNumber number) {
        auto list = engine::macos::windows::windows();
        EXPECT_TRUE(list) << list.error();
        for (const Window& w : *list)
            if (w.number == number) return w;
        // Records a failure without ending the test; the caller goes on with an empty Window.
        ADD_FAILURE() << "no window w" << number;
        return {};
    }
    // The pid has to belong to a running application, since the answer is dereferenced unchecked.
    platform::RunningApplication app(platform::Pid pid) {
        return *platform::backend().workspace().running_application(pid);
    }
    std::string error_of(const base::Result<>& r) { return r ? "" : r.error(); }

    // Declared before scoped_clock, which is initialised from it; members are built in this order
    // and destroyed in reverse. For the same reason mac stands before installed, so the scope ends
    // while its Mac still exists.
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    sim::Scene desktop = scene();
    std::unique_ptr<sim::Mac> mac;
    std::unique_ptr<base::Scoped<platform::Backend>> installed;
    // Starts equal to the 2 given to the permit below, so the permit holds until a test changes
    // the counter.
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};

    // To start again within one test, reset installed first: the assignment to mac destroys the
    // old Mac, which the old scope still has installed.
    void start() {
        mac = std::make_unique<sim::Mac>(desktop);
        installed = std::make_unique<base::Scoped<platform::Backend>>(*mac);
    }
};

TEST_F(Activation, TheFocusedWindowOfTheActiveAppNeedsNothing) {
    desktop.frontmost = "Notes";
    start();
    Window today = listed(40);
    ASSERT_TRUE(today.focused);
    base::Instant begin = clock.now();
    EXPECT_TRUE(workflow::activate(permit, today));
    // Already focused means no accessibility request and no waiting, not merely a quick success.
    EXPECT_TRUE(mac->ax_log().empty());
    EXPECT_EQ(clock.now(), begin);

    // The permit counts even where there is nothing to do: the same window that just succeeded now
    // gives the stop text.
    generation = 3;
    EXPECT_EQ(error_of(workflow::activate(permit, today)), STOPPED);
}

TEST_F(Activation, BringsABackgroundWindowToTheFront) {
    start();
    Window tomorrow = listed(41);
    EXPECT_TRUE(workflow::activate(permit, tomorrow));
    EXPECT_EQ(mac->frontmost_pid(), 600);
    EXPECT_EQ(mac->window_order().front(), 41u);
    EXPECT_TRUE(listed(41).focused);

    std::vector<std::string> requests;
    for (const auto& r : mac->ax_log())
        requests.push_back(r.element + " " + r.name);
    // The sequence is compared as well as the content: the application comes first, then its
    // window is made main, then raised.
    EXPECT_EQ(requests, (std::vector<std::string>{"AXApplication AXFrontmost", "tomorrow AXMain",
                                                  "tomorrow AXRaise"}));
}

TEST_F(Activation, AnAppThatQuitOrAWindowThatWentAway) {
    start();
    // Read before the quit, so activate gets a description of a window whose process is gone.
    Window today = listed(40);
    mac->user_quit(600);
    EXPECT_EQ(error_of(workflow::activate(permit, today)),
              "The selected application is no longer running");

    // The real window stays at x 600 while this copy says 650, so no accessibility window fits it.
    // Clearing focused keeps the already-focused shortcut from hiding that.
    Window inbox = listed(50);
    inbox.bounds.x += 50;
    inbox.focused = false;
    EXPECT_EQ(error_of(workflow::activate(permit, inbox)),
              "Accessibility window w50 is unavailable");
}

TEST_F(Activation, WindowThatNeverBecomesFocused) {
    desktop.apps[1].activation = sim::Activation::never;
    start();
    base::Instant begin = clock.now();
    EXPECT_EQ(error_of(workflow::activate(permit, listed(40))),
              "Window w40 did not become focused");
    // The wait lasts two seconds and may overrun by less than 40 ms, the room left for its last
    // poll.
    EXPECT_GE(clock.now() - begin, 2s);
    EXPECT_LT(clock.now() - begin, 2s + 40ms);

    // A raise that failed is the better explanation.
    mac->inject_ax_error("today", platform::ax::Error::cannot_complete, "AXRaise");
    EXPECT_EQ(error_of(workflow::activate(permit, listed(40))),
              "macOS Accessibility rejected AXRaise (-25204)");
}

TEST_F(Activation, ALateAppIsWaitedFor) {
    desktop.apps[1].activation = sim::Activation::late;
    desktop.apps[1].activation_delay = 700ms;
    start();
    base::Instant begin = clock.now();
    EXPECT_TRUE(workflow::activate(permit, listed(41)));
    // Notes comes forward 700 ms after being asked, and activate has to notice within the next 40
    // ms.
    EXPECT_GE(clock.now() - begin, 700ms);
    EXPECT_LT(clock.now() - begin, 740ms);
    EXPECT_EQ(mac->window_order().front(), 41u);
}

TEST_F(Activation, AStopEndsTheWaitWithinASlice) {
    desktop.apps[1].activation = sim::Activation::never;
    start();
    sim::Timeline timeline(clock);
    base::Instant begin = clock.now();
    timeline.at(begin + 500ms, [&] { generation = 3; });
    EXPECT_EQ(error_of(workflow::activate(permit, listed(40))), STOPPED);
    // The counter changes at 500 ms, so at most 8 ms may pass before the wait looks at the permit
    // again.
    EXPECT_LE(clock.now() - begin, 508ms);
}

TEST_F(Activation, OwnWindowsAreRaisedOnTheMainThread) {
    start();
    test::MainLoop loop;
    Window own = listed(60);
    ASSERT_EQ(own.pid, static_cast<platform::Pid>(getpid()));
    EXPECT_TRUE(workflow::activate(permit, own));
    // One task went through the main loop, which shows that the raise was handed to the main
    // thread.
    EXPECT_EQ(loop.ran(), 1);
    EXPECT_EQ(mac->frontmost_pid(), getpid());
    EXPECT_EQ(mac->window_order().front(), 60u);

    // The pid is still this process's own but no window has number 61. That is found out on the
    // main thread too, hence the second task counted below.
    own.number = 61;
    EXPECT_EQ(error_of(workflow::activate(permit, own)),
              "The selected Pavonix window is no longer open");
    EXPECT_EQ(loop.ran(), 2);
}

TEST_F(Activation, TargetWindowTest) {
    start();
    Window today = listed(40);
    engine::macos::ax::Element element = *today.element();
    engine::macos::ax::Element other = *listed(41).element();
    EXPECT_TRUE(workflow::is_target_window(element, today, element));
    EXPECT_FALSE(workflow::is_target_window(element, today, other));
    // Another handle on the same accessibility window still matches by its frame and title.
    engine::macos::ax::Element again(mac->element("today"));
    // The first argument is w41's element, so it cannot supply the match; the frame and title of
    // w40 do.
    EXPECT_TRUE(workflow::is_target_window(other, today, again));
}

// How apps that come forward in different ways go through the activation and the reopen.
TEST_F(Activation, FocusApplicationWaitsThenReopens) {
    // min and max bound the manual time spent. An app that is late by 500 ms misses the first wait
    // of 160 ms and is reopened once. One that stays back fails after about 1010 ms, which leaves
    // 850 ms for the wait after the reopen; without a bundle there is nothing to reopen and it
    // fails after the first wait.
    struct Case {
        const char* name;
        sim::Activation activation;
        base::Duration delay;
        std::filesystem::path bundle;
        bool succeeds;
        std::size_t reopens;
        base::Duration min, max;
    } cases[] = {
        {"at once", sim::Activation::at_once, 0ms, "/Notes.app", true, 0, 0ms, 0ms},
        {"late within 160 ms", sim::Activation::late, 100ms, "/Notes.app", true, 0, 100ms, 125ms},
        {"late after 160 ms", sim::Activation::late, 500ms, "/Notes.app", true, 1, 500ms, 525ms},
        {"only after a reopen", sim::Activation::on_reopen, 0ms, "/Notes.app", true, 1, 160ms,
         200ms},
        {"never", sim::Activation::never, 0ms, "/Notes.app", false, 1, 1010ms, 1060ms},
        {"never, no bundle", sim::Activation::never, 0ms, "", false, 0, 160ms, 200ms},
    };
    for (const Case& c : cases) {
        desktop = scene();
        desktop.apps[1].activation = c.activation;
        desktop.apps[1].activation_delay = c.delay;
        desktop.apps[1].bundle_path = c.bundle;
        // Ends the old scope before start() destroys the Mac it refers to.
        installed.reset();
        start();
        // The clock runs on from case to case, so each case measures from its own beginning.
        base::Instant begin = clock.now();
        auto r = workflow::focus_application(permit, app(600));
        EXPECT_EQ(error_of(r), c.succeeds ? "" : NOT_FRONT) << c.name;
        EXPECT_EQ(mac->frontmost_pid(), c.succeeds ? 600 : 601) << c.name;
        EXPECT_GE(clock.now() - begin, c.min) << c.name;
        EXPECT_LE(clock.now() - begin, c.max) << c.name;
        auto opens = mac->open_log();
        ASSERT_EQ(opens.size(), c.reopens) << c.name;
        if (!opens.empty()) {
            EXPECT_EQ(opens[0].app, c.bundle);
            EXPECT_TRUE(opens[0].activates);
            EXPECT_FALSE(opens[0].allows_substitution);
            EXPECT_FALSE(opens[0].prompts_user);
        }
    }
}

TEST_F(Activation, FocusApplicationRefusesInput) {
    start();
    mac->user_move_pointer({0, 0});
    EXPECT_EQ(error_of(workflow::focus_application(permit, app(600))),
              "Input stopped at the upper-left screen corner. Move the pointer away to continue.");
    EXPECT_EQ(mac->frontmost_pid(), 601);

    // A stop during the wait for activation ends it.
    mac->user_move_pointer({500, 500});
    installed.reset();
    desktop.apps[1].activation = sim::Activation::never;
    start();
    sim::Timeline timeline(clock);
    // Falls inside the first 160 ms, before a reopen is tried, so the open log has to stay empty.
    timeline.after(100ms, [&] { generation = 4; });
    EXPECT_EQ(error_of(workflow::focus_application(permit, app(600))),
              "Pavonix state changed while this operation was running. Start a new call.");
    EXPECT_TRUE(mac->open_log().empty());
}

TEST_F(Activation, WaitForActivation) {
    desktop.apps[1].activation = sim::Activation::late;
    desktop.apps[1].activation_delay = 60ms;
    start();
    auto notes = app(600);
    // Nobody has asked Notes to come forward yet, so the time runs out and the answer is false.
    EXPECT_EQ(workflow::wait_for_activation(permit, notes, 30ms), false);
    notes.activate(platform::activation::ignoring_other_apps);
    base::Instant begin = clock.now();
    EXPECT_EQ(workflow::wait_for_activation(permit, notes, 1s), true);
    // Notes is active from 60 ms on: the polls at 25 and 50 ms miss it and the one at 75 ms sees
    // it.
    EXPECT_EQ(clock.now() - begin, 75ms); // three polls of 25 ms
}

} // namespace
