/*
 * Runs UI actions against a simulated Mac and checks two things: the error text that comes back
 * and the exact accessibility requests the app received. The scene holds elements that differ in
 * role, supported actions and settable attributes, so that the same action has to take different
 * routes. A fixture helper turns each result into a string, empty for success, and another turns
 * the simulator's log into readable lines. The log grows until it is cleared, while element state
 * carries over between cases of one test. A permit tied to a generation counter lets a test stop
 * actions before they send anything.
 */
#include "engine/macos/emergency.h"
#include "engine/macos/ui_action.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using engine::macos::ui_action::Action;
using platform::Value;

// Compared as a whole string, so a change of wording in the engine has to be repeated here.
const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";

// Overwrites the name, actions, settable list and frame of a spec and keeps its role, value and
// other attributes. Leaving out the last argument gives an element on which nothing is settable.
sim::ElementSpec with(sim::ElementSpec e, std::string name, std::vector<std::string> actions,
                      std::vector<std::string> settable = {}) {
    e.name = std::move(name);
    e.actions = std::move(actions);
    e.settable = std::move(settable);
    e.frame = base::Rect{10, 10, 50, 20};
    return e;
}

sim::Scene scene() {
    sim::Scene s;
    auto& w = s.app("Form").window("Order", {100, 100, 600, 400});
    w.add(sim::checkbox("Gift", {10, 10, 80, 20}).named("gift"));
    // No AXPress but a settable AXValue: a toggle has to fall back from the press to a value
    // write. The next elements do the same with a boolean, a third state (2) and a value that is
    // no toggle state at all.
    w.add(with(sim::element("AXSwitch").with_value(Value::integer(0)), "switch", {}, {"AXValue"}));
    w.add(with(sim::element("AXToggleButton").with_value(Value::boolean(true)), "bold", {},
               {"AXValue"}));
    w.add(with(sim::element("AXCheckBox").with_value(Value::integer(2)), "mixed", {}, {"AXValue"}));
    w.add(with(sim::element("AXCheckBox").with_value(Value::string("maybe")), "odd", {},
               {"AXValue"}));
    w.add(sim::button("OK", {10, 40, 80, 24}).named("ok"));
    w.add(sim::static_text("Total", {10, 70, 80, 20}).named("label"));
    w.add(sim::text_field("", {10, 100, 120, 24}).named("name"));
    // Three ways to open something: this row through AXDisclosing, the triangle through
    // AXExpanded, and the combo box with no settable attribute, only the actions AXExpand and
    // AXCollapse.
    w.add(with(sim::element("AXRow").with_attribute("AXDisclosing", Value::boolean(false)), "row",
               {}, {"AXDisclosing"}));
    w.add(with(
        sim::element("AXDisclosureTriangle").with_attribute("AXExpanded", Value::boolean(false)),
        "triangle", {}, {"AXExpanded"}));
    w.add(with(sim::element("AXComboBox"), "combo", {"AXExpand", "AXCollapse"}));
    // Supports no action and has nothing settable, so it shows which request is the last resort
    // and how its refusal reads.
    w.add(with(sim::element("AXGroup"), "group", {}));
    w.add(with(sim::element("AXTab", "General"), "tab", {"AXPress"}));
    w.add(with(sim::element("AXRadioButton", "Small"), "radio", {"AXPress"}));
    w.add(with(sim::element("AXMenuItem", "Large"), "choice", {"AXPick"}));
    // Selectable only by writing AXSelected; the tab, radio button and menu item above have no
    // such attribute and need an action instead.
    w.add(with(sim::element("AXCell").with_attribute("AXSelected", Value::boolean(false)), "cell",
               {"AXScrollToVisible"}, {"AXSelected"}));
    s.pointer = {700, 700};
    return s;
}

