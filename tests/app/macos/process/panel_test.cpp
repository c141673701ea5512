/*
 * Runs the main loop of the program on a simulated Mac and checks how it starts, serves feedback
 * requests and ends. Channels holds both ends of the two queues that feed the loop: the server's
 * exit report and the feedback requests. A test queues something on a sending end, then either
 * calls run for the whole loop or builds a Controller and calls refresh for one tick at a time.
 * The effects are read from the simulated window server, the shared activity state and the reply
 * channels.
 */
#include "app/macos/core/activity.h"
#include "app/macos/feedback/panels.h"
#include "app/macos/process/panel.h"
#include "app/macos/shell_ui/preferences.h"
#include "base/clock.h"
#include "platform/appkit.h"
#include "sim/mac.h"

#include <future>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace appkit = platform::appkit;
namespace feedback = app::macos::feedback;
using app::macos::ExitReport;

// The sending ends stay here after run has taken the receivers, so a test can still find out
// whether a receiver is alive.
struct Channels {
    std::pair<app::channel::Sender<ExitReport>, app::channel::Receiver<ExitReport>> exit =
        app::channel::make<ExitReport>();
    std::pair<feedback::Feedback, app::channel::Receiver<feedback::Request>> requests =
        feedback::Feedback::channel(true);

    // Moves both receivers out, so one Channels serves one run.
    base::Result<> run(bool show_window = false, std::uint32_t preferences = 0x00010000) {
        return app::macos::panel::run(std::move(exit.second), {}, show_window, preferences,
                                      std::move(requests.second), [] { return base::Result<>{}; });
    }
};

// The program's windows the window server knows, shown or not (numbered from 100 on a
// desktop without windows).
std::size_t own_windows() {
    // Only the presence of an answer counts, not its value: a window the server does not know
    // gives none. Three numbers are probed, so the result is at most 3.
    std::size_t n = 0;
    for (auto number : {100u, 101u, 102u})
        n += platform::backend().appkit().window_ignores_mouse_events(number).has_value();
    return n;
}

TEST(MainLoop, RunsOnlyOnTheMainThread) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    Channels c;
    // The async policy forces a separate thread. A deferred call would run inside get, on the main
    // thread, and the refusal would not be tested.
    auto got = std::async(std::launch::async, [&] { return c.run(); }).get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "AppKit must run on the main thread");
    // Nothing was made, and the receivers are gone.
    EXPECT_EQ(own_windows(), 0u);
    EXPECT_EQ(appkit::activation_policy(), appkit::ActivationPolicy::regular);
    // try_send returns a value when it fails, which here means that run destroyed the receiver it
    // was given.
    EXPECT_TRUE(c.exit.first.try_send(ExitReport{}).has_value());
}

TEST(MainLoop, AServerThatEndsNormallyEndsTheRun) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    Channels c;
    // Queued before run starts, so the loop finds the report and returns; with the sender alive
    // and no report it would go on.
    c.exit.first.try_send(ExitReport{});
    // Hidden: no window and no Dock icon, and the pill is built but not shown; the stored
    // dark appearance is applied.
    EXPECT_TRUE(c.run(false, 0x02010000));
    EXPECT_EQ(appkit::activation_policy(), appkit::ActivationPolicy::accessory);
    EXPECT_EQ(own_windows(), 0u); // released with the controller
    EXPECT_TRUE(app::macos::shell_ui::is_dark());
}

// Each statement runs in a child process, because run ends the process itself on these paths. The
// exit(0) after it makes a run that returned fail the test, since code 1 is expected.
TEST(MainLoopDeathTest, AFailedOrVanishedServerEndsTheProcess) {
    EXPECT_EXIT(
        {
            sim::Mac mac;
            base::Scoped<platform::Backend> installed(mac);
            Channels c;
            c.exit.first.try_send(base::err("Address already in use (os error 98)"));
            base::ignore_error(c.run()); // the process ends inside
            std::exit(0);
        },
        testing::ExitedWithCode(1), "Pavonix: Address already in use \\(os error 98\\)\n");
    EXPECT_EXIT(
        {
            sim::Mac mac;
            base::Scoped<platform::Backend> installed(mac);
            Channels c;
            c.exit.first = {};
            base::ignore_error(c.run()); // the process ends inside
            std::exit(0);
        },
        testing::ExitedWithCode(1), "Pavonix: the MCP server stopped unexpectedly\n");
}

// Virtual time stands still throughout, so no request can reach its deadline and the limit per
// tick is the sole reason for a late answer.
TEST(MainLoop, SixteenQueuedRequestsAreServedEightPerTickInOrder) {
    base::ManualClock clock;
    base::Scoped<base::Clock> clock_installed(clock);
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    ::setenv("PAVONIX_LANG", "en", 1);
    Channels c;
    app::macos::panel::Controller controller(std::move(c.exit.second),
                                             std::move(c.requests.second));
    std::vector<app::channel::Receiver<feedback::Verdict>> replies;
    for (int i = 0; i < 16; ++i) {
        auto [reply, verdicts] = app::channel::make<feedback::Verdict>();
        // An empty result means the request was queued. The reply sender travels with the request,
        // and the matching receiver is kept below.
        ASSERT_FALSE(c.requests.first.sender().try_send(
            {reply, feedback::Notify{"notice " + std::to_string(i), false},
             base::now() + feedback::deadline}));
        replies.push_back(std::move(verdicts));
    }
    // try_recv takes the verdict out, so an answer is reported by one call only. That is why the
    // second round looks at the last eight requests alone.
    auto answered = [&] {
        std::vector<bool> out;
        for (auto& r : replies)
            out.push_back(r.try_recv().first ==
                          app::channel::Receiver<feedback::Verdict>::Status::item);
        return out;
    };
    auto notice = [&] {
        std::lock_guard lock(app::macos::activity::ACTIVITY_STATE.mutex);
        return app::macos::activity::ACTIVITY_STATE.state.notice->text;
    };
    controller.refresh();
    auto first = answered();
    EXPECT_EQ(std::count(first.begin(), first.begin() + 8, true), 8);
    EXPECT_EQ(std::count(first.begin() + 8, first.end(), true), 0);
    // Requests 0 to 7 were served in order, each notice replacing the one before, so number 7 is
    // left.
    EXPECT_EQ(notice(), "notice 7");
    controller.refresh();
    auto second = answered();
    EXPECT_EQ(std::count(second.begin() + 8, second.end(), true), 8);
    EXPECT_EQ(notice(), "notice 15");
}

TEST(MainLoop, PausingWhileAHighlightShowsRemovesItOnTheNextTick) {
    base::ManualClock clock;
    base::Scoped<base::Clock> clock_installed(clock);
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    Channels c;
    app::macos::panel::Controller controller(std::move(c.exit.second),
                                             std::move(c.requests.second));
    // A Controller made directly has no pill; the test builds it, as run is not used here.
    controller.pill() = app::macos::panel::Pill::build(&controller);
    auto [reply, verdicts] = app::channel::make<feedback::Verdict>();
    // The frame is to stay for 30 seconds and the clock never moves, so nothing but the pause can
    // remove it.
    c.requests.first.sender().try_send({reply, feedback::Frame{{{100, 100, 200, 100}}, "", 30s},
                                        base::now() + feedback::deadline});
    controller.refresh();
    ASSERT_TRUE(controller.panels().highlight);
    controller.pause();
    controller.refresh();
    EXPECT_FALSE(controller.panels().highlight);
}

} // namespace
