#include "platform/value.h"
#include "platform/window_server.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using platform::Value;

TEST(Value, NumbersReadAsIntegersAndFloats) {
    struct Case {
        Value v;
        std::optional<std::int64_t> as_int;
        std::optional<double> exact;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {Value::integer(3), 3, 3.0},
        {Value::real(0.25), 0, 0.25},
        {Value::real(-2.75), -2, -2.75},
        {Value::integer((1LL << 53) + 1), (1LL << 53) + 1, std::nullopt},
        {Value::integer(std::numeric_limits<std::int64_t>::max()),
         std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {Value::real(9.3e18), std::nullopt, 9.3e18},
        {Value::string("3"), std::nullopt, std::nullopt},
        {Value::boolean(true), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.as_int64(), c.as_int) << c.v.debug_text();
        EXPECT_EQ(c.v.as_exact_double(), c.exact) << c.v.debug_text();
    }
    EXPECT_FALSE(Value::real(nan).as_int64());
    EXPECT_TRUE(std::isnan(*Value::real(nan).as_exact_double()));
}

TEST(Value, BoundsDictionariesNeedAllFourNumbers) {
    base::Rect r{1.5, 2, 300, 400};
    EXPECT_EQ(platform::rect_from_dictionary(platform::rect_dictionary(r)), r);
    Value ints = Value::dictionary({{"X", Value::integer(1)},
                                    {"Y", Value::integer(2)},
                                    {"Width", Value::integer(3)},
                                    {"Height", Value::integer(4)}});
    EXPECT_EQ(platform::rect_from_dictionary(ints), (base::Rect{1, 2, 3, 4}));
    Value partial = Value::dictionary({{"X", Value::integer(1)}, {"Y", Value::integer(2)}});
    EXPECT_FALSE(platform::rect_from_dictionary(partial));
    EXPECT_FALSE(platform::rect_from_dictionary(Value::string("{0,0,1,1}")));
}

} // namespace
