/*
 * Checks two parsers with tables of input and expected output: one turns the text of a region into
 * four doubles, the other turns a count of seconds into whole seconds and nanoseconds. A row holds
 * either the value or nothing, and nothing means that the call must fail with a fixed sentence.
 * The region parser has a third outcome, success without a region, which the table cannot express
 * and a separate test covers.
 */
#include "app/macos/core/parse.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using app::macos::Duration;
using app::macos::Region;

// Rows expect this both for the spelled word and for numbers beyond the range of a double, such as
// 1e400; the opposite case, 1e-400, is expected to become 0.
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(ParseRegion, Table) {
    struct Case {
        const char* text;
        std::optional<Region> region; // none: the error
    } cases[] = {
        {"10,20,30,40", Region{10, 20, 30, 40}},
        {" 10 ,\t20,30 , 40\n", Region{10, 20, 30, 40}},
        {"30,40,10,20", Region{30, 40, 10, 20}}, // order is the caller's business
        {"1e2,-5,.5,inf", Region{100, -5, 0.5, INF}},
        {"+1,5.,1E-1,-Infinity", Region{1, 5, 0.1, -INF}},
        {"0,0,1e400,-1e400", Region{0, 0, INF, -INF}},
        {"1e-400,0,0,0", Region{0, 0, 0, 0}},
        {"\u00a010\u2003,20,30,40", Region{10, 20, 30, 40}}, // Unicode white space
        {"", std::nullopt},
        {"10,20,30", std::nullopt},
        {"10,20,30,40,50", std::nullopt},
        {"10,20,30,40,", std::nullopt},
        {",10,20,30", std::nullopt},
        {"10;20;30;40", std::nullopt},
        {"1O,20,30,40", std::nullopt}, // a letter O for a zero
        {"1 0,20,30,40", std::nullopt},
        {"0x10,20,30,40", std::nullopt},
        {"1_000,20,30,40", std::nullopt},
        {".,20,30,40", std::nullopt},
        {"1e,20,30,40", std::nullopt},
        {"e5,20,30,40", std::nullopt},
        {"infinit,20,30,40", std::nullopt},
        {"nan(1),20,30,40", std::nullopt},
        {"--1,20,30,40", std::nullopt},
    };
    for (auto& c : cases) {
        auto result = app::macos::parse_region(std::string(c.text));
        if (!c.region) {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error(), "Region must be l,t,r,b");
            continue;
        }
        // The result has two layers: the outer one tells success from error, the inner one tells
        // whether a region was given. Both are asserted before the double dereference below, which
        // is undefined on an empty layer.
        ASSERT_TRUE(result.has_value()) << c.text;
        ASSERT_TRUE(result->has_value()) << c.text;
        EXPECT_EQ(**result, *c.region) << c.text;
    }
}

TEST(ParseRegion, AbsentTextAndNaN) {
    auto none = app::macos::parse_region(std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // NaN is unequal even to itself, so an equality row in the table could not pass; the fields
    // are tested with isnan.
    auto nan = app::macos::parse_region(std::string("NaN,-nan,0,0"));
    ASSERT_TRUE(nan.has_value() && nan->has_value());
    EXPECT_TRUE(std::isnan((*nan)->left));
    EXPECT_TRUE(std::isnan((*nan)->top));
}

TEST(ParseDuration, Table) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> seconds;
        // The fallback stands in for absent seconds. The maximum is inclusive: 10.0 passes with a
        // maximum of 10, and 10.000001 fails.
        double fallback, max;
        // The tie rows use fractions that a double holds exactly, so they are true ties.
        // 0.0009765625 s is 976,562.5 ns and goes down to 976,562; 0.0029296875 s is 2,929,687.5
        // ns and goes up to 2,929,688. Always rounding halves up would break the first row.
        std::optional<Duration> duration; // none: the error
        const char* error = "";
    } cases[] = {
        {std::nullopt, 3, 10, Duration{3, 0}},
        {0.0, 3, 10, Duration{0, 0}},
        {-0.0, 3, 10, Duration{0, 0}},
        {10.0, 3, 10, Duration{10, 0}},
        {2.5, 3, 10, Duration{2, 500'000'000}},
        {0.0009765625, 3, 10, Duration{0, 976'562}},   // a tie goes to the even count
        {0.0029296875, 3, 10, Duration{0, 2'929'688}}, // a tie goes to the even count
        {0.1, 3, 10, Duration{0, 100'000'000}},
        {6e-10, 3, 10, Duration{0, 1}},
        {0.9999999999, 3, 10, Duration{1, 0}}, // carries into the seconds
        // Waits too short to be one nanosecond: no caller means them.
        {4e-10, 3, 10, std::nullopt, "Duration must be between 0 and 10 seconds"},
        {1e-300, 3, 10, std::nullopt, "Duration must be between 0 and 10 seconds"},
        {5e-324, 2, 5, std::nullopt, "Duration must be between 0 and 5 seconds"},
        {std::nullopt, 30, 10, Duration{30, 0}}, // the default is not checked
        {10.000001, 3, 10, std::nullopt, "Duration must be between 0 and 10 seconds"},
        {-0.001, 3, 10, std::nullopt, "Duration must be between 0 and 10 seconds"},
        {NaN, 3, 10, std::nullopt, "Duration must be between 0 and 10 seconds"},
        {601.0, 30, 600, std::nullopt, "Duration must be between 0 and 600 seconds"},
        {6.0, 2, 5, std::nullopt, "Duration must be between 0 and 5 seconds"},
        {61.0, 5, 60, std::nullopt, "Duration must be between 0 and 60 seconds"},
        {1.0, 0, 0.5, std::nullopt, "Duration must be between 0 and 0.5 seconds"},
    };
    for (auto& c : cases) {
        // to_string prints six decimals, so 4e-10 and 1e-300 both show as 0.000000 in a failure
        // message.
        auto label = c.seconds ? std::to_string(*c.seconds) : std::string("none");
        auto result = app::macos::duration(c.seconds, c.fallback, c.max);
        if (!c.duration) {
            ASSERT_FALSE(result.has_value()) << label;
            EXPECT_EQ(result.error(), c.error) << label;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << label;
        EXPECT_EQ(result->secs, c.duration->secs) << label;
        EXPECT_EQ(result->nanos, c.duration->nanos) << label;
    }
    // The two parts are joined again here: 2 s and 500,000,000 ns equal 2500 ms.
    EXPECT_EQ(app::macos::duration(2.5, 3, 10)->chrono(), std::chrono::milliseconds(2500));
}

} // namespace
