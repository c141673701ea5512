#include "app/macos/core/flags.h"
#include "app/macos/steps/batch.h"
#include "base/clock.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using app::macos::Json;
using app::macos::steps::Batch;
using app::macos::steps::DoArgs;
using app::macos::steps::Step;

base::Result<Batch> parse(const char* args) {
    return Batch::parse(*DoArgs::deserialize(Json::parse(args)));
}

std::string refusal(const char* args) {
    auto batch = parse(args);
    return batch ? "parsed" : batch.error();
}

// The confirmation of a batch that parsed.
app::macos::WaitArgs confirmation(const char* args) {
    auto batch = parse(args);
    EXPECT_TRUE(batch) << args << ": " << batch.error();
    if (!batch) return {};
    auto* confirm = std::get_if<Step::Confirm>(&batch->steps.back().kind);
    EXPECT_TRUE(confirm) << args;
    return confirm ? confirm->args : app::macos::WaitArgs{};
}

TEST(BatchParse, RefusalsInOrder) {
    std::string forty = "[";
    for (int i = 0; i < 40; ++i)
        forty += std::string(i ? "," : "") + R"({"press": "a"})";
    std::string forty_one = forty + R"(,{"press": "a"}])";
    forty += "]";
    EXPECT_EQ(refusal(R"({"steps": []})"), "Pass 1 to 40 steps");
    EXPECT_EQ(refusal(fmt::format(R"({{"steps": {}}})", forty_one).c_str()), "Pass 1 to 40 steps");
    auto full =
        parse(fmt::format(R"({{"steps": {}, "wait_for": {{"text": "x"}}}})", forty).c_str());
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->steps.size(), 41u);
    EXPECT_TRUE(std::holds_alternative<Step::Confirm>(full->steps.back().kind));

    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        // The step behind a bad one is never looked at; a bad step wins over a bad wait_for.
        {R"({"steps": [{"press": "a"}, {"press": 1}, "junk"], "wait_for": {"text": " "}})",
         "step 2: press needs an arguments object or string shorthand"},
        {R"({"steps": [{"press": "a"}], "wait_for": {"text": " \t"}})",
         "wait_for.text must be nonempty"},
        {R"({"steps": [{"press": "a"}], "wait_for": {"text": "x", "timeout": 61}})",
         "Duration must be between 0 and 60 seconds"},
        {R"({"steps": [{"press": "a"}], "wait_for": {"text": "x", "timeout": -1}})",
         "Duration must be between 0 and 60 seconds"},
        {R"({"steps": [{"press": "a"}], "wait_for": {"text": "x", "window": "  "}})",
         "wait_for.window must be nonempty"},
        {R"({"steps": [{"press": "a"}], "window": " ", "wait_for": {"text": "x"}})",
         "wait_for.window must be nonempty"},
        {R"({"steps": [{"click": "12.5"}, {"click": "13.2"}], "wait_for": {"text": "x"}})",
         "Pass wait_for.window for actions targeting different windows"},
        {R"({"steps": [{"press": {"keys": "a", "window": "Safari"}},
                       {"press": {"keys": "a", "window": "safari"}}], "wait_for": {"text": "x"}})",
         "Pass wait_for.window for actions targeting different windows"},
        {R"({"steps": [{"drag": {"from_target": "12.5", "to_target": "13.2", "window": "w12"}}],
             "wait_for": {"text": "x"}})",
         "Pass wait_for.window for actions targeting different windows"},
        {R"({"steps": [{"press": "a"}], "wait_for": {"text": "x", "region": "0,0,5,5"}})",
         "region requires ocr=true for a text wait"},
        {R"({"steps": [{"press": "a"}], "wait_for": {"text": "x", "ocr": true, "region": "0,0"}})",
         "Region must be l,t,r,b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.args), c.message) << c.args;
    // Without wait_for a blank window is the observation's business.
    EXPECT_EQ(refusal(R"({"steps": [{"press": "a"}], "window": " "})"), "parsed");
}