// Members are built in declaration order and destroyed in reverse: the simulator must exist before
// it is installed as the backend, and the counter before the permit that is made from it.
class UiAction : public testing::Test {
  protected:
    // What the app was asked to do, one "name set|action attribute value" per request.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& r : mac.ax_log()) {
            std::string line =
                r.element + (r.kind == sim::AxRecord::Kind::set ? " set " : " ") + r.name;
            // The debug text keeps value types apart: a string shows its quotes, a boolean reads
            // true or false, and a number written by a toggle reads 1f.
            if (r.kind == sim::AxRecord::Kind::set) line += " " + r.value.debug_text();
            out.push_back(line);
        }
        return out;
    }
    // Performs one action on a named element and returns the error, or an empty string on success.
    // The role is read from the element first because the action both decides by it and quotes it
    // in its errors.
    std::string apply(Action action, std::string_view name, std::string_view value = {}) {
        engine::macos::ax::Element element(mac.element(name));
        std::string role = element.string("AXRole");
        auto r = action.apply(element, role, value, permit);
        return r ? "" : r.error();
    }

    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
    // Equal to the number in the permit below, so actions may run. A test that changes it makes
    // the permit stale.
    std::atomic<std::uint64_t> generation{6};
    engine::macos::emergency::Permit permit{generation, 6};
};

// Ties each name to its enumerator's position: "toggle" at index 3 must give the kind with value
// 3. Reordering the enumeration without the names, or the reverse, fails here.
TEST(UiActionNames, EightNamesInOrder) {
    const char* names[] = {"invoke", "focus",    "set_value", "toggle",
                           "expand", "collapse", "select",    "scroll_into_view"};
    for (int i = 0; i < 8; ++i) {
        auto a = Action::from_name(names[i]);
        ASSERT_TRUE(a) << names[i];
        EXPECT_EQ(a->kind(), static_cast<Action::Kind>(i));
        EXPECT_EQ(a->name(), names[i]);
    }
    // Lookup is exact: a capital letter or an empty name yields no action.
    EXPECT_FALSE(Action::from_name("Invoke"));
    EXPECT_FALSE(Action::from_name(""));
}

TEST_F(UiAction, EachActionDoesItsOneRequest) {
    // The requests field lists attempts in order, refused ones included. A toggle tries AXPress
    // first and writes AXValue only when the press is unsupported: 0 and the mixed state 2 both
    // become 1, true becomes false, and "maybe" ends in an error after the press alone. An empty
    // list means the refusal came before anything was sent, as for a toggle on a button or the
    // text "x" for a numeric value.
    struct Case {
        Action action;
        const char* element;
        const char* value;
        const char* error;
        std::vector<std::string> requests;
    } cases[] = {
        {Action::invoke, "ok", "", "", {"ok AXPress"}},
        {Action::invoke, "label", "", "AXStaticText does not support AXPress", {"label AXPress"}},
        {Action::focus, "name", "", "", {"name set AXFocused true"}},
        {Action::focus,
         "label",
         "",
         "macOS Accessibility rejected AXFocused (-25205)",
         {"label set AXFocused true"}},
        {Action::set_value, "name", "Ann", "", {"name set AXValue \"Ann\""}},
        {Action::set_value, "switch", "x", "AXValue requires a number", {}},
        {Action::toggle, "gift", "", "", {"gift AXPress"}},
        {Action::toggle, "switch", "", "", {"switch AXPress", "switch set AXValue 1f"}},
        {Action::toggle, "bold", "", "", {"bold AXPress", "bold set AXValue false"}},
        {Action::toggle, "mixed", "", "", {"mixed AXPress", "mixed set AXValue 1f"}},
        {Action::toggle, "odd", "", "AXCheckBox has no toggle value", {"odd AXPress"}},
        {Action::toggle, "ok", "", "AXButton does not expose a toggle", {}},
        {Action::expand, "row", "", "", {"row set AXDisclosing true"}},
        {Action::collapse, "row", "", "", {"row set AXDisclosing false"}},
        {Action::expand, "triangle", "", "", {"triangle set AXExpanded true"}},
        {Action::expand, "combo", "", "", {"combo AXExpand"}},
        {Action::collapse, "combo", "", "", {"combo AXCollapse"}},
        {Action::collapse,
         "group",
         "",
         "AXGroup does not support AXCollapse",
         {"group AXCollapse"}},
        {Action::select, "cell", "", "", {"cell set AXSelected true"}},
        {Action::select, "tab", "", "", {"tab AXPress"}},
        {Action::select, "radio", "", "", {"radio AXPress"}},
        {Action::select, "choice", "", "", {"choice AXPick"}},
        {Action::select, "group", "", "AXGroup does not support AXPick", {"group AXPick"}},
        {Action::scroll_into_view, "cell", "", "", {"cell AXScrollToVisible"}},
        {Action::scroll_into_view,
         "ok",
         "",
         "AXButton does not support AXScrollToVisible",
         {"ok AXScrollToVisible"}},
    };
    for (const Case& c : cases) {
        // Drops the requests of the previous case but not the state it left: the row that one case
        // expands is collapsed by the next.
        mac.clear_logs();
        std::string what = std::string(c.action.name()) + " on " + c.element;
        EXPECT_EQ(apply(c.action, c.element, c.value), c.error) << what;
        EXPECT_EQ(requests(), c.requests) << what;
    }
    // End state after the whole table: the one toggle on the gift box pressed it once and took it
    // from 0 to 1, and the refused focus request on the label left the focus on the text field.
    EXPECT_EQ(mac.press_count("gift"), 1);
    EXPECT_EQ(mac.stored_value("gift"), Value::integer(1));
    EXPECT_EQ(mac.focused_element(mac.pid_of("Form")), "name");
}

