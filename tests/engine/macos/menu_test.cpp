/*
 * Checks the menu walk, which follows a list of titles from the menu bar downwards, presses the
 * item at each level and reports the chosen path or the reason it gave up. The fixture rebuilds a
 * simulated Mac with start, and walk then passes walk_menu the menu bar, a permit and the list
 * that collects opened menus. Waiting runs on a manual clock, so delays and time limits can be
 * measured exactly. A timeline on the same clock changes the focus or withdraws the permit in the
 * middle of a walk.
 */
#include "base/clock.h"
#include "engine/macos/emergency.h"
#include "engine/macos/workflow.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace workflow = engine::macos::workflow;
using Levels = std::vector<std::string>;

constexpr platform::Pid EDITOR = 501, OTHER = 502;
const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";

// The name is the handle by which tests look up an item, count its presses or inject errors. It is
// separate from the title, since two items here are titled "Zoom In".
sim::ElementSpec named(sim::ElementSpec e, std::string name) {
    e.name = std::move(name);
    return e;
}

// The titles are chosen to collide: "File" is also the start of "File Sharing", and "zoom" begins
// two items under View but one under Window.
sim::Scene scene() {
    sim::Scene s;
    auto& editor = s.app("Editor", "com.example.Editor");
    editor.pid = EDITOR;
    editor.window("Draft", {100, 100, 400, 300});
    sim::ElementSpec export_item =
        named(sim::menu_item("Export", {named(sim::menu_item("PDF\u2026"), "pdf"),
                                        sim::menu_item("HTML\u2026")}),
              "export");
    export_item.press_delay = 300ms; // a busy app opens this submenu late
    sim::ElementSpec revert = named(sim::menu_item("Revert"), "revert");
    // Leaves the item with no enabled state at all, which is different from being disabled.
    revert.enabled.reset();
    sim::ElementSpec mute = named(sim::menu_item("Mute"), "mute");
    // The item stays enabled but offers no action to press it with.
    mute.actions.clear();
    editor.menu_bar = {
        named(sim::menu_bar_item(
                  "File", {sim::menu_item("New"), named(sim::menu_item("Save As\u2026"), "save-as"),
                           export_item, named(sim::menu_item("Print\u2026").disabled(), "print"),
                           revert, named(sim::menu_item("Close"), "close")}),
              "file"),
        sim::menu_bar_item("File Sharing", {sim::menu_item("Start")}),
        sim::menu_bar_item("Edit", {named(sim::menu_item("Undo"), "undo")}),
        sim::menu_bar_item("View", {named(sim::menu_item("Zoom In"), "zoom-in"),
                                    sim::menu_item("Zoom Out"), mute}),
        sim::menu_bar_item("Window", {named(sim::menu_item("Zoom In"), "window-zoom"),
                                      sim::menu_item("Minimize")}),
    };
    // A second app gives the focus somewhere to go.
    s.app("Other").pid = OTHER;
    s.frontmost = "Editor";
    s.pointer = {700, 700};
    return s;
}

class Menu : public testing::Test {
  protected:
    void start() {
        // The old backend scope must end before the next line destroys the Mac it refers to.
        installed.reset();
        mac = std::make_unique<sim::Mac>(scene());
        installed = std::make_unique<base::Scoped<platform::Backend>>(*mac);
        // Elements collected from the previous Mac must not count towards the next walk.
        opened.clear();
    }
    base::Result<std::string> walk(const Levels& levels, base::Duration wait = 1s) {
        auto bar = engine::macos::ax::Element::app(EDITOR).element("AXMenuBar");
        EXPECT_TRUE(bar);
        return workflow::walk_menu(levels, opened, *bar, permit, EDITOR, wait);
    }
    // Folds success and failure into one string, so the tests can compare either with an expected
    // text.
    std::string outcome(const base::Result<std::string>& r) { return r ? *r : r.error(); }

    // Members are destroyed in reverse order, so each scope has to be declared after the clock or
    // Mac it refers to.
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    std::unique_ptr<sim::Mac> mac;
    std::unique_ptr<base::Scoped<platform::Backend>> installed;
    // The permit below is made for generation 2; moving this to another number is how a test stops
    // the walk.
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};
    // Filled by the walk with the items it opened on the way, and kept after a failure too.
    std::vector<engine::macos::ax::Element> opened;
};

TEST(MenuName, Normalisation) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"Save &As\u2026", "save as"},
        {"save as...", "save as"},
        {"Zoom", "zoom"},
        {"...", ""},
        {"  &Edit  ", "edit"},
        {"Export\u2026.", "export"},
        {"Export \u2026 .", "export \u2026"},
        {"\u00C9DITION", "\u00E9dition"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(workflow::menu_name(c.text), c.name) << c.text;
}

// An exact title wins over a longer one, and the start of a title is enough when a single item
// fits. The result shows the menu's own titles, not the text asked for.
TEST_F(Menu, ChoosesItemsByTheirNormalisedTitles) {
    struct Case {
        Levels levels;
        const char* result;
        const char* pressed;
    } cases[] = {
        {{"File", "Save As"}, "Selected menu File > Save As\u2026", "save-as"},
        {{"file", "save as..."}, "Selected menu File > Save As\u2026", "save-as"},
        {{"&Edit", "Undo"}, "Selected menu Edit > Undo", "undo"},
        {{"View", "zoom i"}, "Selected menu View > Zoom In", "zoom-in"},
        {{"Window", "zoom"}, "Selected menu Window > Zoom In", "window-zoom"},
        {{"File", "Revert"}, "Selected menu File > Revert", "revert"}, // no AXEnabled: enabled
        {{"File"}, "Selected menu File", "file"}, // exact even with "File Sharing" beside it
    };
    for (const Case& c : cases) {
        // A fresh Mac for each case sets the press counts back to zero.
        start();
        EXPECT_EQ(outcome(walk(c.levels)), c.result);
        EXPECT_EQ(mac->press_count(c.pressed), 1) << c.result;
        // The last level is chosen, not opened, so "File" alone leaves the list empty and "File",
        // "Save As" leaves one entry.
        EXPECT_EQ(opened.size(), c.levels.size() - 1) << c.result;
    }
}