TEST(BatchParse, TheConfirmationWindow) {
    struct Case {
        const char* args;
        std::optional<std::string> window;
    };
    const Case cases[] = {
        // w12, 12 and w+12 are one window, written as its number.
        {R"({"steps": [{"click": "12.5"}, {"type_text": {"target": "w12.7", "text": "a"}}],
             "wait_for": {"text": "x"}})",
         "12"},
        {R"({"steps": [{"click": "w+12.5"}, {"click": "12.7"}], "wait_for": {"text": "x"}})", "12"},
        {R"({"steps": [{"click": "12.5"}, {"click": "13.2"}], "wait_for": {"text": "x", "window": "w13"}})",
         "w13"},
        {R"({"steps": [{"click": "12.5"}, {"click": "13.2"}], "window": "Mail", "wait_for": {"text": "x"}})",
         "Mail"},
        {R"({"steps": [{"drag": {"from_target": "12.5", "to_target": "13.2"}}],
             "wait_for": {"text": "x", "window": "Mail"}})",
         "Mail"},
        {R"({"steps": [{"press": "a"}, {"open": "Safari"}], "wait_for": {"text": "x"}})",
         std::nullopt},
        {R"({"steps": [{"highlight": {"target": "12.5, 13.2"}}], "wait_for": {"text": "x"}})",
         "12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(confirmation(c.args).window, c.window) << c.args;

    auto wait = confirmation(
        R"({"steps": [{"press": "a"}], "wait_for": {"text": " Saved ", "gone": true, "ocr": true, "region": "1,2,30,40"}})");
    EXPECT_EQ(wait.text, " Saved ");
    EXPECT_TRUE(wait.gone && wait.ocr);
    EXPECT_EQ(wait.region, "1,2,30,40");
    EXPECT_FALSE(wait.timeout);
    EXPECT_FALSE(wait.since);
    for (double timeout : {0.0, 60.0})
        EXPECT_EQ(
            confirmation(
                fmt::format(
                    R"({{"steps": [{{"press": "a"}}], "wait_for": {{"text": "x", "timeout": {}}}}})",
                    timeout)
                    .c_str())
                .timeout,
            timeout);
}

// Notes in front with its text field focused and a status line.
sim::Scene scene() {
    sim::Scene s;
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    notes.bundle_path = "/Applications/Notes.app";
    auto& w = notes.window("Shopping", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::text_field("", {20, 40, 200, 24}).named("field").focused_at_start());
    w.add(sim::static_text("Saved", {20, 80, 200, 20}));
    auto& mail = s.app("Mail", "com.example.Mail");
    mail.pid = 601;
    auto& inbox = mail.window("Inbox", {800, 100, 400, 300});
    inbox.number = 11;
    inbox.add(sim::static_text("Hello", {20, 40, 200, 20}));
    s.frontmost = "Notes";
    s.pointer = {700, 700};
    return s;
}

class BatchRun : public testing::Test {
  protected:
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
    engine::macos::Desktop desk;
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};

    Batch::Outcome run(const char* args) {
        auto batch = parse(args);
        EXPECT_TRUE(batch) << batch.error();
        if (!batch) return {"not parsed", true};
        const app::macos::feedback::Feedback feedback;
        return std::move(*batch).run({{permit, true, feedback}, desk});
    }
};