// Injects errors into single attributes or actions and checks that the numeric code reaches the
// message. For the row, the failed probe sends expand on to the AXExpand action, which the row
// lacks, so the message names that action and not the injected code.
TEST_F(UiAction, RejectedRequestsGiveTheirCode) {
    mac.inject_ax_error("ok", platform::ax::Error::failure, "AXPress");
    mac.inject_ax_error("name", platform::ax::Error::cannot_complete, "AXFocused");
    mac.inject_ax_error("row", platform::ax::Error::cannot_complete, "AXDisclosing");
    mac.inject_ax_error("gift", platform::ax::Error::failure, "AXPress");
    EXPECT_EQ(apply(Action::invoke, "ok"), "macOS Accessibility rejected AXPress (-25200)");
    EXPECT_EQ(apply(Action::focus, "name"), "macOS Accessibility rejected AXFocused (-25204)");
    // A settable test that fails counts as not settable.
    EXPECT_EQ(apply(Action::expand, "row"), "AXRow does not support AXExpand");
    // Only an unsupported press leads to the value write. A press that fails for another reason
    // ends the toggle with its own code.
    EXPECT_EQ(apply(Action::toggle, "gift"), "macOS Accessibility rejected AXPress (-25200)");
    EXPECT_EQ(mac.stored_value("gift"), Value::integer(0)); // no value write after a failed press
}

TEST_F(UiAction, AStopBeforeTheRequestSendsNothing) {
    // The permit was issued for 6, so it no longer holds.
    generation = 7;
    // The gift box would refuse several of these actions anyway. Getting the stop text for them
    // too shows that the permit is checked before the element's abilities. The value "1" matters
    // only to set_value.
    for (Action a : {Action::invoke, Action::focus, Action::set_value, Action::toggle,
                     Action::expand, Action::select, Action::scroll_into_view}) {
        mac.clear_logs();
        EXPECT_EQ(apply(a, "gift", "1"), STOPPED) << a.name();
        EXPECT_TRUE(requests().empty()) << a.name();
    }
    EXPECT_EQ(mac.press_count("gift"), 0);
}

} // namespace
