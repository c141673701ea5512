#include "platform/ax.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using base::Point;
using base::Rect;
using platform::ax::Element;

// The field's text, which the menu covers when open.
const std::string tags = "Tags: report, quarterly, finance, draft, shared, archived";

// Files has three windows: Documents at the main display's lower right, a row whose context
// menu (four rows of 22 points, 220 wide) a field and a pop-up button's menu follow; Board
// along the main display's bottom edge and Side on a second display, each one element with a
// context menu of as many rows.
sim::Scene menus_desktop() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 1}, {2, {1440, 0, 800, 600}, 1}};
    sim::AppSpec& app = scene.app("Files", "com.example.Files");
    app.pid = 700;
    auto four = [](const char* first) {
        return std::vector{sim::menu_item(first).named(first), sim::menu_item("Show Info"),
                           sim::menu_item("Rename"), sim::menu_item("Move to Trash")};
    };
    auto& documents = app.window("Documents", {900, 600, 520, 200});
    documents.number = 30;
    std::vector<sim::ElementSpec> items = four("Copy");
    items[1].named("info");
    items[2].named("rename");
    documents.add(sim::static_text("Report.txt", {10, 36, 500, 22})
                      .named("file")
                      .with_context_menu(std::move(items)));
    documents.add(sim::text_field(tags, {10, 60, 500, 24}).named("tags"));
    sim::ElementSpec sort = sim::button("Sort", {10, 160, 100, 24}).named("sort");
    sort.on_press = sim::OnPress::show_menu;
    sim::ElementSpec sort_menu = sim::element("AXMenu").named("sort_menu").at({0, 26, 160, 44});
    sort_menu.hidden = true;
    sort.with_child(
        std::move(sort_menu)
            .with_child(sim::menu_item("By Name").at({0, 0, 160, 22}))
            .with_child(sim::menu_item("By Date").named("by_date").at({0, 22, 160, 22})));
    documents.add(std::move(sort));
    auto& board = app.window("Board", {0, 500, 1440, 400});
    board.number = 31;
    board.add(sim::static_text("Board", {0, 30, 1440, 370}).with_context_menu(four("Paste")));
    auto& side = app.window("Side", {1440, 0, 800, 600});
    side.number = 32;
    side.add(sim::static_text("Side", {0, 30, 800, 570}).with_context_menu(four("Open")));
    scene.order = {30, 31, 32};
    return scene;
}

void right_click(sim::Mac& mac, Point p) {
    mac.user_move_pointer(p);
    mac.user_press_button(1);
    mac.user_release_button(1);
}

// Where the accessibility side says the element lies.
Rect frame_of(const Element& e) {
    auto at = e.copy_attribute("AXPosition");
    auto size = e.copy_attribute("AXSize");
    if (!at || !size || !at->as_point() || !size->as_size()) return {};
    return {at->as_point()->x, at->as_point()->y, size->as_size()->width, size->as_size()->height};
}

// The menu the element lies in.
Element menu_of(const Element& item) {
    auto parent = item.copy_attribute("AXParent");
    EXPECT_TRUE(parent && parent->as_element());
    return parent && parent->as_element() ? *parent->as_element() : item;
}

std::optional<sim::TextRun> run_of(const sim::Mac& mac, std::string_view text) {
    for (const sim::TextRun& run : mac.painted_text())
        if (run.text == text) return run;
    return std::nullopt;
}

// A context menu opens with its top-left at the pointer, moved in as far as it must be to lie
// whole on the display under the pointer, below the menu bar on the main one; the accessibility
// side tells where it is drawn.
TEST(SimMenus, AContextMenuOpensAtThePointerWholeOnItsDisplay) {
    struct Case {
        const char* where;
        Point at;
        const char* first;
        Point menu;
    } cases[] = {
        {"room enough", {1000, 646}, "Copy", {1000, 646}},
        {"past the right edge", {1300, 646}, "Copy", {1220, 646}},
        {"past the bottom edge", {100, 850}, "Paste", {100, 812}},
        {"past the corner", {1435, 895}, "Paste", {1220, 812}},
        {"the second display's corner", {2230, 590}, "Open", {2020, 512}},
        {"the second display's top", {1500, 40}, "Open", {1500, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        sim::Mac mac{menus_desktop()};
        base::Scoped<platform::Backend> installed{mac};
        right_click(mac, c.at);
        Element first = mac.element(c.first);
        EXPECT_EQ(frame_of(menu_of(first)), (Rect{c.menu.x, c.menu.y, 220, 88}));
        EXPECT_EQ(frame_of(first), (Rect{c.menu.x, c.menu.y, 220, 22}));
    }
}

// An open menu lies over every element of its window and past its window's edge: it is hit
// there, a click chooses the item drawn under the pointer, and its rows are painted whole, over
// the field's text.
TEST(SimMenus, AContextMenuIsOverItsWindowAndChosenWhereItIsDrawn) {
    sim::Mac mac{menus_desktop()};
    base::Scoped<platform::Backend> installed{mac};
    ASSERT_TRUE(run_of(mac, tags).value().whole);
    right_click(mac, {1300, 646});
    const Rect menu = frame_of(menu_of(mac.element("Copy")));
    ASSERT_EQ(menu, (Rect{1220, 646, 220, 88}));
    EXPECT_EQ(frame_of(mac.element("info")), (Rect{1220, 668, 220, 22}));
    Element system = Element::system_wide();
    // Where the field lies under the menu, and where the menu reaches past the window.
    EXPECT_EQ(*system.element_at({1300, 678}), mac.element("info"));
    EXPECT_EQ(*system.element_at({1430, 700}), mac.element("rename"));
    for (const char* row : {"Copy", "Show Info", "Rename", "Move to Trash"}) {
        SCOPED_TRACE(row);
        auto run = run_of(mac, row);
        ASSERT_TRUE(run);
        EXPECT_TRUE(run->whole);
        EXPECT_EQ(run->window, 0u);
        EXPECT_EQ(base::intersection(run->rect, menu), run->rect);
    }
    EXPECT_FALSE(run_of(mac, tags).value().whole);

    mac.user_click({1300, 678});
    EXPECT_EQ(mac.press_count("info"), 1);
    EXPECT_NE(mac.focused_element(700), "tags");
    EXPECT_FALSE(run_of(mac, "Show Info"));
    EXPECT_TRUE(run_of(mac, tags).value().whole);
}

// A pop-up button's menu inside a window is a menu too: drawn and hit past its window's edge.
TEST(SimMenus, APopUpButtonsMenuShowsPastItsWindow) {
    sim::Mac mac{menus_desktop()};
    base::Scoped<platform::Backend> installed{mac};
    mac.user_click({950, 772});
    ASSERT_EQ(frame_of(mac.element("by_date")), (Rect{910, 808, 160, 22}));
    auto run = run_of(mac, "By Date");
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->whole);
    EXPECT_EQ(run->window, 0u);
    EXPECT_EQ(*Element::system_wide().element_at({950, 820}), mac.element("by_date"));
    mac.user_click({950, 820});
    EXPECT_EQ(mac.press_count("by_date"), 1);
}

} // namespace
