#include "sim/mac.h"
#include "small_desktop.h"

#include <gtest/gtest.h>

namespace {

using platform::Value;

TEST(SimAppChanges, AppsMoveChangeAndHideTheirElements) {
    sim::Mac mac(test::small_desktop());
    platform::ax::Element ok = mac.element("ok");
    EXPECT_EQ(ok.copy_attribute("AXPosition")->as_point(), (base::Point{700, 550}));

    mac.app_set_frame("ok", base::Rect{402, 351, 80, 30});
    EXPECT_EQ(ok.copy_attribute("AXPosition")->as_point(), (base::Point{702, 551}));
    mac.app_set_frame("ok", std::nullopt);
    EXPECT_FALSE(ok.copy_attribute("AXPosition"));

    mac.app_set_attribute("row0", "AXValue", Value::string("row 9"));
    EXPECT_EQ(mac.element("row0").copy_attribute("AXValue")->as_string(), "row 9");
    mac.app_set_attribute("ok", "AXTitle", Value());
    EXPECT_FALSE(ok.copy_attribute("AXTitle"));

    auto children = [&] {
        return mac.element("scroller").copy_attribute("AXChildren")->as_array()->size();
    };
    EXPECT_EQ(children(), 1u);
    mac.app_set_hidden("row0", true);
    EXPECT_EQ(children(), 0u);
    EXPECT_FALSE(mac.shown("row0"));
    mac.app_set_hidden("row0", false);
    EXPECT_EQ(children(), 1u);

    mac.app_set_hidden("no such element", true); // nothing to change
}

} // namespace

namespace {

TEST(SimAppChanges, AScriptPlaysOneStepAtATime) {
    auto scene = sim::parse_scene(R"({
        "apps": [{"name": "Notes", "windows": [{"title": "N", "bounds": [0, 0, 400, 300],
            "elements": [{"kind": "text_field", "name": "field", "value": "a",
                          "frame": [10, 10, 100, 20]},
                         {"kind": "button", "name": "ok", "title": "OK",
                          "frame": [10, 40, 60, 20]}]}]}],
        "script": [[{"element": "field", "set": {"AXValue": "b"}},
                    {"element": "ok", "hidden": true, "frame": [20, 40, 60, 20]}],
                   [{"element": "ok", "hidden": false}]]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac(*scene);
    EXPECT_EQ(mac.script_steps(), 2u);
    ASSERT_TRUE(mac.play_script_step());
    EXPECT_EQ(mac.text("field"), "b");
    EXPECT_FALSE(mac.shown("ok"));
    ASSERT_TRUE(mac.play_script_step());
    EXPECT_TRUE(mac.shown("ok"));
    EXPECT_EQ(mac.element("ok").copy_attribute("AXPosition")->as_point(), (base::Point{20, 40}));
    EXPECT_FALSE(mac.play_script_step());

    auto bad = sim::parse_scene(R"({"script": [[{"set": {}}]]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "script[0][0] needs an element");
}

} // namespace
