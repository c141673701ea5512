/*
 * These tests pin down how a call's loose arguments become typed values. Target turns a text into
 * an icon or an element id, and a pair of optional coordinates into a point or a window, while
 * Clicks turns a button name and a count into a checked pair. They compare plain values, so they
 * need no fixture, clock or simulated desktop.
 */
#include "engine/macos/pointer.h"
#include "engine/macos/target.h"

#include <gtest/gtest.h>

namespace {

using engine::macos::Target;
using engine::macos::pointer::Button;
using engine::macos::pointer::Clicks;

TEST(Target, ATargetArgumentIsAnIconOrAnElementId) {
    Target icon = Target::named("w12.v3");
    ASSERT_TRUE(std::holds_alternative<Target::Icon>(icon.value));
    EXPECT_EQ(std::get<Target::Icon>(icon.value), (Target::Icon{12, 3}));
    // Near misses are not errors but element ids that keep their text unchanged. The match is
    // case-sensitive: "W12.v3" differs from an icon only in its capital.
    for (std::string_view text : {"12.5", "10.v", "W12.v3", ""}) {
        Target id = Target::named(text);
        ASSERT_TRUE(std::holds_alternative<Target::Id>(id.value)) << text;
        EXPECT_EQ(std::get<Target::Id>(id.value).text, text);
    }
}

TEST(Target, APointNeedsBothCoordinates) {
    Target point = Target::at(1.5, -2, "w12");
    ASSERT_TRUE(std::holds_alternative<Target::Point>(point.value));
    EXPECT_EQ(std::get<Target::Point>(point.value).at, (base::Point{1.5, -2}));
    EXPECT_EQ(std::get<Target::Point>(point.value).window, "w12");

    // A lone coordinate is dropped, not paired with zero, and the target falls back to the window.
    for (Target alone : {Target::at(1, std::nullopt, "w12"), Target::at(std::nullopt, 2, "w12")}) {
        ASSERT_TRUE(std::holds_alternative<Target::Window>(alone.value));
        EXPECT_EQ(std::get<Target::Window>(alone.value).window, "w12");
    }
    Target nothing = Target::at(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Target::Window>(nothing.value));
    EXPECT_EQ(std::get<Target::Window>(nothing.value).window, std::nullopt);
}

TEST(Clicks, ButtonAndCountAreReadOnce) {
    EXPECT_EQ(Clicks::parse("left", 1), (Clicks{Button::left, 1}));
    EXPECT_EQ(Clicks::parse("right", 2), (Clicks{Button::right, 2}));
    for (std::string_view button : {"Left", "middle", "", " left"})
        EXPECT_EQ(Clicks::parse(button, 1).error(), "button must be left or right") << button;
    // 0 and 3 lie just outside the accepted range.
    for (std::uint32_t count : {0u, 3u})
        EXPECT_EQ(Clicks::parse("left", count).error(), "count must be 1 or 2") << count;
    // The button is looked at first.
    EXPECT_EQ(Clicks::parse("middle", 0).error(), "button must be left or right");
    EXPECT_EQ(engine::macos::pointer::parse_button("right"), Button::right);
}

} // namespace
