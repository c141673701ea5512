/*
 * Builds simulated Macs from scenes made in code or parsed from JSON, then reads them back through
 * the window server, the accessibility elements and the permissions. A scene is complete before a
 * Mac is made from it, and names given in the scene find the elements afterwards through the Mac.
 * Tests that start from the system-wide element or from an application's pid first install their
 * Mac as the platform's backend for the length of the test. The parser's refusals are compared as
 * text, and the delayed tree is driven by a clock moved by hand.
 */
#include "platform/ax.h"
#include "platform/permissions.h"
#include "platform/window_server.h"
#include "sim/mac.h"
#include "small_desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using platform::Value;
using platform::ax::Element;
using platform::ax::Error;
namespace key = platform::window_key;
namespace wl = platform::window_list;

// One window list entry with its dictionary values unpacked into plain types, so that tests can
// compare fields directly.
struct Listed {
    std::int64_t number;
    std::int64_t pid;
    std::string owner;
    std::string title;
    base::Rect bounds;
};

// Asks for the window list and unpacks it in the order the server gave. A failed call is recorded
// as a test failure and yields an empty vector, because a helper that returns a value cannot use
// ASSERT_TRUE; callers therefore check the size before they index.
std::vector<Listed> listed(platform::WindowServer& server, std::uint32_t options) {
    auto list = server.window_list(options);
    EXPECT_TRUE(list);
    std::vector<Listed> out;
    for (const Value& e : list.value_or(std::vector<Value>{})) {
        Listed l;
        l.number = e.find(key::number)->as_int64().value();
        l.pid = e.find(key::owner_pid)->as_int64().value();
        // The owner's name and the title may be absent from an entry and then read as empty
        // strings; number, pid and bounds are taken to be there.
        l.owner = e.find(key::owner_name) ? *e.find(key::owner_name)->as_string() : "";
        l.title = e.find(key::name) ? *e.find(key::name)->as_string() : "";
        l.bounds = platform::rect_from_dictionary(*e.find(key::bounds)).value();
        out.push_back(l);
    }
    return out;
}

TEST(SimScene, BuilderSceneListsWindowsFrontToBackWithOwnersAndBounds) {
    sim::Mac mac(test::small_desktop());
    auto windows = listed(mac.window_server(), wl::on_screen_only | wl::exclude_desktop_elements);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].number, 100);
    EXPECT_EQ(windows[0].pid, 501);
    EXPECT_EQ(windows[0].owner, "Editor");
    EXPECT_EQ(windows[0].title, "Draft");
    EXPECT_EQ(windows[0].bounds, (base::Rect{100, 100, 400, 300}));
    EXPECT_EQ(windows[1].number, 77);
    EXPECT_EQ(windows[1].owner, "Form");
    EXPECT_EQ(windows[1].bounds, (base::Rect{300, 200, 500, 400}));
    // Every entry carries layer and alpha as numbers.
    auto list = *mac.window_server().window_list(wl::on_screen_only);
    // This list was asked for without the desktop exclusion, yet its first entry is still an
    // ordinary window, since the order runs from front to back.
    EXPECT_EQ(list[0].find(key::layer)->as_int64(), 0);
    EXPECT_EQ(list[0].find(key::alpha)->as_double(), 1.0);
}

TEST(SimScene, DemoSceneListsItsDesktop) {
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(mac) << mac.error();
    auto& server = (*mac)->window_server();
    auto windows = listed(server, wl::on_screen_only | wl::exclude_desktop_elements);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].number, 101);
    EXPECT_EQ(windows[0].owner, "TextEdit");
    EXPECT_EQ(windows[0].title, "Notes.txt");
    EXPECT_EQ(windows[0].bounds, (base::Rect{120, 80, 720, 520}));
    EXPECT_EQ(windows[1].number, 102);
    EXPECT_EQ(windows[1].owner, "Widgets");
    EXPECT_EQ(windows[1].pid, (*mac)->pid_of("Widgets"));
    // The app's pid comes from the scene's own numbering and must not be that of the process
    // running the test.
    EXPECT_NE(windows[1].pid, getpid());
    // The desktop window is listed without the exclusion; Safari is not running.
    auto all = listed(server, wl::on_screen_only);
    // The additional entry comes last, behind the two ordinary windows.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].owner, "Finder");
    // Bounds are in points and the scale is told apart from them: 1440 by 900 at scale 2 makes
    // 2880 by 1800 pixels.
    EXPECT_EQ(server.display_bounds(server.main_display()), (base::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(server.display_scale(server.main_display()), 2.0);
}

TEST(SimScene, DefaultBackendLoadsTheDemoScene) {
    // No backend is installed in this test, so this is the one the platform falls back on.
    auto& server = platform::backend().window_server();
    auto windows = listed(server, wl::on_screen_only | wl::exclude_desktop_elements);
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows[0].title, "Notes.txt");
}