TEST_F(BatchRun, HeadersAndLines) {
    struct Case {
        const char* args;
        const char* text;
        bool failed;
    };
    const Case cases[] = {
        {R"({"observe": false, "steps": [{"press": "a"}, {"type": "bc"}],
             "wait_for": {"text": "Saved", "window": "Notes", "timeout": 1}})",
         "ran 3 step(s)\n1. press: Keys sent\n2. type_text: Text sent\n"
         "3. wait: Found \"Saved\" in w10",
         false},
        {R"({"observe": false, "steps": [{"press": "a"}, {"press": "f13"}, {"press": "a"},
             {"press": "a"}, {"press": "a"}]})",
         "stopped at step 2 of 5\n1. press: Keys sent\n2. press: FAILED: Unsupported key: "
         "\"f13\"\nsteps 3-5 not run",
         true},
        {R"({"observe": false, "steps": [{"press": "a"}, {"press": "a"}, {"press": "a"},
             {"press": "a"}, {"press": "f13"}]})",
         "stopped at step 5 of 5\n1. press: Keys sent\n2. press: Keys sent\n3. press: Keys sent\n"
         "4. press: Keys sent\n5. press: FAILED: Unsupported key: \"f13\"",
         true},
        {R"({"observe": false, "stop_on_error": false, "steps": [{"press": "a"}, {"press": "f13"},
             {"press": "a"}, {"press": "a"}, {"press": "a"}]})",
         "ran 5 step(s), 1 failed\n1. press: Keys sent\n2. press: FAILED: Unsupported key: "
         "\"f13\"\n3. press: Keys sent\n4. press: Keys sent\n5. press: Keys sent",
         true},
        {R"({"observe": false, "stop_on_error": false, "steps": [{"press": "a"}, {"press": "f13"},
             {"press": "a"}], "wait_for": {"text": "Saved", "window": "Notes"}})",
         "ran 3 step(s), 1 failed\n1. press: Keys sent\n2. press: FAILED: Unsupported key: "
         "\"f13\"\n3. press: Keys sent\n4. wait: skipped because an action failed",
         true},
        {R"({"observe": false, "steps": [{"press": "a"}],
             "wait_for": {"text": "Saved", "window": "Notes", "ocr": true}})",
         "ran 2 step(s)\n1. press: Keys sent\n2. wait: Found \"Saved\" with OCR in w10", false},
        {R"({"observe": false, "steps": [{"wait": {"text": "Nowhere", "window": "Notes",
             "timeout": 0}}, {"press": "a"}]})",
         "stopped at step 1 of 2\n1. wait: FAILED: TIMEOUT: condition did not occur in w10 "
         "within 0.00 s\nsteps 2-2 not run",
         true},
    };
    for (const Case& c : cases) {
        auto outcome = run(c.args);
        EXPECT_EQ(outcome.text, c.text) << c.args;
        EXPECT_EQ(outcome.failed, c.failed) << c.args;
    }
}

TEST_F(BatchRun, AConfirmedBatchIsObservedAtOnce) {
    auto outcome = run(R"({"steps": [{"press": "a"}], "window": "Notes",
                           "wait_for": {"text": "Saved", "window": "Notes"}})");
    ASSERT_FALSE(outcome.failed) << outcome.text;
    const base::Instant after = clock.now();
    EXPECT_TRUE(outcome.text.starts_with("ran 2 step(s)\n1. press: Keys sent\n2. wait: Found "))
        << outcome.text;
    // One change list after the lines.
    EXPECT_NE(outcome.text.find("\n[seq "), std::string::npos) << outcome.text;
    EXPECT_EQ(clock.now(), after);
}

// The batch's window wins; else the steps' one window; steps in several windows observe all.
TEST_F(BatchRun, TheObservedWindows) {
    struct Case {
        const char* args;
        // The window of the observed view, none for all windows.
        std::optional<platform::WindowNumber> window;
    };
    const Case cases[] = {
        {R"({"window": "w10", "steps": [{"wait": {"text": "Hello", "window": "w11"}}]})", 10},
        {R"({"steps": [{"wait": {"text": "Hello", "window": "w11"}},
                       {"wait": {"text": "Hello", "window": "+11"}}]})",
         11},
        {R"({"steps": [{"wait": {"text": "Saved", "window": "w10"}},
                       {"wait": {"text": "Hello", "window": "w11"}}]})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto outcome = run(c.args);
        ASSERT_FALSE(outcome.failed) << outcome.text;
        const auto& view = desk.history().entries.back().second.view;
        EXPECT_EQ(view.window, c.window) << c.args;
        EXPECT_EQ(view.all, !c.window) << c.args;
    }
}

TEST_F(BatchRun, AStopDuringAStepEndsTheBatchWithoutObserving) {
    sim::Timeline timeline(clock);
    timeline.after(100ms, [&] { generation = 3; });
    auto outcome = run(R"({"stop_on_error": false, "steps": [{"press": "a"}, {"press": "a"},
        {"wait": {"text": "Nowhere", "window": "Notes", "timeout": 5}}, {"press": "a"},
        {"press": "a"}, {"press": "a"}]})");
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text,
              "stopped at step 3 of 6\n1. press: Keys sent\n2. press: Keys sent\n3. wait: FAILED: "
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.\n"
              "steps 4-6 not run");
}

