// Apps that come forward only when reopened, menus and windows that show late after a press,
// and the file viewer's selection of revealed items.
#include "base/clock.h"
#include "platform/ax.h"
#include "platform/workspace.h"
#include "sim/mac.h"
#include "small_desktop.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::Value;
namespace act = platform::activation;

// App 1 of the small desktop is the form, pid 502. With on_reopen, asking it to come forward
// leaves the editor, pid 501, in front; opening its bundle again is what brings it up.
TEST(SimLateAnswers, AppThatComesOnlyWhenReopened) {
    sim::Scene scene = test::small_desktop();
    scene.apps[1].activation = sim::Activation::on_reopen;
    sim::Mac mac(scene);
    auto& ws = mac.workspace();
    auto form = *ws.running_application(502);

    // Both requests report success although the app stays behind, so their results prove nothing.
    // Only is_active and frontmost_pid tell whether it came forward.
    EXPECT_TRUE(form.activate(act::ignoring_other_apps));
    ASSERT_EQ(
        mac.accessibility().application(502).set_attribute("AXFrontmost", Value::boolean(true)),
        platform::ax::Error::success);
    EXPECT_FALSE(form.is_active());
    EXPECT_EQ(mac.frontmost_pid(), 501);

    // Nothing here sets whether the open activates, yet the log must show that it does, so the
    // test relies on the configuration's initial value for it.
    platform::OpenConfiguration config;
    config.allows_running_application_substitution = false;
    config.prompts_user_if_needed = false;
    ws.open_application("/Applications/Form.app", config, {});
    EXPECT_TRUE(form.is_active());
    ASSERT_EQ(mac.open_log().size(), 1u);
    EXPECT_TRUE(mac.open_log()[0].activates);
    EXPECT_FALSE(mac.open_log()[0].allows_substitution);
    EXPECT_FALSE(mac.open_log()[0].prompts_user);
}

TEST(SimLateAnswers, MenusAndWindowsShowAfterThePressDelay) {
    // Simulated time moves only by advance, which makes the limits below exact. The clock and its
    // scope are declared before mac, so they are destroyed after it.
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Scene scene = test::small_desktop();
    sim::AppSpec& editor = scene.apps[0];
    sim::ElementSpec file = sim::menu_bar_item(
        "File", {sim::menu_item("Export", {sim::menu_item("PDF").named("pdf")}).named("export"),
                 sim::menu_item("Inspector").named("inspector")});
    file.name = "file";
    // children[0] is the menu itself and its children are the items, so children[0].children[1] is
    // Inspector. All of this must be set before file goes into menu_bar, which takes a copy.
    file.press_delay = 300ms;
    file.children[0].children[1].press_delay = 200ms;
    file.children[0].children[1].on_press = sim::OnPress::open_window;
    file.children[0].children[1].opens_window = 9;
    editor.menu_bar = {file};
    auto& inspector = editor.window("Inspector", {600, 100, 200, 300});
    inspector.number = 9;
    // The window starts hidden under the number that opens_window names, so its later place at the
    // front can only come from the press.
    inspector.on_screen = false;
    sim::Mac mac(scene);

    // The items of the item's menu.
    auto menus = [&](std::string_view name) {
        auto children = mac.element(name).copy_attribute("AXChildren");
        auto menu = children->as_array()->front().as_element();
        return menu->copy_attribute("AXChildren")->as_array()->size();
    };
    // The press succeeds at once while the menu is still empty. The items are missing at 299 ms
    // and there at 300 ms, so the delay ends exactly on its value.
    ASSERT_EQ(mac.element("file").perform_action("AXPress"), platform::ax::Error::success);
    EXPECT_EQ(menus("file"), 0u);
    clock.advance(299ms);
    EXPECT_EQ(menus("file"), 0u);
    clock.advance(1ms);
    EXPECT_EQ(menus("file"), 2u);

    // A command that opens a window closes the menus at once; the window comes later.
    ASSERT_EQ(mac.element("inspector").perform_action("AXPress"), platform::ax::Error::success);
    EXPECT_EQ(menus("file"), 0u);
    EXPECT_NE(mac.window_order().front(), 9u);
    // This delay counts from the press on Inspector: pressed at 300 ms, the window is due at 500
    // ms.
    clock.advance(200ms);
    EXPECT_EQ(mac.window_order().front(), 9u);
}