TEST(SimScene, SceneVariableNamesTheDefaultScene) {
    // A value inherited from the shell would spoil the first comparison, so the variable is
    // cleared before it.
    unsetenv("PAVONIX_SCENE");
    EXPECT_EQ(sim::default_scene_path(), sim::demo_scene_path());
    // Only the path is compared, so the file need not exist. The variable is cleared again below
    // because the environment is shared by every test in the process.
    setenv("PAVONIX_SCENE", "/tmp/other.json", 1);
    EXPECT_EQ(sim::default_scene_path(), "/tmp/other.json");
    unsetenv("PAVONIX_SCENE");
}

TEST(SimScene, AttributesReadBackTyped) {
    sim::Scene scene = test::small_desktop();
    scene.apps[1].windows[0].add(sim::element("AXSlider")
                                     .named("slider")
                                     .at({0, 0, 10, 10})
                                     .with_value(Value::integer(3))
                                     .with_attribute("AXMinValue", Value::real(0.25)));
    sim::Mac mac(scene);
    // Element::application takes only a pid, so this Mac has to be the installed backend for the
    // handles made that way below. Declared after the Mac, the guard is destroyed before it.
    base::Scoped<platform::Backend> installed(mac);

    Element draft = mac.element("draft");
    EXPECT_EQ(draft.copy_attribute("AXRole")->as_string(), "AXTextArea");
    EXPECT_EQ(draft.copy_attribute("AXValue")->as_string(), "hello");
    // Positions are on the screen, not within the window: the window starts at 100, 100 and the
    // text area 30 points below its top.
    EXPECT_EQ(draft.copy_attribute("AXPosition")->as_point(), (base::Point{100, 130}));
    EXPECT_EQ(draft.copy_attribute("AXSize")->as_size(), (base::Size{400, 270}));
    // An empty range at 5 is a caret after the last letter of "hello".
    EXPECT_EQ(draft.copy_attribute("AXSelectedTextRange")->as_range(), (platform::TextRange{5, 0}));
    EXPECT_EQ(draft.copy_attribute("AXFocused")->as_bool(), true);
    EXPECT_EQ(draft.pid(), 501);

    Element slider = mac.element("slider");
    Value three = *slider.copy_attribute("AXValue");
    EXPECT_EQ(three.kind(), Value::Kind::integer);
    EXPECT_EQ(three.as_exact_double(), 3.0);
    Value quarter = *slider.copy_attribute("AXMinValue");
    EXPECT_EQ(quarter.kind(), Value::Kind::real);
    EXPECT_EQ(quarter.as_exact_double(), 0.25);
    // A double has 53 bits of precision, so 9007199254740993 falls between two doubles, and the
    // conversion answers nothing instead of rounding.
    EXPECT_FALSE(Value::integer((1LL << 53) + 1).as_exact_double());

    // Elements come back as elements, equal to handles made another way.
    Element window = *draft.copy_attribute("AXWindow")->as_element();
    EXPECT_EQ(window.copy_attribute("AXTitle")->as_string(), "Draft");
    EXPECT_EQ(*window.copy_attribute("AXParent")->as_element(), Element::application(501));
    EXPECT_EQ(*Element::application(501).copy_attribute("AXFocusedUIElement")->as_element(), draft);
    EXPECT_EQ(Element::application(501).copy_attribute("AXFrontmost")->as_bool(), true);
    EXPECT_FALSE(draft == mac.element("ok"));

    // Missing attributes answer their code.
    EXPECT_EQ(draft.copy_attribute("AXTitle").error(), Error::attribute_unsupported);
}

