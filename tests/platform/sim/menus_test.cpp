#include "platform/ax.h"
#include "platform/backend.h"
#include "platform/events.h"
#include "sim/mac.h"

#include <functional>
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
// The widest item of the row's context menu.
const std::string share = "Share with everybody in the family";

// A pop-up button's menu of two rows of 22 that its app puts 26 points below the button.
sim::ElementSpec sort_button(const std::string& name, base::Rect frame) {
    sim::ElementSpec sort = sim::button("Sort", frame).named(name);
    sort.on_press = sim::OnPress::show_menu;
    sim::ElementSpec menu = sim::element("AXMenu").named(name + "_menu").at({0, 26, 160, 44});
    menu.hidden = true;
    sort.with_child(
        std::move(menu)
            .with_child(sim::menu_item("By Name").at({0, 0, 160, 22}))
            .with_child(sim::menu_item("By Date").named(name + "_by_date").at({0, 22, 160, 22})));
    return sort;
}

// Files has three windows: Documents at the main display's lower right, a row whose context
// menu (four rows of 22 points, the last a long one) a field and a pop-up button's menu
// follow; Board along the main display's bottom edge, with a pop-up button at its bottom; and
// Side on a second display; Board and Side each one element with a context menu of four rows.
// Its menu bar's Help lies at the main display's right end.
sim::Scene menus_desktop() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 1}, {2, {1440, 0, 800, 600}, 1}};
    sim::AppSpec& app = scene.app("Files", "com.example.Files");
    app.pid = 700;
    app.menu_bar = {sim::menu_bar_item("Help", {sim::menu_item("Search").named("search")})
                        .named("help")
                        .at({1400, 0, 40, 24})};
    auto four = [](const char* first) {
        return std::vector{sim::menu_item(first).named(first), sim::menu_item("Show Info"),
                           sim::menu_item("Rename"), sim::menu_item("Move to Trash")};
    };
    auto& documents = app.window("Documents", {900, 600, 520, 200});
    documents.number = 30;
    std::vector<sim::ElementSpec> items = four("Copy");
    items[1].named("info");
    items[2].named("rename");
    items[3] = sim::menu_item(share);
    documents.add(sim::static_text("Report.txt", {10, 36, 500, 22})
                      .named("file")
                      .with_context_menu(std::move(items)));
    documents.add(sim::text_field(tags, {10, 60, 500, 24}).named("tags"));
    documents.add(sort_button("sort", {10, 160, 100, 24}));
    auto& board = app.window("Board", {0, 500, 1440, 400});
    board.number = 31;
    board.add(sim::static_text("Board", {0, 30, 1440, 370}).with_context_menu(four("Paste")));
    board.add(sort_button("low", {20, 370, 100, 24}));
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
        bool at_right_edge; // the menu's right edge lies at menu.x
    } cases[] = {
        {"room enough", {1000, 646}, "Copy", {1000, 646}, false},
        {"past the right edge", {1300, 646}, "Copy", {1440, 646}, true},
        {"past the bottom edge", {100, 850}, "Paste", {100, 812}, false},
        {"past the corner", {1435, 895}, "Paste", {1440, 812}, true},
        {"the second display's corner", {2230, 590}, "Open", {2240, 512}, true},
        {"the second display's top", {1500, 40}, "Open", {1500, 40}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        sim::Mac mac{menus_desktop()};
        base::Scoped<platform::Backend> installed{mac};
        right_click(mac, c.at);
        Element first = mac.element(c.first);
        const Rect menu = frame_of(menu_of(first));
        const double left = c.at_right_edge ? c.menu.x - menu.width : c.menu.x;
        EXPECT_EQ(menu, (Rect{left, c.menu.y, menu.width, 88}));
        EXPECT_EQ(frame_of(first), (Rect{left, c.menu.y, menu.width, 22}));
    }
}