TEST(SimLateAnswers, FileViewerSelectsRevealedItems) {
    sim::Scene scene = test::small_desktop();
    sim::AppSpec& finder = scene.app("Finder", "com.apple.finder");
    auto& w = finder.window("Downloads", {50, 50, 600, 400});
    auto row = [](std::string name, double y, bool selected) {
        return sim::static_text(name, {0, y, 600, 20})
            .named(name)
            .with_attribute("AXSelected", Value::boolean(selected));
    };
    w.add(row("Report.pdf", 40, false));
    w.add(row("a b.txt", 60, true));
    w.add(sim::static_text("Notes", {0, 80, 600, 20}).named("plain"));
    sim::Mac mac(scene);

    // The selection is replaced, not extended: "a b.txt" starts out selected and loses it when the
    // report is revealed.
    mac.workspace().activate_file_viewer_selecting({"file:///Users/me/Downloads/Report.pdf"});
    EXPECT_EQ(mac.frontmost_pid(), mac.pid_of("Finder"));
    auto selected = [&](std::string_view name) {
        auto v = mac.element(name).copy_attribute("AXSelected");
        return v ? v->as_bool() : std::nullopt;
    };
    EXPECT_EQ(selected("Report.pdf"), true);
    EXPECT_EQ(selected("a b.txt"), false);
    EXPECT_EQ(selected("plain"), std::nullopt); // rows without a selection state stay so

    // The row is found by the file name with %20 read as a space. The folder plays no part: /tmp
    // matches a row in the Downloads window too.
    mac.workspace().activate_file_viewer_selecting({"file:///tmp/a%20b.txt"});
    EXPECT_EQ(selected("Report.pdf"), false);
    EXPECT_EQ(selected("a b.txt"), true);
}

// Window 5 is on layer 3. The form's window 77 passes window 100 when raised, but neither the
// raise nor the activation takes it past 5.
TEST(SimLateAnswers, RaisedWindowsStayBelowHigherLayers) {
    sim::Scene scene = test::small_desktop();
    auto& panel = scene.app("Palette").window("Colours", {120, 120, 100, 100});
    panel.number = 5;
    panel.layer = 3;
    scene.apps[1].windows[0].name = "order-window";
    scene.order = {5};
    sim::Mac mac(scene);
    // Raising the form's window through accessibility puts it in front of the editor only.
    platform::ax::Element order = mac.element("order-window");
    ASSERT_EQ(order.perform_action("AXRaise"), platform::ax::Error::success);
    mac.user_activate(502);
    EXPECT_EQ(mac.window_order(), (std::vector<platform::WindowNumber>{5, 77, 100}));
}

// Delays in a scene file are seconds and may be fractions: 0.5 becomes 500 ms and 0.25 becomes 250
// ms.
TEST(SimLateAnswers, SceneFilesGiveDelaysAndReopening) {
    auto scene = sim::parse_scene(R"({"apps": [{"name": "A", "activation": "on_reopen",
        "windows": [{"bounds": [0, 0, 9, 9], "elements": [
          {"kind": "button", "name": "b", "press_delay": 0.5}]}],
        "menu_bar": [{"title": "File", "press_delay": 0.25, "items": [{"title": "New"}]}]}]})");
    ASSERT_TRUE(scene) << scene.error();
    EXPECT_EQ(scene->apps[0].activation, sim::Activation::on_reopen);
    EXPECT_EQ(scene->apps[0].windows[0].elements[0].press_delay, 500ms);
    EXPECT_EQ(scene->apps[0].menu_bar[0].press_delay, 250ms);

    // Each message starts with the path of the bad value in the scene, so the text is compared
    // whole. The delay of -1 falls just outside the accepted 0 to 3600.
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"apps": [{"name": "A", "activation": "soon"}]})",
         "apps[0].activation must be at_once, late, never or on_reopen"},
        {R"({"apps": [{"name": "A", "menu_bar": [{"title": "F", "press_delay": -1}]}]})",
         "apps[0].menu_bar[0].press_delay must be seconds from 0 to 3600"},
    };
    for (const auto& c : cases) {
        auto bad = sim::parse_scene(c.json);
        ASSERT_FALSE(bad) << c.json;
        EXPECT_EQ(bad.error(), c.message);
    }
}

} // namespace
