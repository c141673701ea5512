/*
 * Checks the wrapper through which accessibility elements are read, written, pressed and searched.
 * The fixture builds one simulated form, installs it as the platform backend and looks elements up
 * by the names given in its scene. Reads answer a missing or mistyped attribute with an empty
 * string, an empty list or no value, whereas a rejected write or action gives a text with the
 * system's error code. Injected errors and a response delay bring those failures about.
 */
#include "base/clock.h"
#include "engine/macos/ax.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::ax::Element;
using platform::Value;

sim::ElementSpec with_value(sim::ElementSpec e, Value v) {
    e.value = std::move(v);
    return e;
}

// A child entry that holds a plain value where an element is expected, for checking that such
// entries are skipped yet still counted.
sim::ElementSpec not_element(Value v) {
    sim::ElementSpec e;
    e.not_element = std::move(v);
    return e;
}

// Web areas nested `depth` levels above a leaf named "leaf".
sim::ElementSpec nested(int depth) {
    sim::ElementSpec leaf = sim::element("AXStaticText").named("leaf");
    // Runs depth - 1 times because the web area is the last level: for depth 3 there are two
    // groups, and the web area is the leaf's third ancestor.
    for (int i = 0; i < depth - 1; ++i)
        leaf = sim::element("AXGroup").with_child(std::move(leaf));
    return sim::web_area({0, 0, 10, 10}).with_child(std::move(leaf));
}

class AxElement : public testing::Test {
  protected:
    static sim::Scene scene() {
        sim::Scene s;
        sim::AppSpec& app = s.app("Form", "com.example.Form");
        app.pid = 502;
        auto& w = app.window("Order", {100, 100, 400, 300});
        auto cell = [](const char* name, Value v) {
            return with_value(sim::element("AXValueIndicator"), std::move(v)).named(name);
        };
        w.add(cell("three", Value::integer(3)));
        w.add(cell("quarter", Value::real(0.25)));
        w.add(cell("million", Value::real(1e6)));
        w.add(cell("negzero", Value::real(-0.0)));
        // This is 9007199254740993, which a double would round to a neighbour; the string reader
        // answers with an empty text instead of a wrong number.
        w.add(cell("huge", Value::integer((std::int64_t{1} << 53) + 1))); // no exact float
        w.add(cell("checked", Value::boolean(true)));
        w.add(cell("unchecked", Value::boolean(false)));
        // 0xD800 is half of a surrogate pair with no partner, so it is not valid text and is read
        // as U+FFFD.
        w.add(cell("broken", Value::string16(u"a\xD800z")));
        w.add(cell("point", Value::point({1, 2})));
        w.add(sim::element("AXGroup", "").named("untitled"));
        w.add(sim::button("OK", {10, 10, 80, 30}).named("ok"));
        w.add(sim::text_field("x", {10, 50, 80, 20}).named("field"));
        // Its second entry is no element, so the three cells sit at indexes 0, 2 and 3.
        w.add(sim::element("AXList")
                  .named("list")
                  .with_child(sim::element("AXCell", "a"))
                  .with_child(not_element(Value::string("not an element")))
                  .with_child(sim::element("AXCell", "c"))
                  .with_child(sim::element("AXCell", "d")));
        w.add(sim::web_area({0, 0, 400, 300})
                  .named("outer")
                  .with_child(sim::web_area({0, 0, 200, 200})
                                  .named("inner")
                                  .with_child(sim::button("Go", {1, 1, 5, 5}).named("go"))));
        // The item holds a text and two menus, and the first menu has a plain value between its
        // entries, so skipping and counting are both exercised.
        app.menu_bar = {sim::element("AXMenuBarItem", "Edit")
                            .named("edit")
                            .with_child(sim::element("AXStaticText", "not a menu"))
                            .with_child(sim::element("AXMenu")
                                            .with_child(sim::menu_item("Undo").named("undo"))
                                            .with_child(not_element(Value::integer(1)))
                                            .with_child(sim::menu_item("Redo").named("redo")))
                            .with_child(sim::element("AXMenu").with_child(
                                sim::menu_item("Copy").named("copy")))};
        return s;
    }