TEST(SimScene, ChildSlicesKeepPositionsOfNonElements) {
    sim::Scene scene = test::small_desktop();
    sim::ElementSpec group = sim::element("AXGroup").named("group");
    // A child that is a plain string where an element belongs. It has to keep its place in the
    // list, since callers ask for children by index.
    sim::ElementSpec junk;
    junk.not_element = Value::string("not an element");
    group.with_child(sim::static_text("a", {0, 0, 1, 1}))
        .with_child(junk)
        .with_child(sim::static_text("c", {0, 0, 1, 1}).named("c"));
    scene.apps[1].windows[0].add(group);
    sim::Mac mac(scene);

    Element g = mac.element("group");
    auto all = g.copy_attribute_values("AXChildren", 0, 10);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_TRUE((*all)[0].as_element());
    EXPECT_EQ((*all)[1].as_string(), "not an element");
    // Start 2, count 1 gives the third child. Were the string dropped, the list would have two
    // entries and this slice would be empty.
    auto one = g.copy_attribute_values("AXChildren", 2, 1);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(*(*one)[0].as_element(), mac.element("c"));
    // A start past the end is a success with no values, while slicing an attribute that is not an
    // array is an error.
    EXPECT_TRUE(g.copy_attribute_values("AXChildren", 5, 1)->empty());
    EXPECT_EQ(g.copy_attribute_values("AXRole", 0, 1).error(), Error::illegal_argument);
}

TEST(SimScene, ElementAtAPointFindsTheTopmostElement) {
    sim::Mac mac(test::small_desktop());
    base::Scoped<platform::Backend> installed(mac);
    Element system = Element::system_wide();
    // This point is right of and below the editor, which ends at 500, 400, so only the form lies
    // under it.
    EXPECT_EQ(*system.element_at({740, 565}), mac.element("ok"));
    // Where the editor covers the form, the editor answers; the form's own element answers
    // for its app.
    EXPECT_EQ(*system.element_at({330, 232}), mac.element("draft"));
    // Asking one app leaves the other apps' windows out of the search, so the same point gives a
    // different element than the system-wide question.
    EXPECT_EQ(*Element::application(502).element_at({330, 232}), mac.element("name"));
    // The point lies outside both windows, which is reported as an error and not as an empty
    // element.
    EXPECT_EQ(system.element_at({5, 880}).error(), Error::no_value);
}

TEST(SimScene, SceneFilesAreCheckedWithClearMessages) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Each text has one mistake, and where it sits inside an app the message begins with the path
    // to it, counting from 0.
    const Case cases[] = {
        {"[", "the scene is not valid JSON"},
        {R"({"apps": [{"windows": []}]})", "apps[0] needs a name"},
        {R"({"apps": [{"name": "A", "windows": [{"bounds": [1, 2, 3]}]}]})",
         "apps[0].windows[0].bounds must be [x, y, width, height]"},
        {R"({"apps": [{"name": "A", "windows": [{"bounds": [0, 0, 1, 1], "elements": [{"title": "x"}]}]}]})",
         "apps[0].windows[0].elements[0] needs a role or a kind"},
        {R"({"apps": [{"name": "A", "windows": [{"number": 5, "bounds": [0, 0, 1, 1]},
             {"number": 5, "bounds": [0, 0, 1, 1]}]}]})",
         "window number 5 is used twice"},
        {R"({"order": [9]})", "order names window 9, which no app has"},
        {R"({"apps": [{"name": "A", "colour": "red"}]})", "apps[0] has an unknown key colour"},
        {R"({"apps": [{"name": "A", "windows": [{"bounds": [0, 0, 1, 1], "elements": [
             {"role": "AXCell", "value": {"when": 1}}]}]}]})",
         "apps[0].windows[0].elements[0].value has an unknown value type when"},
        {R"({"permissions": {"accessibility": "no"}})",
         "permissions.accessibility must be true or false"},
        {R"({"permissions": {"microphone": false}})", "permissions has an unknown key microphone"},
    };
    for (const auto& c : cases) {
        auto scene = sim::parse_scene(c.json);
        ASSERT_FALSE(scene) << c.json;
        // Only the start is compared, so a message may go on with further detail.
        EXPECT_TRUE(scene.error().starts_with(c.message)) << scene.error();
    }
    auto missing = sim::load_scene("/nonexistent/scene.json");
    EXPECT_EQ(missing.error(), "Cannot read the scene file /nonexistent/scene.json");
}

