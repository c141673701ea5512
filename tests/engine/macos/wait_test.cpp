/*
 * Tests waiting for text to appear, for text to go, or, with no text given, for a change of
 * content in a window. Simulated windows and a manual clock make waits of seconds exact and
 * repeatable. A timeline on the same clock changes the app at set moments while the wait is
 * running, after which a test compares the returned message and often the simulated time that
 * passed. A timeout is an ordinary result, while refusals, stops and lost windows can come back as
 * errors.
 */
#include "base/clock.h"
#include "engine/macos/emergency.h"
#include "engine/macos/workflow.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::Value;
namespace workflow = engine::macos::workflow;

const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";

// Notes' w40 shows a button, a blank text titled "Done", a password field, a status field and
// a button whose identifier may change; Big's w41 holds more nodes than a scan visits.
sim::Scene scene() {
    sim::Scene s;
    auto& notes = s.app("Notes", "com.apple.Notes");
    // Fixed because the closing test quits the app by this process id.
    notes.pid = 600;
    auto& w = notes.window("Today", {100, 100, 400, 300});
    w.number = 40;
    w.add(sim::button("Save As", {10, 10, 80, 24}));
    w.add(
        sim::element("AXStaticText", "Done").with_value(Value::string("   ")).at({10, 40, 80, 20}));
    // The last argument makes this a password field, whose text a wait must not reveal by matching
    // it.
    w.add(sim::text_field("hunter2 secret", {10, 70, 120, 24}, true));
    w.add(sim::text_field("Loading", {10, 100, 120, 24}).named("status"));
    sim::ElementSpec tagged = sim::button("Tagged", {10, 130, 80, 24}).named("tagged");
    tagged.identifier = "first";
    // Without this the simulator could refuse the later identifier change, and the test would
    // prove nothing about how a wait treats it.
    tagged.settable.push_back("AXIdentifier");
    w.add(tagged);

    auto& big = s.app("Big").window("Big", {600, 100, 400, 300});
    big.number = 41;
    // Early rows are within reach of a scan but the end of the list is not, so finding text is
    // possible here while proving its absence is not.
    for (int i = 0; i < 800; ++i)
        big.add(sim::static_text("row " + std::to_string(i), {0, 0, 10, 10}));
    // The frontmost app supplies the window when a wait names none.
    s.frontmost = "Notes";
    s.pointer = {700, 700};
    return s;
}

// The clock comes first because the scoped clock and the timeline refer to it, and the counter
// comes before its permit. Both generation numbers are 2, so waits may run until a test changes
// the counter.
class Wait : public testing::Test {
  protected:
    // Leaving out the text asks for any change. The "error: " prefix separates failures from
    // results, so a timeout, which is a result, appears without it.
    std::string wait(std::optional<std::string> text, bool gone, base::Duration timeout,
                     std::optional<std::string> window = "w40") {
        auto r = workflow::wait(permit, window, text, gone, timeout);
        return r ? *r : "error: " + r.error();
    }
    // The app changes one of its values as the user would see it.
    void app_sets(std::string_view name, std::string attribute, Value v) {
        ASSERT_EQ(mac.element(name).set_attribute(attribute, v), platform::ax::Error::success);
    }

    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
    // Callbacks come due as the wait moves the clock forward, which is how the app can change in
    // the middle of a blocking call.
    sim::Timeline timeline{clock};
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};
};