    // Built before the scope below, which installs it, and therefore destroyed after it.
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};

    Element el(std::string_view name) { return Element(mac.element(name)); }
};

TEST_F(AxElement, StringReadsTextBooleansAndExactNumbers) {
    struct Case {
        const char* name;
        const char* attribute;
        const char* text;
    } cases[] = {
        {"three", "AXValue", "3"},         {"quarter", "AXValue", "0.25"},
        {"million", "AXValue", "1000000"}, {"negzero", "AXValue", "-0"},
        {"huge", "AXValue", ""},           {"checked", "AXValue", "true"},
        {"unchecked", "AXValue", "false"}, {"broken", "AXValue", "a\uFFFDz"},
        {"point", "AXValue", ""},          {"untitled", "AXTitle", ""}, // empty title
        {"ok", "AXDescription", ""},       {"ok", "AXTitle", "OK"},     // missing
    };
    for (const auto& c : cases)
        EXPECT_EQ(el(c.name).string(c.attribute), c.text) << c.name;
}

TEST_F(AxElement, TypedReadersAcceptOnlyTheirType) {
    EXPECT_EQ(el("checked").flag("AXValue"), true);
    // A number is not taken for a boolean, not even one that is not zero.
    EXPECT_EQ(el("three").flag("AXValue"), std::nullopt);
    // Frames in the scene are relative to the window: {10, 10} inside a window at {100, 100}
    // becomes {110, 110} on the screen.
    EXPECT_EQ(el("ok").bounds(), (base::Rect{110, 110, 80, 30}));
    EXPECT_EQ(el("three").bounds(), std::nullopt);
    EXPECT_EQ(el("ok").element("AXParent")->string("AXRole"), "AXWindow");
    // The attribute exists but holds text, so asking for an element gives nothing.
    EXPECT_EQ(el("ok").element("AXTitle"), std::nullopt);
    EXPECT_EQ(el("ok").pid(), 502);

    // A position without a size is no rectangle.
    mac.inject_ax_error("field", platform::ax::Error::attribute_unsupported, "AXSize");
    EXPECT_EQ(el("field").bounds(), std::nullopt);
}

TEST_F(AxElement, ChildIndexesCountEntriesThatAreNotElements) {
    auto titles = [](const engine::macos::ax::Children& children) {
        std::vector<std::pair<std::size_t, std::string>> out;
        for (const auto& [i, e] : children)
            out.emplace_back(i, e.string("AXTitle"));
        return out;
    };
    using Pairs = std::vector<std::pair<std::size_t, std::string>>;
    Element list = el("list");
    EXPECT_EQ(titles(list.elements("AXChildren", 0, 32)), (Pairs{{0, "a"}, {2, "c"}, {3, "d"}}));
    // The arguments are a first index and a count, and the index returned is the one in the full
    // list, not in the part asked for.
    EXPECT_EQ(titles(list.elements("AXChildren", 2, 1)), (Pairs{{2, "c"}}));
    // Entry 1 is no element. The range is not stretched to entry 2 to make up for it, so the
    // result is empty.
    EXPECT_EQ(titles(list.elements("AXChildren", 1, 1)), Pairs{});
    // A title is not a list, which gives an empty result and not an error.
    EXPECT_TRUE(list.elements("AXTitle", 0, 32).empty());

    // Menus are listed menu after menu; other children of the item are not entries.
    EXPECT_EQ(titles(el("edit").menu_entries()), (Pairs{{0, "Undo"}, {2, "Redo"}, {0, "Copy"}}));
}