TEST(SimScene, TypedValuesLoadFromSceneFiles) {
    auto scene = sim::parse_scene(R"({"apps": [{"name": "A", "windows": [{"bounds": [0, 0, 9, 9],
        "elements": [{"role": "AXCell", "name": "cell", "value": 2.5, "attributes": {
          "AXCount": 4, "AXSpot": {"point": [1, 2]}, "AXSpan": {"range": [3, 4]},
          "AXBroken": {"utf16": [55357]}, "AXBlob": {"other": "CFData"}}}]}]}]})");
    ASSERT_TRUE(scene) << scene.error();
    sim::Mac mac(*scene);
    Element cell = mac.element("cell");
    EXPECT_EQ(cell.copy_attribute("AXValue")->kind(), Value::Kind::real);
    EXPECT_EQ(cell.copy_attribute("AXCount")->kind(), Value::Kind::integer);
    EXPECT_EQ(cell.copy_attribute("AXSpot")->as_point(), (base::Point{1, 2}));
    EXPECT_EQ(cell.copy_attribute("AXSpan")->as_range(), (platform::TextRange{3, 4}));
    // 55357 is 0xD83D, the first half of a surrogate pair without its second. The single unit is
    // kept as it is, but as UTF-8 it cannot be written and becomes U+FFFD, the three bytes
    // expected below.
    EXPECT_EQ(cell.copy_attribute("AXBroken")->as_utf16()->size(), 1u);
    EXPECT_EQ(cell.copy_attribute("AXBroken")->as_string(), "\xEF\xBF\xBD");
    EXPECT_EQ(cell.copy_attribute("AXBlob")->kind(), Value::Kind::other);
}

// Permissions that a scene does not mention are granted, and refusing one leaves the other alone.
// Passing false asks about accessibility without prompting.
TEST(SimScene, AScenePermitsWhatItsUserHasGranted) {
    struct Case {
        const char* json;
        bool accessibility, screen_capture;
    };
    for (const Case& c :
         {Case{"{}", true, true}, Case{R"({"permissions": {"accessibility": false}})", false, true},
          Case{R"({"permissions": {"screen_capture": false}})", true, false}}) {
        auto scene = sim::parse_scene(c.json);
        ASSERT_TRUE(scene) << scene.error();
        sim::Mac mac(*scene);
        EXPECT_EQ(mac.permissions().accessibility_trusted(false), c.accessibility) << c.json;
        EXPECT_EQ(mac.permissions().screen_capture_access(), c.screen_capture) << c.json;
    }
}

TEST(SimScene, TreeBuiltOnRequestAppearsAfterItsDelay) {
    auto scene = sim::parse_scene(R"({"apps": [{"name": "Google Chrome", "pid": 700,
        "tree_on_request": 2, "windows": [{"number": 9, "bounds": [0, 0, 400, 300],
        "elements": [{"kind": "web_area", "name": "page", "frame": [0, 40, 400, 260]}]}]}]})");
    ASSERT_TRUE(scene) << scene.error();
    base::ManualClock clock;
    // The manual clock is installed before the Mac is made, so the delay runs on this clock and
    // the test needs no real waiting.
    base::Scoped<base::Clock> installed_clock(clock);
    sim::Mac mac(*scene);
    base::Scoped<platform::Backend> installed(mac);

    Element app = Element::application(700);
    Element window = *app.copy_attribute("AXWindows")->as_array()->front().as_element();
    // The children are read afresh on each call, through a window handle taken before the tree
    // exists and still good once it does.
    auto children = [&] { return window.copy_attribute("AXChildren")->as_array()->size(); };
    EXPECT_EQ(children(), 0u);
    // With no elements built yet, a hit inside the window answers with the window itself.
    EXPECT_EQ(*Element::system_wide().element_at({200, 200}), window);
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(children(), 0u); // nobody asked

    // The two seconds count from this request, not from the start: ten have already passed without
    // effect. The tree is still missing after 1999 milliseconds and there at exactly 2000.
    EXPECT_EQ(app.set_attribute("AXManualAccessibility", Value::boolean(true)), Error::success);
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(children(), 0u);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(children(), 1u);
    EXPECT_EQ(*Element::system_wide().element_at({200, 200}), mac.element("page"));

    // A delay out of range is refused.
    EXPECT_EQ(sim::parse_scene(R"({"apps": [{"name": "A", "tree_on_request": -1}]})").error(),
              "apps[0].tree_on_request must be 0 to 3600 seconds");
}

} // namespace