TEST_F(BatchRun, RefusedBeforeAnyStep) {
    generation = 4;
    auto moved = run(R"({"steps": [{"press": "a"}]})");
    EXPECT_EQ(moved.text,
              "Pavonix state changed while this operation was running. Start a new call.");
    EXPECT_TRUE(moved.failed);
    generation = 2;

    app::macos::PIXELS_ONLY = true;
    auto pixels = run(R"({"steps": [{"press": "a"}], "wait_for": {"text": "Saved"}})");
    EXPECT_EQ(pixels.text, "Enable element mapping in Pavonix before using wait_for");
    EXPECT_TRUE(pixels.failed);
    EXPECT_TRUE(mac.event_log().empty());
    EXPECT_TRUE(desk.history().entries.empty());
}

TEST_F(BatchRun, TheCornerRefusesTheLaterStepsOfAnInputBatch) {
    // The user pushes the pointer into the corner while the first step waits.
    sim::Timeline timeline(clock);
    timeline.after(50ms, [&] { mac.user_move_pointer({0, 0}); });
    auto outcome = run(R"({"observe": false, "stop_on_error": false, "steps": [
        {"wait": {"text": "Nowhere", "window": "Notes", "timeout": 0.1}}, {"press": "a"},
        {"wait": {"text": "Saved", "window": "Notes"}}]})");
    EXPECT_TRUE(outcome.failed);
    const std::string corner =
        "Input stopped at the upper-left screen corner. Move the pointer away to continue.";
    EXPECT_EQ(outcome.text, "ran 3 step(s), 3 failed\n1. wait: FAILED: TIMEOUT: condition did not "
                            "occur in w10 within 0.10 s\n2. press: FAILED: " +
                                corner + "\n3. wait: FAILED: " + corner);
}

// A batch of overlay steps: no input, so it runs in read-only mode; clearing the highlight
// answers the same whether or not a frame was shown.
TEST(BatchOverlays, ClearingAndNoticesNeedNoInput) {
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
    for (bool shown : {true, false}) {
        auto [handle, requests] = app::macos::feedback::Feedback::channel(true);
        std::thread main([verdict = shown, r = std::move(requests)]() mutable {
            for (;;) {
                auto [status, request] = r.recv_until(std::chrono::steady_clock::now() + 10s);
                if (!request) return;
                request->reply.try_send(app::macos::feedback::Verdict(verdict));
            }
        });
        app::macos::READ_ONLY = true;
        auto batch = parse(R"({"observe": false, "steps": [{"clear_highlight": null},
            {"notify_user": "Done"}]})");
        ASSERT_TRUE(batch);
        EXPECT_FALSE(batch->input());
        engine::macos::Desktop desk;
        std::atomic<std::uint64_t> generation{2};
        const engine::macos::emergency::Permit permit{generation, 2};
        auto outcome = std::move(*batch).run({{permit, true, handle}, desk});
        handle = {};
        main.join();
        EXPECT_FALSE(outcome.failed) << outcome.text;
        EXPECT_TRUE(
            outcome.text.starts_with("ran 2 step(s)\n1. clear_highlight: highlight cleared\n"
                                     "2. notify_user: "))
            << outcome.text;
    }
}

} // namespace

namespace {

// An open that macOS never confirms is a result of the open tool, but a batch counts it as
// failed: the step did not do what it asked.
TEST_F(BatchRun, AnUnconfirmedOpenFailsItsStep) {
    mac.hold_open_completions(true);
    auto outcome = run(R"({"observe": false, "steps": [{"open": {"target": "Notes", "wait": 1}},
        {"press": "a"}]})");
    EXPECT_EQ(outcome.text, "stopped at step 1 of 2\n1. open: FAILED: Open requested for "
                            "\"Notes\"; macOS did not confirm within the timeout\nsteps 2-2 not "
                            "run");
    EXPECT_TRUE(outcome.failed);

    mac.hold_open_completions(false);
    outcome = run(R"({"observe": false, "steps": [{"open": {"target": "Notes", "wait": 1}}]})");
    EXPECT_FALSE(outcome.failed) << outcome.text;
}

} // namespace
