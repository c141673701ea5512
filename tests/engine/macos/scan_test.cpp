/*
 * Drives Scan, element_at, has_content and interactive with a simulated Mac that shows one app
 * with one window. A scan test describes its elements as specs, hands them to OneWindow, which
 * installs the simulator as the platform backend, and starts Scan::begin on the window's
 * accessibility element. The walk helper then drains the scan into a list of nodes in visiting
 * order. After that the tests read cut(), visited and stack from the same scan to tell a finished
 * walk from one ended by a limit. The content and role tests at the end work on plain values and
 * need no simulator.
 */
#include "base/clock.h"
#include "engine/macos/ax.h"
#include "engine/macos/scan.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using engine::macos::Identity;
using engine::macos::Node;
using engine::macos::Path;
using engine::macos::Scan;
using platform::Value;

// One app with one window holding `elements`; gives the window's accessibility element.
struct OneWindow {
    explicit OneWindow(std::vector<sim::ElementSpec> elements, std::string title = "Main")
        : mac([&] {
              sim::Scene s;
              auto& app = s.app("Tester", "com.example.Tester");
              // window() looks the app up by this process ID, so the two numbers have to stay
              // equal.
              app.pid = 900;
              auto& w = app.window(std::move(title), {0, 0, 800, 600});
              w.number = 5;
              w.elements = std::move(elements);
              return s;
          }()),
          installed(mac) {}

    // Call this only while the fixture is alive, since the lookup goes through the installed
    // backend. Calling front() relies on the list not being empty, which holds because the
    // constructor puts one window in the scene.
    engine::macos::ax::Element window() {
        auto app = engine::macos::ax::Element::app(900);
        return app.elements("AXWindows", 0, 1).front().second;
    }

    // Has to stay above installed, which is built from it. Members are destroyed in reverse order,
    // so the scoped installation ends while the simulator still exists.
    sim::Mac mac;
    base::Scoped<platform::Backend> installed;
};

// Takes the scan by reference so that the caller can inspect its state afterwards. An empty result
// from next() ends the loop both when the tree is exhausted and when a limit was hit; only cut()
// tells these apart.
std::vector<Node> walk(Scan& scan) {
    std::vector<Node> out;
    while (auto node = scan.next())
        out.push_back(std::move(*node));
    return out;
}

TEST(Scan, WalksDepthFirstWithPathsIdentitiesValuesAndBounds) {
    sim::ElementSpec group = sim::element("AXGroup").at({10, 10, 300, 200});
    group.with_child(sim::button("Save", {5, 5, 60, 20}))
        .with_child(sim::text_field("hunter2", {5, 40, 100, 20}, true));
    // Child 1 is the secure field just added. Its text "hunter2" must not turn up in the node,
    // while this title must.
    group.children[1].title = "Password";
    sim::ElementSpec junk;
    junk.not_element = Value::string("not an element");
    sim::ElementSpec labelled = sim::static_text("Total", {0, 300, 50, 20});
    labelled.identifier = "total";
    labelled.description = "Sum";
    OneWindow desk({group, junk, labelled, sim::element("AXImage")});

    Scan scan = Scan::begin(desk.window());
    std::vector<Node> nodes = walk(scan);
    // The window, the group, its two children, the label and the image make six. The plain value
    // yields no node and is not counted in visited either.
    ASSERT_EQ(nodes.size(), 6u);
    EXPECT_FALSE(scan.cut());
    EXPECT_EQ(scan.visited, 6u);

    EXPECT_EQ(nodes[0].path, Path{});
    EXPECT_EQ(nodes[0].identity.role, "AXWindow");
    EXPECT_EQ(nodes[0].identity.title, "Main");
    EXPECT_EQ(nodes[0].value, ""); // the root's value is never read
    EXPECT_EQ(nodes[0].bounds, (base::Rect{0, 0, 800, 600}));

    EXPECT_EQ(nodes[1].path, Path{0});
    EXPECT_EQ(nodes[1].identity.role, "AXGroup");
    EXPECT_EQ(nodes[2].path, (Path{0, 0}));
    EXPECT_EQ(nodes[2].identity, (Identity{"AXButton", "Save", "", "", false}));
    // Specs give frames relative to the parent, nodes give them on screen: window 0 + group 10 +
    // button 5 = 15 on both axes.
    EXPECT_EQ(nodes[2].bounds, (base::Rect{15, 15, 60, 20}));
    EXPECT_EQ(nodes[3].path, (Path{0, 1}));
    EXPECT_EQ(nodes[3].identity, (Identity{"AXTextField", "Password", "", "", true}));
    EXPECT_EQ(nodes[3].value, ""); // a password is never read
    // The plain value at index 1 keeps its slot.
    EXPECT_EQ(nodes[4].path, Path{2});
    EXPECT_EQ(nodes[4].identity, (Identity{"AXStaticText", "", "Sum", "total", false}));
    EXPECT_EQ(nodes[4].value, "Total");
    EXPECT_EQ(nodes[5].path, Path{3});
    EXPECT_EQ(nodes[5].bounds, std::nullopt); // no frame
}

