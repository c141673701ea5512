/*
 * Makes the simulated Mac fail or lag as real apps do: injected error codes, slow answers, odd
 * window lists, and fields that apply a write late. Time comes from a base::ManualClock installed
 * through base::Scoped, so delays are exact and cost no real waiting. The clock is declared before
 * its scope, which therefore ends first and never leaves a destroyed clock installed. Scenes come
 * from test::small_desktop() or from JSON.
 */
#include "base/clock.h"
#include "platform/ax.h"
#include "platform/window_server.h"
#include "sim/mac.h"
#include "small_desktop.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::Value;
using platform::ax::Element;
using platform::ax::Error;
namespace key = platform::window_key;

TEST(SimFaults, AnInjectedErrorSurfacesAsItsCodeOnThatElementOnly) {
    sim::Mac mac(test::small_desktop());
    // With no attribute named, the error covers reads, actions and writes of this element, as the
    // next three calls show.
    mac.inject_ax_error("ok", Error::cannot_complete);
    Element ok = mac.element("ok");
    EXPECT_EQ(ok.copy_attribute("AXTitle").error(), Error::cannot_complete);
    EXPECT_EQ(ok.perform_action("AXPress"), Error::cannot_complete);
    EXPECT_EQ(ok.set_attribute("AXFocused", Value::boolean(true)), Error::cannot_complete);
    // The press failed before it could count.
    EXPECT_EQ(mac.press_count("ok"), 0);
    EXPECT_EQ(mac.element("name").copy_attribute("AXRole")->as_string(), "AXTextField");

    // One attribute or action only.
    mac.clear_ax_errors();
    // The third argument narrows the error to AXValue, so the role of the same element can still
    // be read.
    mac.inject_ax_error("name", Error::failure, "AXValue");
    Element name = mac.element("name");
    EXPECT_EQ(name.set_attribute("AXValue", Value::string("x")), Error::failure);
    EXPECT_EQ(name.copy_attribute("AXRole")->as_string(), "AXTextField");
    EXPECT_TRUE(mac.ax_log().empty()); // refused calls never reached the app

    // A whole app.
    mac.inject_app_ax_error(502, Error::not_implemented);
    // Process 502 owns this button; "draft" below belongs to another app and still answers.
    EXPECT_EQ(mac.element("ok").copy_attribute("AXRole").error(), Error::not_implemented);
    EXPECT_TRUE(mac.element("draft").copy_attribute("AXRole"));
}

TEST(SimFaults, ApiCodesForUnsupportedDisabledAndGoneElements) {
    sim::Mac mac(test::small_desktop());
    EXPECT_EQ(mac.element("draft").perform_action("AXPress"), Error::action_unsupported);
    EXPECT_EQ(mac.element("ok").set_attribute("AXValue", Value::string("x")),
              Error::attribute_unsupported);
    // Asking for an unknown name still yields an element; the error comes only when it is used.
    EXPECT_EQ(mac.element("no such element").copy_attribute("AXRole").error(),
              Error::invalid_element);
    mac.permission_state().accessibility = false;
    EXPECT_EQ(mac.element("draft").copy_attribute("AXRole").error(), Error::api_disabled);
    // Switched back on so that the next error can come only from the app having quit.
    mac.permission_state().accessibility = true;
    mac.user_quit(502);
    EXPECT_EQ(mac.element("ok").copy_attribute("AXRole").error(), Error::invalid_element);
    // Quitting also takes the app's window out of the order.
    EXPECT_EQ(mac.window_order(), std::vector<platform::WindowNumber>{100});
}

TEST(SimFaults, SlowAppsAnswerTheTimeoutErrorInVirtualTime) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Mac mac(test::small_desktop());
    // Element::application() is given no Mac, so this one has to be the installed backend.
    base::Scoped<platform::Backend> installed(mac);
    Element app = Element::application(502);
    ASSERT_EQ(app.set_messaging_timeout(0.3f), Error::success);

    mac.set_response_delay(502, 100ms);
    base::Instant start = clock.now();
    EXPECT_EQ(app.copy_attribute("AXTitle")->as_string(), "Form");
    // A delay below the timeout succeeds, and the clock moves by the whole delay.
    EXPECT_EQ(clock.now() - start, 100ms);

    mac.set_response_delay(502, 2s);
    start = clock.now();
    EXPECT_EQ(app.copy_attribute("AXTitle").error(), Error::cannot_complete);
    // The caller waits for its 0.3 s timeout, not for the 2 s answer. The comparison is
    // approximate because 0.3f is not exactly 0.3.
    EXPECT_NEAR(base::seconds(clock.now() - start), 0.3, 1e-6);
    // Elements read from the app keep the system's longer default.
    start = clock.now();
    // The timeout was set on the application element alone, so this read waits out the full 2 s
    // and succeeds.
    EXPECT_TRUE(mac.element("ok").copy_attribute("AXTitle"));
    EXPECT_EQ(clock.now() - start, 2s);
    // Set on the system-wide element, the timeout holds for every element of the process.
    ASSERT_EQ(Element::system_wide().set_messaging_timeout(0.3f), Error::success);
    start = clock.now();
    EXPECT_EQ(mac.element("ok").copy_attribute("AXTitle").error(), Error::cannot_complete);
    EXPECT_NEAR(base::seconds(clock.now() - start), 0.3, 1e-6);
}