TEST_F(Wait, AppearLooksAtLabelsAndNamesIgnoringCase) {
    // A timeout of zero still allows one scan, so these cases test matching alone. The text is
    // trimmed for the comparison but quoted as given, and part of a label is enough: "  Save  "
    // finds "Save As". "row 5" exists only in the other window.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"  Save  ", "Found \"  Save  \" in w40"},
        {"done", "Found \"done\" in w40"}, // the title stands in for a blank value
        {"LOADING", "Found \"LOADING\" in w40"},
        // Twin letters of another alphabet (Cyrillic "А"), never shapes of the same one.
        {"S\u0410VE", "Found \"S\u0410VE\" in w40"},
        {"5ave", "TIMEOUT: condition did not occur in w40 within 0.00 s"},
        {"hunter2", "TIMEOUT: condition did not occur in w40 within 0.00 s"}, // a password field
        {"row 5", "TIMEOUT: condition did not occur in w40 within 0.00 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wait(c.text, false, 0s), c.result);
}

TEST_F(Wait, TextThatAppearsOrGoesLater) {
    base::Instant begin = clock.now();
    // The status field becomes "Saved" and stays so, which the second half of the test relies on
    // when it waits for that text to go. The button "Save As" does not contain "saved".
    timeline.after(1s, [&] { app_sets("status", "AXValue", Value::string("Saved")); });
    EXPECT_EQ(wait("saved", false, 5s), "Found \"saved\" in w40");
    EXPECT_GE(clock.now() - begin, 1s);
    // The wait polls, so it may notice a change a little late; 150 ms is the delay allowed.
    EXPECT_LE(clock.now() - begin, 1s + 150ms);

    begin = clock.now();
    timeline.after(400ms, [&] { app_sets("status", "AXValue", Value::string("Ready")); });
    EXPECT_EQ(wait("Saved", true, 5s), "\"Saved\" is no longer present in w40");
    EXPECT_GE(clock.now() - begin, 400ms);
    EXPECT_LE(clock.now() - begin, 550ms);
    // Text that was never there counts as gone on the first complete scan, even with no time to
    // wait.
    EXPECT_EQ(wait("nothing like it", true, 0s), "\"nothing like it\" is no longer present in w40");
}

TEST_F(Wait, ChangeAgainstTheFirstCompleteScan) {
    // The first scan is only the baseline. With no time for a second one there is nothing to
    // compare, so the result is a timeout.
    EXPECT_EQ(wait(std::nullopt, false, 0s),
              "TIMEOUT: condition did not occur in w40 within 0.00 s");

    // An identifier is not content: this change happens well inside the second, yet the wait runs
    // to its end.
    timeline.after(300ms, [&] { app_sets("tagged", "AXIdentifier", Value::string("second")); });
    EXPECT_EQ(wait(std::nullopt, false, 1s),
              "TIMEOUT: condition did not occur in w40 within 1.00 s");

    timeline.after(300ms, [&] { app_sets("status", "AXValue", Value::string("Done")); });
    EXPECT_EQ(wait(std::nullopt, false, 1s), "Accessibility content changed in w40");

    // A move by a fraction of a point is a change.
    base::Instant begin = clock.now();
    timeline.after(300ms, [&] { mac.app_set_frame("tagged", base::Rect{10.25, 130, 80, 24}); });
    EXPECT_EQ(wait(std::nullopt, false, 1s), "Accessibility content changed in w40");
    EXPECT_GE(clock.now() - begin, 300ms);
    EXPECT_LE(clock.now() - begin, 450ms);
}

// Losing the window settles a wait differently by what was asked: text that should appear now
// cannot, which is an error, while text that should go has gone and content has changed, which are
// plain results.
TEST_F(Wait, AWindowThatCloses) {
    struct Case {
        std::optional<std::string> text;
        bool gone;
        const char* result;
    } cases[] = {
        {"never there", false, "error: Window w40 is no longer visible"},
        {"Save", true, "Window w40 is no longer visible"},
        {std::nullopt, false, "Window w40 is no longer visible"},
    };
    for (const Case& c : cases) {
        // Quitting the app uses up the scene, so each case gets its own simulator, installed over
        // the fixture's for one pass of the loop. The callback refers to it and comes due during
        // the wait, while it still exists.
        sim::Mac fresh(scene());
        base::Scoped<platform::Backend> swapped(fresh);
        timeline.after(200ms, [&] { fresh.user_quit(600); });
        EXPECT_EQ(wait(c.text, c.gone, 2s), c.result);
    }
}

// Absence and change both need a complete scan. A truncated one might have missed the text, so
// neither condition is reported and the full timeout passes.
TEST_F(Wait, ATreeTooLargeToScanProvesNothing) {
    base::Instant begin = clock.now();
    EXPECT_EQ(wait("absent", true, 1s, "w41"),
              "TIMEOUT: condition did not occur in w41 within 1.00 s");
    EXPECT_EQ(clock.now() - begin, 1s);
    EXPECT_EQ(wait(std::nullopt, false, 300ms, "w41"),
              "TIMEOUT: condition did not occur in w41 within 0.30 s");
    EXPECT_EQ(wait("row 3", false, 0s, "w41"), "Found \"row 3\" in w41"); // appear needs no end
}

TEST_F(Wait, TimeoutsAndStops) {
    base::Instant begin = clock.now();
    EXPECT_EQ(wait("absent", false, 2500ms),
              "TIMEOUT: condition did not occur in w40 within 2.50 s");
    // Exact equality: the last pause has to end at the deadline, not at the next regular poll
    // after it.
    EXPECT_EQ(clock.now() - begin, 2500ms);

    begin = clock.now();
    timeline.after(200ms, [&] { generation = 3; });
    EXPECT_EQ(wait("absent", false, 5s), "error: " + STOPPED);
    // A stop is noticed within 8 ms, far sooner than the 150 ms allowed for a change of content,
    // so it cannot depend on the scan interval alone.
    EXPECT_LE(clock.now() - begin, 208ms);
    // The counter still differs from the permit, and the stop is checked before a first scan could
    // report the button.
    EXPECT_EQ(wait("Save", false, 5s), "error: " + STOPPED); // even when it would be found
}

TEST_F(Wait, BadArgumentsAndRefusals) {
    // Blank text is refused rather than treated as omitted, since omitting it asks for something
    // else: any change.
    EXPECT_EQ(wait("   ", false, 1s),
              "error: Pass nonempty text or omit text to wait for a change");
    EXPECT_EQ(wait(std::nullopt, true, 1s), "error: Pass text when using gone=true");
    EXPECT_EQ(wait("x", false, 1s, "Nope"), "error: Visible window \"Nope\" was not found");
    EXPECT_EQ(wait("Save", false, 0s, std::nullopt), "Found \"Save\" in w40"); // focused window
    // Comes last because the simulator stays without permission afterwards, which would hide the
    // other answers.
    mac.permission_state().accessibility = false;
    EXPECT_EQ(wait("x", false, 1s),
              "error: Allow Pavonix in macOS Privacy & Security \u2192 Accessibility");
}

} // namespace
