/*
 * Tests how notices to the user are shaped and how the reply becomes the caller's answer. Main
 * puts a thread on the receiving end of a feedback channel: a call sends a command, the thread
 * records it and replies with a fixed verdict, and the test then checks both the answer and the
 * recorded command.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/feedback.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/tools/feedback.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace feedback = app::macos::feedback;

feedback::NotifyArgs args(std::string message, std::optional<std::string> kind = std::nullopt) {
    return {std::move(message), std::move(kind)};
}

TEST(NotifyArgs, QuestionKinds) {
    for (const char* ask : {"ask", "Ask", " ASK\t", "wait", "input", "confirm", "question"})
        EXPECT_TRUE(args("m", ask).is_ask()) << ask;
    // The whole word has to match once blanks are trimmed and case ignored, so "asked" and "ask
    // me" are no questions.
    for (const char* done : {"done", "", "ask me", "please ask", "asked"})
        EXPECT_FALSE(args("m", done).is_ask()) << done;
    EXPECT_FALSE(args("m").is_ask());
}

// A main thread that answers every request with `verdict` and keeps the commands.
struct Main {
    explicit Main(feedback::Verdict verdict) {
        auto [h, requests] = feedback::Feedback::channel(true);
        handle = h;
        server.feedback = handle;
        thread = std::thread([this, verdict, r = std::move(requests)]() mutable {
            for (;;) {
                auto [status, request] = r.recv_until(std::chrono::steady_clock::now() + 10s);
                // Also ends the thread after ten seconds without a request, so a broken test
                // cannot hang here.
                if (!request) return;
                // Recorded before the reply goes out: a test that has its answer can read the list
                // without a lock.
                commands.push_back(request->command);
                request->reply.try_send(verdict);
            }
        });
    }
    ~Main() {
        // Both copies of the sending handle are dropped before the join. The thread leaves its
        // loop when a receive comes back empty, which with a handle still held could take until
        // the ten-second deadline.
        handle = {};
        server = {};
        thread.join();
    }
    // A call on this main thread's channel.
    app::macos::ToolCall call() const { return {permit, true, handle}; }
    feedback::Feedback handle;
    app::macos::Pavonix server;
    engine::macos::emergency::Permit permit = app::macos::activity::permit();
    std::vector<feedback::Command> commands;
    std::thread thread;
};

TEST(NotifyArgs, OneLineOf160CharactersAndTheVerdictsWording) {
    Main shown(true);
    // 150 one-byte and 50 two-byte letters. The cut keeps 150 + 10 = 160 characters, which are 170
    // bytes, so the limit counts characters and never splits one.
    std::string long_message(150, 'x');
    for (int i = 0; i < 50; ++i)
        long_message += "ж";
    EXPECT_EQ(args(" Line one\n\tline\u00a0two  ").execute(shown.call()), "shown to the user");
    EXPECT_EQ(args(long_message, "ask").execute(shown.call()),
              "shown to the user (waiting for their answer in chat)");
    // A false verdict is not a failure: the notice waits. An error verdict, as below, reaches the
    // caller unchanged.
    Main held(false);
    EXPECT_EQ(args("later").execute(held.call()),
              "notice queued until the blocked application leaves the foreground");
    Main refused(base::err("No display is available"));
    EXPECT_EQ(args("x").execute(refused.call()).error(), "No display is available");

    auto& first = std::get<feedback::Notify>(shown.commands[0]);
    EXPECT_EQ(first.text, "Line one line two");
    EXPECT_FALSE(first.ask);
    auto& second = std::get<feedback::Notify>(shown.commands[1]);
    std::string expected(150, 'x');
    for (int i = 0; i < 10; ++i)
        expected += "ж";
    EXPECT_EQ(second.text, expected);
    EXPECT_TRUE(second.ask);
}

TEST(NotifyArgs, ADraftIsRecalledAfterACompletionNoticeOnly) {
    EXPECT_EQ(feedback::with_draft_reminder("shown to the user", args("x"), "Text \"Edit\""),
              "shown to the user\nA recipe draft for \"Text \\\"Edit\\\"\" is available. Use "
              "save_recipe(draft=true).");
    // A question, or having no draft, leaves the answer as it was.
    EXPECT_EQ(feedback::with_draft_reminder("s", args("x", "ask"), "Notes"), "s");
    EXPECT_EQ(feedback::with_draft_reminder("s", args("x"), std::nullopt), "s");
}

TEST(ClearTools, AnswerWhatWasCleared) {
    Main held(false);
    auto cleared = held.server.clear_highlight();
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->is_error);
    auto removed = held.server.clear_feedback(true);
    ASSERT_TRUE(removed);
    // Checked before the list is indexed below.
    ASSERT_EQ(held.commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<feedback::Clear>(held.commands[0]));
    EXPECT_TRUE(std::holds_alternative<feedback::RemoveAnswer>(held.commands[1]));
    Main refused(base::err("Pavonix's feedback window is busy"));
    auto failed = refused.server.clear_highlight();
    ASSERT_TRUE(failed);
    // The refusal comes back as an outcome marked as an error, not as a failed result.
    EXPECT_TRUE(failed->is_error);
}

} // namespace