TEST_F(AxElement, WritesAndActionsReportTheRejectionCode) {
    EXPECT_TRUE(el("field").set("AXValue", Value::string("y")));
    EXPECT_EQ(mac.text("field"), "y");
    // The button was built without a value, so the write is rejected and the text names the
    // attribute together with the code.
    EXPECT_EQ(el("ok").set("AXValue", Value::string("y")).error(),
              "macOS Accessibility rejected AXValue (-25205)");
    EXPECT_TRUE(el("field").focus());
    EXPECT_EQ(mac.focused_element(502), "field");

    EXPECT_EQ(el("ok").perform("AXPress"), true);
    EXPECT_EQ(mac.press_count("ok"), 1);
    EXPECT_EQ(el("field").perform("AXPress"), false); // unsupported is not an error
    // Unlike an unsupported action, which is answered with false, a real failure has to come back
    // as an error.
    mac.inject_ax_error("ok", platform::ax::Error::failure, "AXPress");
    EXPECT_EQ(el("ok").perform("AXPress").error(), "macOS Accessibility rejected AXPress (-25200)");
    mac.inject_ax_error("field", platform::ax::Error::failure, "AXValue");
    EXPECT_EQ(el("field").set("AXValue", Value::string("z")).error(),
              "macOS Accessibility rejected AXValue (-25200)");
}

TEST_F(AxElement, SettableEditableAndWebAreas) {
    EXPECT_TRUE(el("field").settable());
    EXPECT_FALSE(el("ok").settable());
    EXPECT_TRUE(el("field").editable());
    // Roles are compared with their exact capitals, so "AXTextfield" is not editable while
    // "AXTextField" below is.
    for (const char* role : {"AXStaticText", "AXButton", "axtextfield", "AXTextfield"}) {
        sim::Scene s;
        s.app("A").window("W", {0, 0, 9, 9}).add(sim::element(role).named("e"));
        sim::Mac other(s);
        EXPECT_FALSE(Element(other.element("e")).editable()) << role;
    }
    for (const char* role : {"AXTextArea", "AXComboBox", "AXSearchField", "AXTextField"}) {
        sim::Scene s;
        s.app("A").window("W", {0, 0, 9, 9}).add(sim::element(role).named("e"));
        sim::Mac other(s);
        EXPECT_TRUE(Element(other.element("e")).editable()) << role;
    }

    // The search starts above the element: a web area finds the one around it.
    EXPECT_EQ(el("go").web_area(), el("inner"));
    EXPECT_EQ(el("inner").web_area(), el("outer"));
    EXPECT_FALSE(el("outer").inside_web_area());
    EXPECT_FALSE(el("ok").inside_web_area());
}

TEST(AxWebArea, GivesUpAfterTwentyAncestors) {
    // These depths stand on either side of the limit: the web area is found as the twentieth
    // ancestor and no longer as the twenty-first.
    for (int depth : {20, 21}) {
        sim::Scene s;
        s.app("A").window("W", {0, 0, 9, 9}).add(nested(depth));
        // No backend is installed here; the handle taken from this Mac is enough for the walk up
        // the tree.
        sim::Mac mac(s);
        EXPECT_EQ(Element(mac.element("leaf")).inside_web_area(), depth == 20) << depth;
    }
}

TEST(AxApp, ApplicationElementsAnswerWithinTheMessagingTimeout) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Scene s;
    s.app("Slow").pid = 700;
    sim::Mac mac(s);
    base::Scoped<platform::Backend> installed(mac);
    // Far longer than the messaging timeout, so both calls below give up before the application
    // answers.
    mac.set_response_delay(700, 10s);

    base::Instant start = clock.now();
    Element app = Element::app(700);
    EXPECT_EQ(app.string("AXTitle"), "");
    EXPECT_EQ(app.set("AXFrontmost", Value::boolean(true)).error(),
              "macOS Accessibility rejected AXFrontmost (-25204)");
    // The read and the write together cost 0.6 s of manual time, where waiting for both answers
    // would take 20 s.
    EXPECT_NEAR(base::seconds(clock.now() - start), 0.6, 1e-6);

    // The same element works again once the application answers, so a timeout does not spoil it.
    mac.set_response_delay(700, 0s);
    EXPECT_EQ(app.string("AXTitle"), "Slow");
}

} // namespace
