/*
 * A Span adds the time between its construction and destruction to the shared SPANS record under
 * its name. It counts only if the record is open at both ends. Since SPANS outlives a test, each
 * test that opens it also closes it, or the check for an empty record could fail.
 */
#include "base/clock.h"
#include "engine/macos/timing.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::timing::Span;
using engine::macos::timing::SPANS;

TEST(TimingSpan, RecordsNothingWithoutAnOpenRecord) {
    { Span span("capture"); }
    EXPECT_FALSE(SPANS.has_value());
}

TEST(TimingSpan, StagesOfOneNameAddUp) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    SPANS.emplace();
    {
        Span span("click");
        clock.advance(2ms);
    }
    {
        Span span("map.scan");
        clock.advance(500us);
    }
    {
        Span span("click");
        clock.advance(3ms);
    }
    ASSERT_TRUE(SPANS.has_value());
    // Totals are in milliseconds: 2 + 3 = 5.0 for the repeated name, and 500 us = 0.5.
    EXPECT_EQ(*SPANS, (engine::macos::timing::SpanMap{{"click", 5.0}, {"map.scan", 0.5}}));
    SPANS.reset();
}

TEST(TimingSpan, SpanOutsideTheRecordStaysInert) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    {
        // Made before the record opened: adds nothing although it ends inside it.
        Span early("capture");
        SPANS.emplace();
        clock.advance(1ms);
    }
    EXPECT_TRUE(SPANS->empty());
    {
        // Ends after the record was taken: no map comes back.
        Span late("capture");
        clock.advance(1ms);
        SPANS.reset();
    }
    EXPECT_FALSE(SPANS.has_value());
}

} // namespace
