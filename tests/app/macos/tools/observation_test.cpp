/*
 * Checks what an Observation adds to the text of an action: a scan is made before the action, and
 * finish_with then scans again and appends what changed. Time comes from a manual clock and the
 * pixel reader is a counting stub, so scan start times can be compared to the exact millisecond. A
 * typical test calls before(), takes a mark, may schedule an event on the clock, runs finish_with
 * and reads scans_since. Both scans go through the same desktop, whose history supplies the seq
 * numbers in the text.
 */
#include "app/macos/core/flags.h"
#include "app/macos/tools/observation.h"
#include "base/clock.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/perception.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app::macos::Observation;
using engine::macos::emergency::Permit;

// The pixels of a window without accessibility content, which every scan therefore reads:
// each read notes when it happened, takes `cost` of virtual time and finds `lines`.
struct CountingPixels : engine::macos::Perception {
    std::vector<base::Instant> reads;
    base::Duration cost{};
    std::vector<engine::macos::ocr::Line> lines;

    base::Result<engine::macos::icons::Found> read_icons(const engine::macos::windows::Window&,
                                                         const base::Rect&, bool text) override {
        // Noted before the sleep, so the list holds start times whatever a read costs.
        reads.push_back(base::now());
        if (cost > base::Duration::zero()) base::sleep(cost);
        engine::macos::icons::Found found;
        if (text) found.lines = lines;
        return found;
    }
    base::Result<std::vector<engine::macos::ocr::Line>>
    read_text(const engine::macos::windows::Window& window, const base::Rect& area) override {
        // Goes through read_icons so that a read for text alone is noted and takes its time as
        // well.
        return TRY(read_icons(window, area, true)).lines;
    }
    void load_templates(engine::macos::Desktop&, const engine::macos::windows::Window&) override {}
    std::optional<std::string> name(const std::vector<engine::macos::icons::Template>&,
                                    const engine::macos::icons::Icon&) override {
        return std::nullopt;
    }
};

sim::Scene scene() {
    sim::Scene s;
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Shopping", {100, 100, 600, 400});
    w.number = 10;
    s.frontmost = "Notes";
    return s;
}

class ObservationTest : public testing::Test {
  protected:
    base::ManualClock clock;
    // Members are destroyed in reverse order, so the clock, the Mac and the pixels each outlive
    // the Scoped built on them, and generation outlives the permit.
    base::Scoped<base::Clock> scoped{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
    CountingPixels pixels;
    base::Scoped<engine::macos::Perception> perceiving{pixels};
    engine::macos::Desktop desk;
    std::atomic<std::uint64_t> generation{2};
    // The permit is made for generation 2; a test that stores another number there withdraws it.
    Permit permit{generation, 2};

    // Where the next scan's read will be noted, and when: the mark of `scans_since`.
    std::pair<std::size_t, base::Instant> mark() { return {pixels.reads.size(), clock.now()}; }
    // The start times of the scans since the mark, in milliseconds after it.
    std::vector<long> scans_since(std::pair<std::size_t, base::Instant> from) const {
        // Begins at the read count kept in the mark, which leaves out the scan of before() when
        // the mark was taken after it.
        std::vector<long> out;
        for (std::size_t i = from.first; i < pixels.reads.size(); ++i)
            out.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(pixels.reads[i] - from.second)
                    .count());
        return out;
    }
    Observation before(bool observe = true) {
        return Observation::with_icon_scan(desk, observe, "Shopping", false, true);
    }
};

TEST_F(ObservationTest, AnUnchangedScreenIsScannedUntilTheDeadline) {
    struct Case {
        base::Duration cost;
        std::vector<long> starts;
    };
    // The first scan comes 120ms after the action and each later one 90ms after the previous
    // start, or at once when that read took longer: at 100ms the scan from 120 ends at 220, past
    // 210. Waits are cut at 400ms, and a scan that starts at 400 or later is the last. With 50ms
    // the scan from 390 ends at 440, so one more follows there.
    for (const Case& c : {
             Case{0ms, {120, 210, 300, 390, 400}},
             Case{50ms, {120, 210, 300, 390, 440}},
             Case{100ms, {120, 220, 320, 420}},
         }) {
        SCOPED_TRACE(c.cost.count());
        pixels.cost = c.cost;
        Observation o = before();
        ASSERT_TRUE(o.before);
        const auto start = mark();
        std::string text = std::move(o).finish_with("Clicked", desk, permit, false);
        EXPECT_EQ(scans_since(start), c.starts);
        EXPECT_EQ(text, fmt::format("Clicked\n[seq {0} | no changes since seq {0}]", *o.before));
    }
}

