/*
 * Checks the text map that Desktop::screen_since returns, and how long it waits for a browser page
 * whose tree is not there yet. Each test installs a simulated Mac as the backend, calls the desk
 * through screen() and compares the text with the time passed on a manual clock, the number of
 * scans and the desk's history. The permit and the tests share one generation counter, and a
 * timeline on the same clock changes it in the middle of a wait to end the call.
 */
#include "base/clock.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "map_fixture.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::emergency::Permit;

const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";
const std::string CHANGED =
    "Pavonix state changed while this operation was running. Start a new call.";

// A browser in front that builds its page's tree `tree_after` after it is asked for it (never
// without a delay), and Notes behind it.
sim::Scene desktop(std::optional<base::Duration> tree_after) {
    sim::Scene s;
    auto& chrome = s.app("Google Chrome", "com.google.Chrome");
    chrome.pid = 700;
    chrome.tree_on_request = tree_after;
    auto& tab = chrome.window("News", {100, 100, 600, 400});
    tab.number = 20;
    tab.add(sim::button("Reload", {10, 10, 60, 24}));
    // Without a delay the page is missing from the scene altogether, and the browser window holds
    // just its Reload button.
    if (tree_after)
        tab.add(sim::web_area({0, 40, 600, 360})
                    .with_child(sim::static_text("Headline", {10, 10, 200, 20})));

    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Notes", {800, 100, 400, 300});
    w.number = 10;
    w.add(sim::button("Save", {10, 10, 60, 24}));
    s.frontmost = "Google Chrome";
    return s;
}

class Screen : public testing::Test {
  protected:
    // Each object comes before the Scoped that installs it, so that it is built first and
    // destroyed after the installation has ended.
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};
    test::FakePerception pixels;
    base::Scoped<engine::macos::Perception> perceiving{pixels};
    engine::macos::Desktop desk;
    std::atomic<std::uint64_t> generation{2};
    // Watches generation, which must be declared above it, and holds while that stays at 2. In
    // these tests a change to 3 ends a call with STOPPED and a change to 4 with CHANGED.
    Permit permit{generation, 2};

    static engine::macos::ScanOptions options(std::optional<std::string> window = std::nullopt) {
        engine::macos::ScanOptions o;
        o.limit = 100;
        o.window = std::move(window);
        o.ocr = false;
        o.icons = false;
        return o;
    }
    // Folds a failure into the text behind "error: ", so one comparison covers both outcomes and a
    // failed check prints the reason.
    std::string screen(const engine::macos::ScanOptions& o,
                       std::optional<std::uint64_t> since = {}) {
        auto r = desk.screen_since(permit, o, since);
        return r ? *r : "error: " + r.error();
    }
};

TEST_F(Screen, AMapWithoutAPendingPageIsRenderedAtOnce) {
    sim::Mac mac{desktop(1s)};
    base::Scoped<platform::Backend> installed{mac};
    base::Instant start = clock.now();
    std::string text = screen(options("Notes"));
    EXPECT_TRUE(text.starts_with("[seq ")) << text;
    // The brackets hold edges, not a size: the window at 800,100 measuring 400 by 300 ends at
    // 1200,400.
    EXPECT_NE(text.find("| full map]\nw10 \"Notes\" Notes [800,100,1200,400]\n"), std::string::npos)
        << text;
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(engine::macos::scan_stats().scans, 1u);
}

TEST_F(Screen, APageThatShowsUpIsRenderedAsSoonAsItIsThere) {
    sim::Mac mac{desktop(1s)};
    base::Scoped<platform::Backend> installed{mac};
    base::Instant start = clock.now();
    // The tree is ready after 1 s, but no scan looks for it before the first wait is over, so the
    // call takes 2.15 s.
    std::string text = screen(options());
    // One wait of 2.6 - 0.45 s, then the scan that finds the page.
    EXPECT_EQ(clock.now() - start, 2150ms);
    EXPECT_NE(text.find("= \"Headline\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Chromium has not exposed"), std::string::npos) << text;
    EXPECT_EQ(engine::macos::scan_stats().scans, 2u);
    // Two scans but one entry: the map without the page was not recorded.
    EXPECT_EQ(desk.history().entries.size(), 1u);
}

TEST_F(Screen, APageThatNeverShowsUpIsWaitedForUntilItsMark) {
    sim::Mac mac{desktop(std::nullopt)};
    base::Scoped<platform::Backend> installed{mac};
    base::Instant start = clock.now();
    std::string text = screen(options());
    // 2.15 s, four waits of 0.1 s, and the last 0.05 s up to the mark.
    EXPECT_EQ(clock.now() - start, 2600ms);
    // One scan at the start, one after the long wait, four after the 0.1 s waits and one at the
    // mark: 1 + 1 + 4 + 1 = 7.
    EXPECT_EQ(engine::macos::scan_stats().scans, 7u);
    // Running out of time is not an error: the map is still rendered, with a notice about the
    // absent page.
    EXPECT_NE(text.find("Chromium has not exposed"), std::string::npos) << text;
    // Only the rendered map entered the history.
    ASSERT_EQ(desk.history().entries.size(), 1u);
    EXPECT_TRUE(
        text.starts_with(fmt::format("[seq {} | full map]", desk.history().entries[0].first)));
}

TEST_F(Screen, StopsEndTheWait) {
    sim::Mac mac{desktop(std::nullopt)};
    base::Scoped<platform::Backend> installed{mac};
    {
        sim::Timeline timeline(clock);
        // Fires inside the first wait of 2.15 s, when no scan is running.
        timeline.after(1s, [&] { generation = 3; });
        base::Instant start = clock.now();
        EXPECT_EQ(screen(options()), "error: " + STOPPED);
        // The stop comes at 1000 ms and has to be noticed within 8 ms, so the wait cannot be one
        // unbroken sleep.
        EXPECT_LE(clock.now() - start, 1008ms);
        EXPECT_TRUE(desk.history().entries.empty());
    }
    // Already moved: nothing is scanned.
    std::uint64_t scans = engine::macos::scan_stats().scans;
    EXPECT_EQ(screen(options("Notes")), "error: " + STOPPED);
    EXPECT_EQ(engine::macos::scan_stats().scans, scans);

    // A settings change between two scans.
    generation = 2;
    // The generation is back at the permit's value, so this call starts normally and is ended 0.5
    // s into its wait.
    sim::Timeline timeline(clock);
    timeline.after(500ms, [&] { generation = 4; });
    EXPECT_EQ(screen(options()), "error: " + CHANGED);
    EXPECT_TRUE(desk.history().entries.empty());
}

TEST_F(Screen, ChangeListsAgainstAnEarlierRead) {
    sim::Mac mac{desktop(1s)};
    base::Scoped<platform::Backend> installed{mac};
    std::string first = screen(options("Notes"));
    std::uint64_t seq = desk.history().entries.back().first;
    // An unchanged map gets no new number, so the same one appears twice in the reply.
    EXPECT_EQ(screen(options("Notes"), seq),
              fmt::format("[seq {} | no changes since seq {}]", seq, seq));
    // A number with no stored read behind it falls back to the full map. Everything after the
    // heading line must equal the first reply, and the sequence number is still the old one.
    EXPECT_EQ(screen(options("Notes"), 999999),
              fmt::format("[seq {} | full map; seq 999999 is unavailable for this view]\n", seq) +
                  first.substr(first.find('\n') + 1));

    // Called directly, because screen() would put "error: " in front of the message.
    auto failed = desk.screen_since(permit, options("Calendar"), std::nullopt);
    EXPECT_EQ(failed.error(), "Visible window \"Calendar\" was not found");
}

} // namespace