TEST(Scan, StopsAtSevenHundredNodesAndReadsNoMoreChildrenThanItCanYield) {
    std::vector<sim::ElementSpec> leaves;
    // With the root that makes 1001 elements, well past the limit of 700 nodes.
    for (int i = 0; i < 1000; ++i)
        leaves.push_back(sim::button("b" + std::to_string(i), {0, 0, 10, 10}));
    OneWindow desk(leaves);

    Scan scan = Scan::begin(desk.window());
    std::vector<Node> nodes = walk(scan);
    ASSERT_EQ(nodes.size(), 700u);
    EXPECT_EQ(nodes[0].path, Path{});
    EXPECT_EQ(nodes[1].identity.title, "b0");
    // The root takes the first of the 700 places, so place n holds button n - 1 and the last one
    // is b698.
    EXPECT_EQ(nodes[699].identity.title, "b698");
    // Only 699 children were ever read: nothing is left on the stack, yet the walk is cut.
    EXPECT_TRUE(scan.stack.empty());
    EXPECT_TRUE(scan.cut());
    EXPECT_FALSE(scan.next());
}

TEST(Scan, TheSevenHundredthNodePushesNothingAndTheWalkEndsWithEntriesLeft) {
    // 10 groups of 100 buttons: the limit falls inside the seventh group.
    std::vector<sim::ElementSpec> groups;
    // The root and six full groups take 1 + 6 * 101 = 607 places. The seventh group is node 608,
    // and 92 of its buttons fill the rest.
    for (int g = 0; g < 10; ++g) {
        sim::ElementSpec group = sim::element("AXGroup", "g" + std::to_string(g));
        for (int i = 0; i < 100; ++i)
            group.with_child(sim::button("b", {0, 0, 1, 1}));
        groups.push_back(group);
    }
    OneWindow desk(groups);
    Scan scan = Scan::begin(desk.window());
    std::vector<Node> nodes = walk(scan);
    EXPECT_EQ(nodes.size(), 700u);
    EXPECT_TRUE(scan.cut()); // the later groups are still on the stack
    EXPECT_FALSE(scan.next());
}

TEST(Scan, ReadsChildrenOnlyAboveDepthThirtyTwo) {
    // The chain is built from the inside out: each pass wraps it in a parent one level lower.
    // Level 1 ends up directly in the window, so an element's level equals the length of its path.
    sim::ElementSpec chain = sim::element("AXGroup", "level 40");
    for (int level = 39; level >= 1; --level) {
        sim::ElementSpec parent = sim::element("AXGroup", "level " + std::to_string(level));
        parent.with_child(std::move(chain));
        chain = std::move(parent);
    }
    OneWindow desk({chain});
    Scan scan = Scan::begin(desk.window());
    std::vector<Node> nodes = walk(scan);
    ASSERT_EQ(nodes.size(), 33u); // the root and 32 levels
    EXPECT_EQ(nodes.back().path.size(), 32u);
    EXPECT_EQ(nodes.back().identity.title, "level 32");
    // Levels 33 to 40 are missing from the result, yet the walk does not count as cut. The depth
    // limit leaves elements out without reporting it through cut().
    EXPECT_FALSE(scan.cut());
}

TEST(Scan, StopsAtItsDeadline) {
    base::ManualClock clock;
    // Installed before Scan::begin, because begin works out the deadline from the current clock.
    base::Scoped<base::Clock> installed_clock(clock);
    std::vector<sim::ElementSpec> leaves(5, sim::button("b", {0, 0, 1, 1}));
    OneWindow desk(leaves);
    Scan scan = Scan::begin(desk.window());
    EXPECT_EQ(scan.deadline, clock.now() + std::chrono::milliseconds(1500));
    ASSERT_TRUE(scan.next());
    ASSERT_TRUE(scan.next());
    // This puts the clock exactly on the deadline, and reaching it is enough to end the walk.
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(scan.next());
    EXPECT_TRUE(scan.cut());
    // Four of the five buttons are left. The refused call to next() does not raise the count.
    EXPECT_EQ(scan.visited, 2u);
}