TEST_F(ObservationTest, AChangeIsRenderedByTheFirstScanThatSeesIt) {
    Observation o = before();
    const auto start = mark();
    sim::Timeline timeline(clock);
    // Falls inside the 120ms settle, so the first scan already sees the line and no second one is
    // made.
    timeline.after(100ms, [&] { pixels.lines = {{"Saved", 120, 180, 60, 20}}; });
    std::string text = std::move(o).finish_with("Clicked", desk, permit, false);
    EXPECT_EQ(scans_since(start), std::vector<long>{120});
    EXPECT_TRUE(text.starts_with("Clicked\n[seq ")) << text;
    EXPECT_NE(text.find("since seq " + std::to_string(*o.before)), std::string::npos) << text;
    EXPECT_NE(text.find("Saved"), std::string::npos) << text;
}

TEST_F(ObservationTest, AFailedScanBeforeGivesAFullMapAtOnce) {
    // With no earlier scan to compare with, finish_with neither settles nor repeats: it scans once
    // at 0ms and renders everything.
    mac.set_window_list_available(false);
    Observation o = before();
    EXPECT_FALSE(o.before);
    mac.set_window_list_available(true);
    const auto start = mark();
    std::string text = std::move(o).finish_with("Clicked", desk, permit, false);
    EXPECT_EQ(scans_since(start), std::vector<long>{0});
    EXPECT_TRUE(text.starts_with("Clicked\n[seq ")) << text;
    EXPECT_NE(text.find("| full map]\nw10 "), std::string::npos) << text;
}

TEST_F(ObservationTest, AFailedScanAfterIsReportedInTheText) {
    Observation o = before();
    ASSERT_TRUE(o.before);
    mac.set_window_list_available(false);
    // The same scan made directly gives the error to expect, so its wording is not repeated here.
    auto failed = desk.scan(o.scan_options());
    ASSERT_FALSE(failed);
    std::string text = std::move(o).finish_with("Clicked", desk, permit, false);
    EXPECT_EQ(text, "Clicked\nScreen observation unavailable: " + failed.error());
}

TEST_F(ObservationTest, AStopDuringTheSettleEndsItWithoutAScan) {
    Observation o = before();
    const auto start = mark();
    sim::Timeline timeline(clock);
    // The stop lands before the scan due at 120ms. The 58ms limit below gives the settle at most
    // 8ms to notice it.
    timeline.after(50ms, [&] { generation = 3; });
    std::string text = std::move(o).finish_with("Clicked", desk, permit, false);
    EXPECT_EQ(text, "Clicked");
    EXPECT_TRUE(scans_since(start).empty());
    EXPECT_LE(clock.now() - start.second, 58ms);
}

TEST_F(ObservationTest, NothingIsScannedWithoutObserving) {
    // Marked ahead of before(), unlike in the other tests, so that a scan made there would be
    // counted too.
    const auto start = mark();
    Observation o = before(false);
    EXPECT_EQ(std::move(o).finish_with("Keys sent", desk, permit, false), "Keys sent");
    EXPECT_TRUE(scans_since(start).empty());
    EXPECT_TRUE(desk.history().entries.empty());
}

TEST_F(ObservationTest, AConfirmedBatchIsRenderedAtOnce) {
    Observation o = before();
    const auto start = mark();
    // The final true marks the result as confirmed: one scan at 0ms ends the observation even
    // though nothing changed.
    std::string text = std::move(o).finish_with("Done", desk, permit, true);
    EXPECT_EQ(scans_since(start), std::vector<long>{0});
    EXPECT_EQ(text, fmt::format("Done\n[seq {0} | no changes since seq {0}]", *o.before));
}

TEST_F(ObservationTest, BothScansKeepThePixelsOnlyViewTheyStartedWith) {
    app::macos::PIXELS_ONLY = true;
    Observation o = before();
    // Switched between the two scans. The observation keeps the value it started with; the two
    // scans can only be compared, and report no changes, when they share a view.
    app::macos::PIXELS_ONLY = false;
    EXPECT_TRUE(o.pixels_only);
    EXPECT_TRUE(o.scan_options().pixels_only);
    std::string text = std::move(o).finish_with("Clicked", desk, permit, true);
    EXPECT_EQ(text, fmt::format("Clicked\n[seq {0} | no changes since seq {0}]", *o.before));
}

} // namespace