// User actions fall due while a call is waiting. The read takes the clock to 60 ms, past the
// switch at 50 ms but short of the press at 80 ms, and the sleep then takes it to 90 ms.
TEST(SimFaults, TheUserActsAtAMomentOfAWait) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Mac mac(test::small_desktop());
    sim::Timeline user(clock);
    user.after(50ms, [&] { mac.user_activate(502); });
    user.after(80ms, [&] { mac.user_press_button(0); });
    mac.set_response_delay(501, 60ms);
    // Scheduling alone changes nothing; the clock has to move first.
    EXPECT_EQ(mac.frontmost_pid(), 501);
    // The editor answers after 60 ms; by then the user has switched to the form.
    auto frontmost = mac.accessibility().application(501).copy_attribute("AXFrontmost");
    // The answer reflects the end of the wait, not the moment of the call.
    EXPECT_EQ(frontmost->as_bool(), false);
    EXPECT_EQ(mac.frontmost_pid(), 502);
    EXPECT_FALSE(mac.button_down(0));
    base::sleep(30ms);
    EXPECT_TRUE(mac.button_down(0));
}

TEST(SimFaults, WindowListCanBeMissingOrHoldOddEntries) {
    sim::Scene scene = test::small_desktop();
    // Overrides two keys of the window's entry: alpha becomes a string, and the empty Value
    // removes the number.
    scene.apps[1].windows[0].entry = {{std::string(key::alpha), Value::string("opaque")},
                                      {std::string(key::number), Value()}};
    sim::Mac mac(scene);
    auto list = *mac.window_server().window_list(platform::window_list::on_screen_only);
    // The odd entry stays in the list, so a reader has to check each key itself.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].find(key::number), nullptr);
    // The key is present but holds no number, which is a different failure from a missing key.
    EXPECT_FALSE(list[1].find(key::alpha)->as_double());
    // The same kind of override on a running Mac, addressed by window number; it shows up in the
    // next list.
    mac.set_window_entry(77, std::string(key::bounds), Value());
    EXPECT_EQ(mac.window_server().window_list(0)->at(1).find(key::bounds), nullptr);
    // An unavailable list is a failed call, not an empty list.
    mac.set_window_list_available(false);
    EXPECT_FALSE(mac.window_server().window_list(platform::window_list::on_screen_only));
}

} // namespace

namespace {

TEST(SimFaults, FieldsThatShowWritesLateOrClampSelections) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    auto scene = sim::parse_scene(R"({"apps": [{"name": "A", "windows": [{"bounds": [0, 0, 9, 9],
        "elements": [
          {"kind": "text_field", "name": "late", "value": "old", "value_write_delay": 0.1},
          {"kind": "text_field", "name": "clamp", "value": "abcdef", "max_selection_end": 5}]}]}]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac(*scene);

    Element late = mac.element("late");
    ASSERT_EQ(late.set_attribute("AXValue", Value::string("new")), Error::success);
    // The write reported success, yet the old text is still read until the delay has passed.
    EXPECT_EQ(late.copy_attribute("AXValue")->as_string(), "old");
    clock.advance(99ms);
    EXPECT_EQ(mac.text("late"), "old");
    // 99 ms plus 1 ms lands exactly on the 0.1 s delay, which is enough for the new text to show.
    clock.advance(1ms);
    EXPECT_EQ(late.copy_attribute("AXValue")->as_string(), "new");
    // The caret ends up after the three units of "new", with nothing selected.
    EXPECT_EQ(late.copy_attribute("AXSelectedTextRange")->as_range(), (platform::TextRange{3, 0}));

    Element clamp = mac.element("clamp");
    // Asking for units 0 to 6 succeeds although the end is cut to 5, so only reading the range
    // back reveals the difference.
    ASSERT_EQ(clamp.set_attribute("AXSelectedTextRange", Value::range({0, 6})), Error::success);
    EXPECT_EQ(clamp.copy_attribute("AXSelectedTextRange")->as_range(), (platform::TextRange{0, 5}));

    auto bad = sim::parse_scene(R"({"apps": [{"name": "A", "windows": [{"bounds": [0, 0, 9, 9],
        "elements": [{"kind": "text_field", "max_selection_end": -1}]}]}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "apps[0].windows[0].elements[0].max_selection_end must be a whole "
                           "number of UTF-16 units");
}

} // namespace

namespace {

TEST(SimFaults, FieldThatTakesTheFocusLate) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    auto scene = sim::parse_scene(R"({"apps": [{"name": "A", "pid": 700, "windows": [
        {"bounds": [0, 0, 300, 300], "elements": [
          {"kind": "text_field", "name": "first", "frame": [10, 10, 100, 20], "focused": true},
          {"kind": "text_field", "name": "slow", "frame": [10, 40, 100, 20],
           "focus_delay": 0.1}]}]}]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac(*scene);

    Element slow = mac.element("slow");
    ASSERT_EQ(slow.set_attribute("AXFocused", Value::boolean(true)), Error::success);
    // Success does not mean that the focus has moved: "first" keeps it for the 0.1 s of
    // focus_delay.
    EXPECT_EQ(mac.focused_element(700), "first");
    EXPECT_EQ(slow.copy_attribute("AXFocused")->as_bool(), false);
    clock.advance(99ms);
    EXPECT_EQ(mac.focused_element(700), "first");
    clock.advance(1ms);
    // The element's own attribute and the app's focused element change at the same moment, exactly
    // when the delay is up.
    EXPECT_EQ(slow.copy_attribute("AXFocused")->as_bool(), true);
    EXPECT_EQ(mac.focused_element(700), "slow");

    // A negative delay is refused while parsing, and the error gives the path to the field and its
    // allowed range.
    auto bad = sim::parse_scene(R"({"apps": [{"name": "A", "windows": [{"bounds": [0, 0, 9, 9],
        "elements": [{"kind": "text_field", "focus_delay": -1}]}]}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "apps[0].windows[0].elements[0].focus_delay must be seconds from 0 to "
                           "3600");
}

} // namespace
