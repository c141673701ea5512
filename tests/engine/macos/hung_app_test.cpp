#include "base/clock.h"
#include "engine/macos/ax.h"
#include "engine/macos/desktop.h"
#include "map_fixture.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Notes in front answers at once; Slow's window w20 is the one looked at.
sim::Scene desktop() {
    sim::Scene s;
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    notes.window("Notes", {0, 0, 400, 300}).number = 10;
    auto& slow = s.app("Slow", "com.example.Slow");
    slow.pid = 700;
    auto& w = slow.window("Slow", {500, 0, 400, 300});
    w.number = 20;
    for (int i = 0; i < 5; ++i)
        w.add(sim::button("b" + std::to_string(i), {10, 30.0 * i, 60, 20}));
    s.frontmost = "Notes";
    return s;
}

TEST(HungApp, AnAppThatStopsAnsweringMidScanHoldsTheCallForSecondsNotMinutes) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Mac mac(desktop());
    base::Scoped<platform::Backend> installed(mac);
    sim::Timeline timeline(clock);
    test::FakePerception pixels;
    base::Scoped<engine::macos::Perception> perceiving(pixels);
    engine::macos::ax::limit_messaging_timeout(); // as start-up does

    // Slow answers in 100 ms until it hangs, once its window has been found (four answers):
    // the walk then reads the window element, which the app element's own timeout never
    // covered.
    mac.set_response_delay(700, 100ms);
    timeline.after(350ms, [&] { mac.set_response_delay(700, 1h); });

    engine::macos::Desktop desk;
    engine::macos::ScanOptions o;
    o.limit = 100;
    o.window = "w20";
    o.ocr = false;
    o.icons = false;
    const base::Instant start = clock.now();
    auto map = desk.scan_map(o);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->rows.front().text, "w20 \"Slow\" Slow [500,0,900,300]");
    // Every read of the first node ends at 0.3 s; with the system's 6 s default they took 42 s.
    EXPECT_LT(clock.now() - start, 3s);
}

} // namespace