TEST_F(Menu, ASubmenuThatOpensLateIsWaitedFor) {
    start();
    base::Instant begin = clock.now();
    EXPECT_EQ(outcome(walk({"File", "Export", "PDF"}, 2s)),
              "Selected menu File > Export > PDF\u2026");
    // The submenu needs 300ms to appear; the upper bound shows that the walk goes on soon after,
    // without using up its two seconds.
    EXPECT_GE(clock.now() - begin, 300ms);
    EXPECT_LT(clock.now() - begin, 400ms);
    EXPECT_EQ(mac->press_count("pdf"), 1);
    ASSERT_EQ(opened.size(), 2u);
    // The list runs from the outermost menu inwards: File first, then Export.
    EXPECT_EQ(opened[1], engine::macos::ax::Element(mac->element("export")));

    // With less time than the app needs, the level is not found.
    start();
    EXPECT_EQ(outcome(walk({"File", "Export", "PDF"}, 200ms)), "Menu item \"PDF\" was not found");
    // File and Export had been pressed before the 200ms ran out, so both are on the list despite
    // the failure.
    EXPECT_EQ(opened.size(), 2u); // left for the caller to close
}

// Each refusal comes before the press, so the item in question must show a count of zero. Quotes
// in a requested title are escaped in the message.
TEST_F(Menu, RefusalsNameTheLevelOrTheItem) {
    struct Case {
        Levels levels;
        const char* error;
        const char* not_pressed;
    } cases[] = {
        {{"View", "zoom"}, "Menu level \"zoom\" is ambiguous. Use its full title", "zoom-in"},
        {{"File", "Print"}, "Menu item \"Print\u2026\" is disabled", "print"},
        {{"File", "Close", "Now"}, "Menu item \"Close\" has no submenu", "close"},
        {{"View", "Mute"}, "Menu item \"Mute\" does not support AXPress", "mute"},
        {{"File", "Nope \"x\""}, "Menu item \"Nope \\\"x\\\"\" was not found", "close"},
    };
    for (const Case& c : cases) {
        start();
        EXPECT_EQ(outcome(walk(c.levels)), c.error);
        EXPECT_EQ(mac->press_count(c.not_pressed), 0) << c.error;
    }

    start();
    // Set after start, because start replaces the Mac. The item is found and enabled, so the
    // failure comes from the press itself.
    mac->inject_ax_error("zoom-in", platform::ax::Error::cannot_complete, "AXPress");
    EXPECT_EQ(outcome(walk({"View", "Zoom In"})), "macOS Accessibility rejected AXPress (-25204)");
}

TEST_F(Menu, ALevelNotFoundWaitsTheWholeWait) {
    start();
    base::Instant begin = clock.now();
    EXPECT_EQ(outcome(walk({"Help"}, 1s)), "Menu item \"Help\" was not found");
    // The manual clock makes this exact: a missing title is looked for until the full second has
    // passed.
    EXPECT_EQ(clock.now() - begin, 1s);
    EXPECT_EQ(outcome(walk({"Help"}, 0s)), "Menu item \"Help\" was not found");
    // A wait of zero still gives the same answer but adds no time, so the total remains one
    // second.
    EXPECT_EQ(clock.now() - begin, 1s);
}

TEST_F(Menu, LosingFocusOrAStopEndsTheWalk) {
    start();
    sim::Timeline timeline(clock);
    // At 100ms the walk is still waiting for the Export submenu, which needs 300ms, so the change
    // of focus falls in the middle of a level.
    timeline.after(100ms, [&] { mac->user_activate(OTHER); });
    EXPECT_EQ(outcome(walk({"File", "Export", "PDF"}, 2s)),
              "The selected app lost focus while navigating the menu");
    EXPECT_EQ(mac->press_count("pdf"), 0);

    start();
    // The clock runs on across start, so the second walk needs its own starting point.
    base::Instant begin = clock.now();
    timeline.after(100ms, [&] { generation = 3; });
    EXPECT_EQ(outcome(walk({"File", "Export", "PDF"}, 2s)), STOPPED);
    // The stop comes at 100ms, which leaves the walk at most 8ms to notice it.
    EXPECT_LE(clock.now() - begin, 108ms);
    EXPECT_EQ(mac->press_count("pdf"), 0);
    // The generation is still 3, so even a single level that needs no waiting is refused.
    EXPECT_EQ(outcome(walk({"File"})), STOPPED); // checked before anything is read
}

// The scene puts Editor in front; Other is running too, but that alone does not pass the check.
TEST_F(Menu, FocusTest) {
    start();
    EXPECT_TRUE(workflow::check_menu_focus(EDITOR));
    EXPECT_EQ(workflow::check_menu_focus(OTHER).error(),
              "The selected app lost focus while navigating the menu");
}

} // namespace
