#include "app/activity.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/steps/do_tool.h"
#include "base/clock.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using app::macos::Json;
using app::macos::Pavonix;
using app::macos::mcp::CallOutcome;
using app::macos::mcp::TextContent;

// Notes in front with its text field focused and a status line; Mail behind it.
sim::Scene scene() {
    sim::Scene s;
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Shopping", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::text_field("", {20, 40, 200, 24}).named("field").focused_at_start());
    w.add(sim::static_text("Saved", {20, 80, 200, 20}));
    auto& mail = s.app("Mail", "com.example.Mail");
    mail.pid = 601;
    mail.window("Inbox", {700, 100, 400, 300}).number = 11;
    s.frontmost = "Notes";
    s.pointer = {900, 700};
    return s;
}

std::string text_of(const CallOutcome& outcome) {
    if (!outcome || outcome->content.size() != 1) return "not one block";
    auto* text = std::get_if<TextContent>(&outcome->content.front());
    return text ? text->text : "not text";
}

class DoTool : public testing::Test {
  protected:
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> backend{mac};
    Pavonix server;

    CallOutcome run(const char* args) {
        auto decoded = app::macos::steps::DoArgs::deserialize(Json::parse(args));
        EXPECT_TRUE(decoded) << decoded.error();
        return server.do_steps(std::move(*decoded));
    }
    std::optional<app::macos::library::Draft> draft() {
        std::lock_guard lock(server.draft->mutex);
        return server.draft->draft;
    }
};

TEST_F(DoTool, ABadBatchIsRefusedBeforeTheCallIsRecorded) {
    app::macos::activity::stop();
    auto outcome = run(R"({"steps": [{"press": {"keys": "a", "foo": 1}}]})");
    EXPECT_EQ(text_of(outcome), R"(step 1: press: unknown argument "foo")");
    EXPECT_TRUE(outcome->is_error);
    EXPECT_TRUE(app::activity::recent(10).empty());
}

TEST_F(DoTool, APortableBatchInOneAppBecomesTheDraft) {
    const char* args =
        R"({"observe": false, "steps": [{"press": {"keys": "a", "window": "Shopping"}},
        {"type": "bc"}, {"wait": {"text": "Saved", "window": "Shopping"}}],
        "wait_for": {"text": "Saved", "timeout": 2}})";
    auto outcome = run(args);
    ASSERT_FALSE(outcome->is_error) << text_of(outcome);
    EXPECT_EQ(text_of(outcome), "ran 4 step(s)\n1. press: Keys sent\n2. type_text: Text sent\n"
                                "3. wait: Found \"Saved\" in w10\n4. wait: Found \"Saved\" in w10");
    auto kept = draft();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->app, "Notes");
    Json steps = Json::parse(args)["steps"];
    // The steps as the agent wrote them, then the confirmation as a plain wait.
    steps.push_back(Json::parse(R"({"wait": {"window": "Shopping", "text": "Saved", "gone": false,
        "timeout": 2.0, "ocr": false, "region": null}})"));
    EXPECT_EQ(Json(kept->steps), steps);
}

TEST_F(DoTool, OnlyPortableSuccessfulBatchesInOneAppAreKept) {
    const char* kept =
        R"({"observe": false, "steps": [{"press": "a"}, {"press": "b"}, {"type": "c"}]})";
    const char* cases[] = {
        // Session IDs.
        R"({"observe": false, "steps": [{"press": {"keys": "a", "window": "w10"}}, {"press": "b"},
            {"type": "c"}]})",
        // Two steps.
        R"({"observe": false, "steps": [{"press": "a"}, {"type": "c"}]})",
        // Another app's window.
        R"({"observe": false, "steps": [{"press": "a"}, {"press": "b"},
            {"wait": {"text": "x", "window": "Inbox", "timeout": 0}}], "stop_on_error": false})",
        // A failed batch.
        R"({"observe": false, "steps": [{"press": "a"}, {"press": "f13"}, {"type": "c"}]})",
        // Another app in front afterwards.
        R"({"observe": false, "steps": [{"press": "a"}, {"press": "b"}, {"activate": "Inbox"}]})",
    };
    for (const char* args : cases) {
        ASSERT_FALSE(run(kept)->is_error);
        ASSERT_TRUE(draft());
        run(args);
        EXPECT_FALSE(draft()) << args;
        mac.user_activate(600);
    }
}

TEST_F(DoTool, ReadOnlyModeRefusesOnlyBatchesThatProduceInput) {
    app::macos::READ_ONLY = true;
    auto quiet =
        run(R"({"observe": false, "steps": [{"wait": {"text": "Saved", "window": "Notes"}}]})");
    EXPECT_EQ(text_of(quiet), "ran 1 step(s)\n1. wait: Found \"Saved\" in w10");
    auto typing = run(R"({"observe": false, "steps": [{"wait": "Saved"}, {"press": "a"}]})");
    EXPECT_EQ(text_of(typing), app::macos::READ_ONLY_TEXT);
    EXPECT_TRUE(typing->is_error);
}

} // namespace