// An open menu lies over every element of its window and past its window's edge: it is hit
// there, a click chooses the item drawn under the pointer, and its rows are painted whole, over
// the field's text, its widest one included.
TEST(SimMenus, AContextMenuIsOverItsWindowAndChosenWhereItIsDrawn) {
    sim::Mac mac{menus_desktop()};
    base::Scoped<platform::Backend> installed{mac};
    ASSERT_TRUE(run_of(mac, tags).value().whole);
    right_click(mac, {1300, 646});
    const Rect menu = frame_of(menu_of(mac.element("Copy")));
    ASSERT_EQ(menu, (Rect{1440 - menu.width, 646, menu.width, 88}));
    EXPECT_EQ(frame_of(mac.element("info")), (Rect{menu.x, 668, menu.width, 22}));
    Element system = Element::system_wide();
    // Where the field lies under the menu, and where the menu reaches past the window.
    EXPECT_EQ(*system.element_at({1300, 678}), mac.element("info"));
    EXPECT_EQ(*system.element_at({1430, 700}), mac.element("rename"));
    for (const std::string& row :
         {std::string("Copy"), std::string("Show Info"), std::string("Rename"), share}) {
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

// The menus that open from a button or the menu bar are kept whole on the display too, below
// the menu bar.
TEST(SimMenus, MenusFromButtonsAndTheMenuBarOpenWholeOnTheDisplay) {
    struct Case {
        const char* where;
        const char* owner;
        const char* item;
        Rect menu; // with the menu's own width where 0, against the display's right edge
    } cases[] = {
        {"a pop-up button's menu past the bottom edge", "low", "low_by_date", {20, 856, 160, 44}},
        {"a menu bar menu past the right edge", "help", "search", {0, 24, 0, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        sim::Mac mac{menus_desktop()};
        base::Scoped<platform::Backend> installed{mac};
        ASSERT_EQ(mac.element(c.owner).perform_action("AXPress"), platform::ax::Error::success);
        const Rect shown = frame_of(menu_of(mac.element(c.item)));
        Rect want = c.menu;
        if (want.width == 0) want = {1440 - shown.width, want.y, shown.width, want.height};
        EXPECT_EQ(shown, want);
    }
}

// One menu is open at a time, and the front app's open menu has its keyboard: a menu closes when
// one of its items is chosen, when the person clicks elsewhere (which does nothing else), when
// another menu opens, and when Escape reaches its app.
TEST(SimMenus, AMenuClosesWhenChosenElsewhereOrEscaped) {
    struct Case {
        const char* what;
        std::function<void(sim::Mac&)> close;
    } cases[] = {
        {"an item chosen",
         [](sim::Mac& mac) {
             mac.user_click({950, 820});
         }},
        {"a right click on a row",
         [](sim::Mac& mac) {
             right_click(mac, {1000, 646});
             EXPECT_FALSE(run_of(mac, "Copy"));
         }},
        {"another menu opening",
         [](sim::Mac& mac) {
             ASSERT_EQ(mac.element("help").perform_action("AXPress"), platform::ax::Error::success);
             EXPECT_TRUE(run_of(mac, "Search"));
         }},
        {"Escape",
         [](sim::Mac& mac) {
             auto focus =
                 platform::ax::Element::application(700).copy_attribute("AXFocusedUIElement");
             ASSERT_TRUE(focus && focus->as_element());
             EXPECT_EQ(*focus->as_element(), mac.element("sort_menu"));
             platform::events::Events& events = mac.events();
             for (bool down : {true, false})
                 events.post_to_pid(700, *events.create_keyboard_event(
                                             nullptr, platform::events::key::escape, down));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Mac mac{menus_desktop()};
        base::Scoped<platform::Backend> installed{mac};
        mac.user_click({950, 772});
        ASSERT_TRUE(run_of(mac, "By Date"));
        c.close(mac);
        EXPECT_FALSE(run_of(mac, "By Date"));
    }
}

// A pop-up button's menu inside a window is a menu too: drawn and hit past its window's edge.
TEST(SimMenus, APopUpButtonsMenuShowsPastItsWindow) {
    sim::Mac mac{menus_desktop()};
    base::Scoped<platform::Backend> installed{mac};
    mac.user_click({950, 772});
    ASSERT_EQ(frame_of(mac.element("sort_by_date")), (Rect{910, 808, 160, 22}));
    auto run = run_of(mac, "By Date");
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->whole);
    EXPECT_EQ(run->window, 0u);
    EXPECT_EQ(*Element::system_wide().element_at({950, 820}), mac.element("sort_by_date"));
    mac.user_click({950, 820});
    EXPECT_EQ(mac.press_count("sort_by_date"), 1);
}

} // namespace
