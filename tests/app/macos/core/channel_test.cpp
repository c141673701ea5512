#include "app/macos/core/feedback.h"
#include "base/clock.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace feedback = app::macos::feedback;

feedback::Request dummy() {
    auto [reply, verdicts] = app::channel::make<feedback::Verdict>();
    return {reply, feedback::Clear{}, base::now()};
}

TEST(FeedbackChannel, SendingNeverWaitsForASlotAndWaitsTwoSecondsForAVerdict) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    auto [handle, requests] = feedback::Feedback::channel(false);
    // Nobody serves: the deadline runs out on the clock.
    base::Instant start = base::now();
    EXPECT_EQ(handle.send(feedback::Clear{}).error(), "Pavonix's feedback window did not respond");
    EXPECT_EQ(base::now() - start, 2s);
    for (int i = 1; i < 16; ++i)
        ASSERT_FALSE(handle.sender().try_send(dummy()));
    // The 17th request while 16 wait.
    start = base::now();
    EXPECT_EQ(handle.send(feedback::Clear{}).error(), "Pavonix's feedback window is busy");
    EXPECT_EQ(base::now(), start);

    // The main thread's end closes the channel.
    requests = {};
    EXPECT_EQ(handle.send(feedback::Clear{}).error(), "Pavonix's feedback window is busy");
    // A handle on no channel finds the main thread gone.
    EXPECT_EQ(feedback::Feedback().send(feedback::Clear{}).error(),
              "Pavonix's feedback window is busy");
}

TEST(FeedbackChannel, TheMainThreadsVerdictComesBackUnchanged) {
    auto [handle, requests] = feedback::Feedback::channel(true);
    feedback::Feedback clone = handle;
    EXPECT_TRUE(clone.answer_panel());
    std::vector<feedback::Command> seen;
    std::thread main([&, receiver = std::move(requests)]() mutable {
        for (int answered = 0; answered < 3;) {
            auto [status, request] = receiver.recv_until(std::chrono::steady_clock::now() + 10s);
            if (!request) return;
            seen.push_back(request->command);
            if (answered == 0) request->reply.try_send(false);
            if (answered == 1) request->reply.try_send(base::err("Pavonix is paused"));
            // The third reply is dropped unanswered.
            ++answered;
        }
    });
    EXPECT_EQ(clone.send(feedback::Notify{"x", false}), feedback::Verdict(false));
    EXPECT_EQ(clone.send(feedback::Clear{}).error(), "Pavonix is paused");
    std::string label(95, 'a');
    label += "ééééé"; // 100 characters, 105 bytes
    EXPECT_EQ(clone.frame({1, 2, 3, 4}, label).error(),
              "Pavonix's feedback window did not respond");
    main.join();
    ASSERT_EQ(seen.size(), 3u);
    const auto& frame = std::get<feedback::Frame>(seen[2]);
    EXPECT_EQ(frame.label, std::string(80, 'a'));
    EXPECT_EQ(frame.timeout, 15s);
    EXPECT_EQ(frame.rects, (std::vector<base::Rect>{{1, 2, 3, 4}}));

    std::string multibyte(79, 'a');
    multibyte.append("ёж");
    std::string cut(79, 'a');
    cut.append("ё");
    auto [other, other_requests] = feedback::Feedback::channel(false);
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    // Nobody serves this channel: the request as queued is what counts, not the verdict.
    base::ignore_error(other.frame({}, multibyte));
    auto [status, request] = other_requests.try_recv();
    ASSERT_TRUE(request);
    EXPECT_EQ(std::get<feedback::Frame>(request->command).label, cut);
}

} // namespace
