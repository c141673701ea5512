// A titled window's title bar and resize corner as a person uses them through the simulated
// Mac: drawn above the content, its buttons act where the window's style lets them.
#include "platform/appkit.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/render.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <future>
#include <gtest/gtest.h>
#include <vector>

namespace {

namespace appkit = platform::appkit;
using appkit::style::closable;
using appkit::style::miniaturizable;
using appkit::style::resizable;
using appkit::style::titled;

struct Delegate : appkit::WindowDelegate {
    bool allow_close = true;
    int asked = 0;
    std::vector<base::Size> sizes;
    bool window_should_close(appkit::Window&) override {
        ++asked;
        return allow_close;
    }
    void window_did_resize(appkit::Window& window) override {
        base::Rect content = window.content_rect();
        sizes.push_back({content.width, content.height});
    }
};

sim::Scene one_display() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 1}};
    return scene;
}

// The invariant: the close button asks the delegate and hides the window unless told no, and
// does nothing while a sheet is up or the window is not closable; the miniaturize button takes
// a miniaturizable window off the screen until it is deminiaturized; the title bar's other
// points take the click and do nothing. The buttons are drawn in colour only where they act.
TEST(TitleBar, ButtonsActWhereTheWindowsStyleLetsThem) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    // The window's title bar spans global y 472 to 500 from x 100: close at (120, 486),
    // miniaturize at (140, 486).
    struct Case {
        const char* what;
        std::uint64_t style;
        bool allow_close, sheet;
        base::Point at;
        bool visible, miniaturized;
        int asked;
    };
    for (const Case& c : std::vector<Case>{
             {"close", titled | closable, true, false, {120, 486}, false, false, 1},
             {"close refused", titled | closable, false, false, {120, 486}, true, false, 1},
             {"close with a sheet", titled | closable, true, true, {120, 486}, true, false, 0},
             {"not closable", titled, true, false, {120, 486}, true, false, 0},
             {"miniaturize", titled | miniaturizable, true, false, {140, 486}, false, true, 0},
             {"not miniaturizable", titled, true, false, {140, 486}, true, false, 0},
             {"the title",
              titled | closable | miniaturizable,
              true,
              false,
              {300, 486},
              true,
              false,
              0},
         }) {
        Delegate delegate;
        delegate.allow_close = c.allow_close;
        appkit::Window window({100, 100, 400, 300}, c.style, false);
        window.title = "Pavonix";
        window.delegate = &delegate;
        window.make_key_and_order_front();
        platform::backend().appkit().activate_ignoring_other_apps();
        if (c.sheet) {
            ASSERT_TRUE(appkit::Alert::begin_sheet(window, appkit::Alert{}));
        }
        // Drawn, key: the close button red only where it closes.
        platform::Image pixels = appkit::render(window);
        auto red = pixels.row(14)[20 * 4 + 2];
        bool closes = (c.style & closable) && !c.sheet;
        EXPECT_EQ(red, closes ? 255 : 205) << c.what;

        mac.user_click(c.at);
        loop.run_once();
        EXPECT_EQ(window.visible(), c.visible) << c.what;
        EXPECT_EQ(window.is_miniaturized(), c.miniaturized) << c.what;
        EXPECT_EQ(delegate.asked, c.asked) << c.what;
        // What the window server shows.
        auto on_screen = [&] { return mac.window_order() == std::vector{window.number()}; };
        EXPECT_EQ(on_screen(), c.visible) << c.what;
        if (c.miniaturized) {
            window.deminiaturize();
            EXPECT_TRUE(window.visible());
            EXPECT_TRUE(on_screen());
        }
    }
}

// The invariant: a drag from a resizable window's lower-right corner resizes its content by
// the pointer's movement, never below the minimum, keeps its top-left corner in place and
// tells the delegate; a drag that starts elsewhere, or on a window that does not resize, does
// not resize it, and the corner's mouse-up is no click.
TEST(TitleBar, ACornerDragResizesTheContentDownToItsMinimum) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    auto drag = [&](base::Point from, base::Point to) {
        mac.user_move_pointer(from);
        mac.user_press_button(0);
        mac.user_move_pointer({(from.x + to.x) / 2, (from.y + to.y) / 2});
        mac.user_move_pointer(to);
        mac.user_release_button(0);
        loop.run_once();
    };
    // 400 × 300 of content from the global point (100, 500); its lower-right corner at
    // (500, 800).
    struct Case {
        const char* what;
        std::uint64_t style;
        base::Point from, to;
        base::Size content;
    };
    for (const Case& c : std::vector<Case>{
             {"larger", titled | resizable, {495, 795}, {595, 845}, {500, 350}},
             {"smaller", titled | resizable, {495, 795}, {455, 775}, {360, 280}},
             {"down to the minimum", titled | resizable, {495, 795}, {0, 0}, {300, 200}},
             {"from the middle", titled | resizable, {300, 650}, {600, 850}, {400, 300}},
             {"not resizable", titled, {495, 795}, {595, 845}, {400, 300}},
         }) {
        Delegate delegate;
        appkit::Window window({100, 100, 400, 300}, c.style, false);
        window.content_min_size = {300, 200};
        window.delegate = &delegate;
        window.order_front_regardless();
        drag(c.from, c.to);
        base::Rect content = window.content_rect();
        EXPECT_EQ((base::Size{content.width, content.height}), c.content) << c.what;
        EXPECT_EQ(content.x, 100) << c.what;
        EXPECT_EQ(content.y + content.height, 400) << c.what;
        bool resized = c.content != base::Size{400, 300};
        EXPECT_EQ(delegate.sizes.empty(), !resized) << c.what;
        if (resized) {
            EXPECT_EQ(delegate.sizes.back(), c.content) << c.what;
        }
    }
}