TEST(Scan, ElementAtFollowsPathsAndRefusesBrokenOnes) {
    sim::ElementSpec group = sim::element("AXGroup");
    sim::ElementSpec junk;
    junk.not_element = Value::integer(3);
    group.with_child(sim::button("A", {0, 0, 1, 1}))
        .with_child(junk)
        .with_child(sim::button("C", {0, 0, 1, 1}).named("c"));
    sim::ElementSpec outer = sim::element("AXGroup");
    outer.with_child(group);
    OneWindow desk({outer});

    // Each number in the path picks a child slot: outer, then group, then slot 2. The plain value
    // fills slot 1, so C is not at 1.
    auto c = engine::macos::element_at(desk.window(), {0, 0, 2});
    ASSERT_TRUE(c);
    // Comparing the raw handles proves that it is the very same element, not just one that looks
    // like it.
    EXPECT_EQ(c->raw(), desk.mac.element("c"));
    // An empty path takes no step and gives the window itself.
    EXPECT_EQ(engine::macos::element_at(desk.window(), {})->string("AXRole"), "AXWindow");
    EXPECT_FALSE(engine::macos::element_at(desk.window(), {0, 0, 1})); // a plain value there
    EXPECT_FALSE(engine::macos::element_at(desk.window(), {0, 0, 3})); // out of range
    // The path reaches C and then asks for a child that C does not have.
    EXPECT_FALSE(engine::macos::element_at(desk.window(), {0, 0, 2, 0}));
}

TEST(Scan, ContentOfNodes) {
    // The default path is not empty, so a case counts as a non-root node unless it passes {}
    // itself.
    auto node = [](std::string role, std::string title, std::string value, Path path = {1}) {
        Node n;
        n.identity.role = std::move(role);
        n.identity.title = std::move(title);
        n.value = std::move(value);
        n.path = std::move(path);
        return n;
    };
    Node described = node("AXButton", "", "");
    described.identity.description = "Close";
    // The title alone would make content, as it does for the Save button; the secure flag
    // overrules it.
    Node secure = node("AXTextField", "Password", "");
    secure.identity.secure = true;
    struct Case {
        const char* what;
        Node node;
        bool content;
    } cases[] = {
        {"root", node("AXButton", "Save", "x", {}), false},
        {"password field", secure, false},
        {"blank value, title wins", node("AXButton", "Save", "  "), true},
        {"white-space title beats description",
         [&] {
             // A title of one space is not empty, so it is used ahead of "Close", and being blank
             // it gives no content. With a truly empty title, as in the next case, the description
             // counts.
             Node n = node("AXButton", " ", "");
             n.identity.description = "Close";
             return n;
         }(),
         false},
        {"description", described, true},
        {"nothing", node("AXButton", "", ""), false},
        {"group", node("AXGroup", "Toolbar", ""), false},
        {"scroll area", node("AXScrollArea", "List", ""), false},
        {"web area", node("AXWebArea", "Page", ""), false},
        {"image", node("AXImage", "Logo", ""), false},
        {"static text repeating the title", node("AXStaticText", "", "Main"), false},
        {"other static text", node("AXStaticText", "", "Mainly"), true},
        {"button named like the window", node("AXButton", "", "Main"), true},
    };
    // "Main" stands for the window title. Only a static text that equals it as a whole is dropped:
    // "Mainly" stays, and so does a button whose value is "Main".
    for (const auto& c : cases)
        EXPECT_EQ(c.node.has_content("Main"), c.content) << c.what;
}

TEST(Scan, InteractiveRoles) {
    for (const char* role : {"AXButton", "AXCheckBox", "AXComboBox", "AXLink", "AXMenuButton",
                             "AXMenuItem", "AXPopUpButton", "AXRadioButton", "AXSearchField",
                             "AXSlider", "AXSwitch", "AXTab", "AXTextArea", "AXTextField"})
        EXPECT_TRUE(Identity::interactive(role)) << role;
    // The role must match in case as well, and an empty role is not interactive.
    for (const char* role : {"axbutton", "AXBUTTON", "AXStaticText", "AXRow", ""})
        EXPECT_FALSE(Identity::interactive(role)) << role;
}

} // namespace