// The red of the screen at a global point, as captures show it.
int red_at(sim::Mac& mac, base::Point p) {
    std::promise<std::optional<platform::Image>> done;
    mac.screen_capture().capture_rect({p.x, p.y, 1, 1},
                                      [&](auto image) { done.set_value(std::move(image)); });
    return done.get_future().get().value().row(0)[2];
}

// The invariant: a titled window's buttons and title are in colour only while it is key; when
// another app comes to the front they grey, on the screen too, and a click on the window (not on
// a title bar button) brings the program back to the front with the window key.
TEST(TitleBar, ItGreysWhileAnotherAppIsInFront) {
    sim::Scene scene = one_display();
    scene.app("Notes").window("Notes", {900, 100, 300, 200});
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    appkit::Window window({100, 100, 400, 300}, titled | closable, false);
    window.title = "Pavonix";
    window.make_key_and_order_front();
    platform::backend().appkit().activate_ignoring_other_apps();
    loop.run_once();
    // The close button's centre, 20 points in from the window's top-left at (100, 472).
    const base::Point close{120, 486};
    auto drawn_red = [&] { return appkit::render(window).row(14)[20 * 4 + 2]; };
    EXPECT_EQ(drawn_red(), 255);
    EXPECT_EQ(red_at(mac, close), 255);

    mac.user_click({1000, 200});
    loop.run_once();
    EXPECT_FALSE(window.is_key_window());
    EXPECT_EQ(drawn_red(), 205);
    EXPECT_EQ(red_at(mac, close), 205);

    // A title bar button acts on a window in the background and leaves the app in front.
    const platform::Pid notes = mac.frontmost_pid();
    mac.user_click({close.x + 40, close.y});
    loop.run_once();
    EXPECT_FALSE(window.is_key_window());
    EXPECT_EQ(mac.frontmost_pid(), notes);

    mac.user_click({300, 650});
    loop.run_once();
    EXPECT_TRUE(window.is_key_window());
    EXPECT_EQ(red_at(mac, close), 255);
}

// The invariant: a left drag from the title bar, away from its buttons, moves the window with
// the pointer, but never so far up that its title bar leaves the space under the menu bar; a
// drag from a button or from the content does not move it.
TEST(TitleBar, ADragOfTheTitleBarMovesTheWindowUnderTheMenuBar) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    // The frame from the global point (100, 472), 400 × 328 with its title bar; the menu bar
    // takes the top 24 points of the screen.
    struct Case {
        const char* what;
        base::Point from, to;
        base::Point top_left; // global, y down
    };
    for (const Case& c : std::vector<Case>{
             {"right and down", {300, 486}, {400, 536}, {200, 522}},
             {"up past the menu bar", {300, 486}, {250, 0}, {50, 24}},
             {"from the close button", {120, 486}, {400, 600}, {100, 472}},
             {"from the content", {300, 650}, {400, 700}, {100, 472}},
         }) {
        appkit::Window window({100, 100, 400, 300}, titled | closable, false);
        window.make_key_and_order_front();
        mac.user_move_pointer(c.from);
        mac.user_press_button(0);
        mac.user_move_pointer({(c.from.x + c.to.x) / 2, (c.from.y + c.to.y) / 2});
        mac.user_move_pointer(c.to);
        mac.user_release_button(0);
        loop.run_once();
        EXPECT_EQ(window.frame.x, c.top_left.x) << c.what;
        EXPECT_EQ(900 - (window.frame.y + window.frame.height), c.top_left.y) << c.what;
        EXPECT_EQ(window.frame.width, 400) << c.what;
        EXPECT_EQ(window.frame.height, 328) << c.what;
        EXPECT_TRUE(window.visible()) << c.what;
    }
}

// The invariant: the zoom button makes a resizable window fill the visible part of its screen
// and, pressed again, gives it back the frame it had, the delegate told of both sizes; moved
// after a zoom, the window zooms to the screen again. A window that does not resize ignores it.
TEST(TitleBar, TheZoomButtonFillsTheVisibleScreenAndGoesBack) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    auto click = [&](base::Point p) {
        mac.user_click(p);
        loop.run_once();
    };
    const base::Rect before{100, 100, 400, 328};
    const base::Rect screen{0, 0, 1440, 876};
    // The zoom button 60 points in from the window's top-left, on the screen y down.
    auto zoom_button = [](const base::Rect& f) {
        return base::Point{f.x + 60, 900 - (f.y + f.height) + 14};
    };

    Delegate delegate;
    appkit::Window window({100, 100, 400, 300}, titled | resizable, false);
    window.delegate = &delegate;
    window.make_key_and_order_front();
    click(zoom_button(window.frame));
    EXPECT_EQ(window.frame, screen);
    EXPECT_TRUE(window.is_zoomed());
    click(zoom_button(window.frame));
    EXPECT_EQ(window.frame, before);
    EXPECT_EQ(delegate.sizes, (std::vector<base::Size>{{1440, 848}, {400, 300}}));

    click(zoom_button(window.frame));
    window.set_frame({50, 50, 1440, 826});
    click(zoom_button(window.frame));
    EXPECT_EQ(window.frame, screen);

    appkit::Window fixed({100, 100, 400, 300}, titled, false);
    fixed.make_key_and_order_front();
    click(zoom_button(fixed.frame));
    EXPECT_EQ(fixed.frame, before);
}

} // namespace
