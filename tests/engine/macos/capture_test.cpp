/*
 * Checks captures of the screen or of one window, and the pictures that the simulated desktop
 * paints for them. Captures go through with_pixels, which checks permission and target, obtains an
 * image by ScreenCaptureKit or Quartz, and passes it with the rectangle it covers to a function
 * whose result is returned. The simulated Mac lets a test remove an interface, make a step fail or
 * hang, and count the calls made, while a manual clock measures the six-second deadline. Further
 * down, pixels are compared: shrunk pictures with Cairo's, partly repainted frames with whole
 * ones, then menus, broken words and icons.
 */
#include "base/spare_memory.h"
#include "desktop_fixture.h"
#include "drawn_smaller.h"
#include "engine/blocklist.h"
#include "engine/macos/capture.h"
#include "engine/macos/timing.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "platform/capture.h"
#include "sim/mac.h"

#include <atomic>
#include <cairo.h>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;
using base::Rect;
using engine::macos::windows::Window;
using platform::Image;
using platform::capture::Api;
namespace capture = engine::macos::capture;

// What one capture handed to its function.
struct Shot {
    Image image;
    // In global points, while the image is in pixels. It is smaller than the requested area where
    // that was cut to the displays or the window.
    Rect rect;
};

// Without a window the screen is captured, and without an area too, the whole main display. The
// function only packs up what it is given, so an error seen by the caller comes from the capture
// itself.
base::Result<Shot> shoot(const std::optional<Window>& window, const std::optional<Rect>& area) {
    return capture::with_pixels<Shot>(window, area, [](const Image& image, const Rect& rect) {
        return base::Result<Shot>(Shot{image, rect});
    });
}

// Empty on success, so a capture that should have been refused fails the comparison with the
// expected text.
std::string error_of(const base::Result<Shot>& r) {
    return r ? "" : r.error();
}

// The pixels of `points` (global) inside a shot at `scale` pixels per point.
Image part(const Shot& shot, const Rect& points, double scale) {
    // In a shot whose rectangle starts at {1300, 700}, the points {1500, 850, 10, 10} at scale 2
    // become the 20 x 20 pixels at {400, 300}.
    auto cut = shot.image.crop((points.x - shot.rect.x) * scale, (points.y - shot.rect.y) * scale,
                               points.width * scale, points.height * scale);
    EXPECT_TRUE(cut.has_value());
    // A cut outside the image has been recorded as a failure above; the whole image is returned
    // only to let the test go on.
    return cut.value_or(shot.image);
}

// A pixel is four bytes with alpha last. Alpha has to be 0xff, so transparent pixels do not pass
// for black ones.
bool opaque_black(const Image& image) {
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        auto row = image.row(y);
        for (std::size_t x = 0; x < row.size(); x += 4)
            if (row[x] != 0 || row[x + 1] != 0 || row[x + 2] != 0 || row[x + 3] != 0xff)
                return false;
    }
    return true;
}

// Two displays side by side, the right one lower and coarser. Notes (w40) is half covered by
// Mail (w41); the blocked Game (w60) lies behind a cover (w42); a very wide window (w70) lies
// at the back, and w71 has fractional bounds.
sim::Scene two_displays() {
    sim::Scene s;
    // The left display has two pixels per point, the right one has one. The right one ends at y
    // 800 and the left at 900, so the strip below the right display belongs to no screen.
    s.displays = {{1, {0, 0, 1440, 900}, 2}, {2, {1440, 0, 1280, 800}, 1}};
    auto& notes = s.app("Notes");
    notes.pid = 400;
    auto& today = notes.window("Today", {100, 100, 400, 300});
    today.number = 40;
    today.add(sim::static_text("Groceries", {20, 40, 200, 20}));
    // On the screen this is {340, 180, 150, 20}, which lies wholly under Mail's window at {300,
    // 120, 400, 300}.
    today.add(sim::static_text("Covered line", {240, 80, 150, 20}));
    today.add(sim::button("Save", {300, 250, 80, 28}));
    auto& mail = s.app("Mail");
    mail.window("Inbox", {300, 120, 400, 300}).number = 41;
    auto& cover = s.app("Cover");
    cover.window("Cover", {900, 400, 500, 400}).number = 42;
    auto& game = s.app("Game");
    // Covers x 1000 to 1200 and y 500 to 700, all of it behind Cover, which spans 900 to 1400 and
    // 400 to 800.
    game.window("Arena", {1000, 500, 200, 200}).number = 60;
    auto& wide = s.app("Wide");
    wide.window("Banner", {0, 0, 8000, 1000}).number = 70;
    wide.window("Odd", {600, 650, 100.25, 50.25}).number = 71;
    wide.window("Right", {1500, 100, 300, 200}).number = 72;
    // Front to back. Mail has to precede Notes and Cover has to precede Game for the covered cases
    // to hold.
    s.order = {41, 40, 42, 60, 71, 72, 70};
    s.frontmost = "Notes";
    return s;
}

class CaptureTest : public test::SimMacTest {
  protected:
    CaptureTest() : SimMacTest(two_displays()) {}
    // Runs before each test, so a test that empties the list does not affect the next one.
    void SetUp() override { engine::blocklist::set_blocked({"Game"}); }
    // SPANS outlives a single test; without the reset, timings recorded by one test would still be
    // there in the next.
    void TearDown() override { engine::macos::timing::SPANS.reset(); }
};

TEST_F(CaptureTest, WithoutPermissionEveryCaptureIsRefusedBeforeAnythingElse) {
    mac.permission_state().screen_capture = false;
    const std::optional<Window> none;
    struct Case {
        std::optional<Window> window;
        std::optional<Rect> area;
    };
    // With permission granted, the rows after the first would be refused for reasons of their own.
    // Getting the permission text for each of them shows that permission is checked first.
    const Case cases[] = {
        {none, std::nullopt},                    // the main display
        {none, Rect{5000, 5000, 10, 10}},        // off every display
        {none, Rect{1000, 500, 50, 50}},         // over the blocked window
        {window(40), Rect{0, 0, 10, 10}},        // outside the window
        {window(60), Rect{1000, 500, 200, 200}}, // the blocked window
    };
    bool ran = false;
    for (const Case& c : cases) {
        auto r = capture::with_pixels<int>(c.window, c.area, [&](const Image&, const Rect&) {
            ran = true;
            return base::Result<int>(1);
        });
        EXPECT_EQ(test::SimMacTest::refusal(r),
                  "Allow Pavonix in macOS Privacy & Security → Screen & System Audio "
                  "Recording, then restart Pavonix");
    }
    EXPECT_FALSE(ran);
    // Neither a capture nor, as the next check says, a request for permission was made: the
    // refusal comes from looking at the permission alone.
    EXPECT_EQ(mac.capture_calls(), 0);
    EXPECT_EQ(mac.permission_state().screen_capture_requests, 0);
}

TEST_F(CaptureTest, ScreenAreasAreRefusedBeforeAnythingIsCaptured) {
    // setup may be left empty; it takes away one of the system's lists for a single row.
    struct Case {
        const char* what;
        Rect area;
        std::function<void(sim::Mac&)> setup;
        std::string text;
    };
    // The edge row {1199, 400, 50, 101} ends at x 1249 and y 501, so it shares just one point in
    // each direction with Game, which starts at y 500 and ends at x 1200. A blocked window counts
    // even where Cover hides it completely. The row below the right display starts at y 850, 50
    // points under that display's end.
    const Case cases[] = {
        {"off every display",
         {3000, 0, 100, 100},
         {},
         "Screenshot region is outside the active displays"},
        {"below the right display only",
         {1500, 850, 100, 40},
         {},
         "Screenshot region is outside the active displays"},
        {"over a blocked window hidden behind another",
         {1100, 600, 20, 20},
         {},
         "Screenshot region intersects a blocked application"},
        {"overlapping a blocked window's edge by a point",
         {1199, 400, 50, 101},
         {},
         "Screenshot region intersects a blocked application"},
        {"zero-sized", {200, 200, 0, 0}, {}, "Screenshot region is outside the active displays"},
        {"NaN", {NAN, 0, 10, 10}, {}, "Screenshot region is outside the active displays"},
        {"no display list",
         {0, 0, 10, 10},
         [](sim::Mac& m) { m.set_display_list_available(false); },
         "Cannot list active displays"},
        {"no window list",
         {0, 0, 10, 10},
         [](sim::Mac& m) { m.set_window_list_available(false); },
         "Cannot enumerate windows in this macOS session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setup) c.setup(mac);
        EXPECT_EQ(error_of(shoot(std::nullopt, c.area)), c.text);
        // All rows share one Mac, so both lists are brought back before the next row.
        mac.set_display_list_available(true);
        mac.set_window_list_available(true);
    }
    EXPECT_EQ(mac.capture_calls(), 0);
}

TEST_F(CaptureTest, AreaTouchingABlockedWindowIsCaptured) {
    // Game's window is [1000,500,1200,700]; these only share an edge with it.
    for (Rect area : {Rect{1200, 500, 100, 100}, Rect{1000, 400, 200, 100}}) {
        auto shot = shoot(std::nullopt, area);
        ASSERT_TRUE(shot) << shot.error();
        // One area starts at Game's right edge, x 1200, and the other ends at its top, y 500. An
        // overlap without any width or height does not count, and the area comes back uncut.
        EXPECT_EQ(shot->rect, area);
    }
}

TEST_F(CaptureTest, ScreenAreaIsCutToTheDisplaysAndDrawnAtTheirDensity) {
    // The main display holds the blocked window.
    EXPECT_EQ(error_of(shoot(std::nullopt, std::nullopt)),
              "Screenshot region intersects a blocked application");
    // Game is in the way of a capture of the full display, so the rest of this test runs with
    // nothing blocked.
    engine::blocklist::set_blocked({});
    auto main = shoot(std::nullopt, std::nullopt);
    ASSERT_TRUE(main) << main.error();
    EXPECT_EQ(main->rect, (Rect{0, 0, 1440, 900}));
    // 1440 points at two pixels per point; the height follows in the same way from 900.
    EXPECT_EQ(main->image.width(), 2880u);
    EXPECT_EQ(main->image.height(), 1800u);

    auto partly = shoot(std::nullopt, Rect{-100, -100, 300, 300});
    ASSERT_TRUE(partly) << partly.error();
    // The area runs from -100 to 200 in both directions, and only 0 to 200 lies on a display. The
    // width in pixels comes from the cut rectangle, 200 x 2, and not from the 300 asked for.
    EXPECT_EQ(partly->rect, (Rect{0, 0, 200, 200}));
    EXPECT_EQ(partly->image.width(), 400u);

    auto right = shoot(std::nullopt, Rect{1500, 300, 100, 50});
    ASSERT_TRUE(right) << right.error();
    // The right display has one pixel per point, so here points and pixels agree.
    EXPECT_EQ(right->image.width(), 100u);
    EXPECT_EQ(right->image.height(), 50u);
}

TEST_F(CaptureTest, AreaAcrossTwoDisplaysIsTheirBoundingBoxButNotWithQuartz) {
    // Spans x 1300 to 1600 and y 700 to 900, across the border between the displays at x 1440.
    const Rect area{1300, 700, 300, 200};
    auto shot = shoot(std::nullopt, area);
    ASSERT_TRUE(shot) << shot.error();
    // The left part reaches down to 900, the right part only to 800: the box takes both.
    EXPECT_EQ(shot->rect, area);
    // The denser display sets the scale for the whole picture: 300 x 2 wide, although the right
    // part comes from a display with one pixel per point.
    EXPECT_EQ(shot->image.width(), 600u);
    EXPECT_EQ(shot->image.height(), 400u);
    // The corner below the right display belongs to neither and stays black.
    EXPECT_TRUE(opaque_black(part(*shot, {1500, 850, 10, 10}, 2)));
    EXPECT_FALSE(opaque_black(part(*shot, {1500, 750, 10, 10}, 2)));

    // Taking this interface away sends screen captures through Quartz, which is asked for one
    // display at a time here.
    mac.set_capture_api(Api::screenshot_rect, false);
    EXPECT_EQ(error_of(shoot(std::nullopt, area)),
              "On this macOS version the screenshot must fit within one display");
}

TEST_F(CaptureTest, QuartzDisplayCaptureShowsTheSamePixels) {
    // Lies on the left display and takes in parts of both Notes and Mail, so the comparison covers
    // overlapping windows.
    const Rect area{90, 90, 420, 200};
    auto kit = shoot(std::nullopt, area);
    mac.set_capture_api(Api::screenshot_rect, false);
    auto quartz = shoot(std::nullopt, area);
    ASSERT_TRUE(kit) << kit.error();
    ASSERT_TRUE(quartz) << quartz.error();
    EXPECT_EQ(quartz->rect, area);
    // Both ways of capturing have to agree byte for byte, since callers are not told which one was
    // used.
    EXPECT_TRUE(quartz->image.same_pixels(kit->image));

    auto right = shoot(std::nullopt, Rect{1500, 100, 100, 100});
    ASSERT_TRUE(right) << right.error();
    // The Quartz path too has to use the density of the display that the area lies on.
    EXPECT_EQ(right->image.width(), 100u);

    mac.set_capture_fault(sim::CaptureCall::display_image, sim::CaptureFault::fail);
    EXPECT_EQ(error_of(shoot(std::nullopt, area)), "Quartz could not capture the display region");
}

TEST_F(CaptureTest, CoveredWindowIsCapturedWhole) {
    // Its bounds double as the area below, so the capture asks for exactly the window: 400 x 300
    // points, 800 x 600 pixels.
    const Window notes = window(40);
    auto covered = shoot(notes, notes.bounds);
    ASSERT_TRUE(covered) << covered.error();
    EXPECT_EQ(covered->rect, notes.bounds);
    EXPECT_EQ(covered->image.width(), 800u);
    EXPECT_EQ(covered->image.height(), 600u);
    // The screen shows Mail over the right half; the window's own image does not.
    const Rect under_mail{320, 180, 150, 100};
    auto screen = shoot(std::nullopt, notes.bounds);
    ASSERT_TRUE(screen) << screen.error();
    EXPECT_FALSE(part(*covered, under_mail, 2).same_pixels(part(*screen, under_mail, 2)));

    // Uncovered, the screen shows exactly the window's own pixels.
    mac.user_click({110, 110});
    // The comparison below only makes sense with Notes in front, so the test ends here if the
    // click did not raise it.
    ASSERT_EQ(mac.window_order().front(), 40u);
    auto uncovered = shoot(std::nullopt, notes.bounds);
    ASSERT_TRUE(uncovered) << uncovered.error();
    const Rect inside{110, 110, 380, 280};
    EXPECT_TRUE(part(*covered, inside, 2).same_pixels(part(*uncovered, inside, 2)));
}

TEST_F(CaptureTest, PaintedTextTellsWhatShowsOnTheScreenAndInTheWindow) {
    // When the text is missing, the failure is recorded and an empty run returned, so the
    // remaining checks still execute.
    auto find = [](const std::vector<sim::TextRun>& runs, std::string_view text) {
        auto it = std::find_if(runs.begin(), runs.end(),
                               [&](const sim::TextRun& r) { return r.text == text; });
        EXPECT_NE(it, runs.end()) << text;
        return it == runs.end() ? sim::TextRun{} : *it;
    };
    // Without a number the runs are those of the composed screen; with one they are those in that
    // window's own image.
    const auto screen = mac.painted_text();
    const auto own = mac.painted_text(40);
    // Mail covers the second line on the screen, not in the window's own image.
    EXPECT_FALSE(find(screen, "Covered line").whole);
    EXPECT_TRUE(find(own, "Covered line").whole);
    for (const auto* runs : {&screen, &own}) {
        sim::TextRun groceries = find(*runs, "Groceries");
        EXPECT_TRUE(groceries.whole);
        EXPECT_EQ(groceries.window, 40u);
        // An intersection equal to the run itself means that the run lies inside the label, which
        // is {20, 40} within a window at {100, 100} and so {120, 140} on the screen.
        EXPECT_TRUE(base::intersection(groceries.rect, {120, 140, 200, 20}) == groceries.rect);
    }
    EXPECT_TRUE(find(screen, "Inbox").whole);
    // No other window's text may turn up in a window's own image, not even that of Mail lying over
    // it.
    EXPECT_EQ(
        std::count_if(own.begin(), own.end(), [](const sim::TextRun& r) { return r.window != 40; }),
        0);
}

TEST_F(CaptureTest, SmallerAreaYieldsThatPartOfTheWindowImage) {
    const Window notes = window(40);
    auto whole = shoot(notes, notes.bounds);
    // Wholly inside the window, so it comes back as it is: 100 x 50 points, 200 x 100 pixels.
    const Rect area{150, 130, 100, 50};
    auto cut = shoot(notes, area);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->rect, area);
    EXPECT_EQ(cut->image.width(), 200u);
    EXPECT_EQ(cut->image.height(), 100u);
    // Asking for a part has to give the same pixels as capturing the whole window and cutting
    // afterwards, with no shift or rescaling.
    EXPECT_TRUE(cut->image.same_pixels(part(*whole, area, 2)));

    // An area reaching beyond the window is cut to it.
    auto beyond = shoot(notes, Rect{0, 0, 200, 200});
    ASSERT_TRUE(beyond) << beyond.error();
    // The window starts at {100, 100} and the area ends at {200, 200}, which leaves 100 x 100
    // points in common.
    EXPECT_EQ(beyond->rect, (Rect{100, 100, 100, 100}));

    // The window whole, where the area lies on it; an area beside the window is still outside
    // it.
    const auto whole_of = [&](const Rect& a) {
        return capture::with_pixels<Shot>(
            notes, a,
            [](const Image& image, const Rect& rect) {
                return base::Result<Shot>(Shot{image, rect});
            },
            capture::Extent::whole);
    };
    auto all = whole_of(area);
    ASSERT_TRUE(all) << all.error();
    // With Extent::whole the area only decides whether the capture is allowed; the rectangle
    // handed over is the full window.
    EXPECT_EQ(all->rect, notes.bounds);
    EXPECT_TRUE(all->image.same_pixels(whole->image));
    // The window ends at x 500, exactly where this area begins, so they have nothing in common and
    // asking for the whole window does not help.
    EXPECT_EQ(error_of(whole_of(Rect{500, 100, 50, 50})),
              "OCR region is outside the requested window");
}

TEST_F(CaptureTest, WindowCapturesAreRefusedWithThePathsTexts) {
    // setup may change the Mac or the Window description passed in. area has a default that lies
    // inside Notes, so a row names one only when the area itself is the point.
    struct Case {
        const char* what;
        std::function<void(sim::Mac&, Window&)> setup;
        std::string text;
        int calls; // captures that reached the system
        Rect area = {120, 120, 50, 50};
    };
    // The rows follow the order of the steps, and calls tells how far each got: 0 for a refusal
    // before the system is asked, 1 after the window listing, 2 after the filter, 3 after the
    // configuration and 4 after the image. The blocked row alters only the owner's name and keeps
    // number 40, so the name given in the Window decides. A missing filter or configuration class
    // is noticed only after the listing, hence 1.
    const Case cases[] = {
        {"area outside the window", [](sim::Mac&, Window&) {},
         "OCR region is outside the requested window", 0, Rect{500, 100, 50, 50}},
        {"blocked app", [](sim::Mac&, Window& w) { w.owner = "Game"; },
         "OCR is disabled for this application", 0},
        {"no shareable content class",
         [](sim::Mac& m, Window&) { m.set_capture_api(Api::shareable_content, false); },
         "ScreenCaptureKit is unavailable", 0},
        {"no content filter class",
         [](sim::Mac& m, Window&) { m.set_capture_api(Api::content_filter, false); },
         "ScreenCaptureKit is unavailable", 1},
        {"no stream configuration class",
         [](sim::Mac& m, Window&) { m.set_capture_api(Api::stream_configuration, false); },
         "ScreenCaptureKit is unavailable", 1},
        {"no shareable content",
         [](sim::Mac& m, Window&) {
             m.set_capture_fault(sim::CaptureCall::shareable_content, sim::CaptureFault::fail);
         },
         "ScreenCaptureKit could not list windows", 1},
        {"window not listed", [](sim::Mac&, Window& w) { w.number = 999; },
         "The requested window is unavailable for OCR capture", 1},
        {"window without owner", [](sim::Mac& m, Window&) { m.set_capture_ownerless(40, true); },
         "The requested window lost its owner before OCR capture", 1},
        {"other owner", [](sim::Mac&, Window& w) { w.pid = 401; },
         "Window moved or disappeared before OCR could capture it", 1},
        {"moved by 3 points", [](sim::Mac&, Window& w) { w.bounds.x -= 3; },
         "Window moved or disappeared before OCR could capture it", 1},
        {"no filter",
         [](sim::Mac& m, Window&) {
             m.set_capture_fault(sim::CaptureCall::window_filter, sim::CaptureFault::fail);
         },
         "ScreenCaptureKit could not select the window", 2},
        {"no configuration",
         [](sim::Mac& m, Window&) {
             m.set_capture_fault(sim::CaptureCall::stream_configuration, sim::CaptureFault::fail);
         },
         "ScreenCaptureKit could not configure the window capture", 3},
        {"no image",
         [](sim::Mac& m, Window&) {
             m.set_capture_fault(sim::CaptureCall::filter_image, sim::CaptureFault::fail);
         },
         "ScreenCaptureKit returned no window image", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Mac for each row, because faults and removed interfaces would carry over and the
        // call count has to start at zero.
        sim::Mac fresh(two_displays());
        base::Scoped<platform::Backend> on(fresh);
        Window w = window(40);
        c.setup(fresh, w);
        EXPECT_EQ(error_of(shoot(w, c.area)), c.text);
        EXPECT_EQ(fresh.capture_calls(), c.calls);
    }
}

TEST_F(CaptureTest, WindowMovedByTwoPointsIsStillCaptured) {
    for (bool quartz : {false, true}) {
        SCOPED_TRACE(quartz ? "Quartz" : "ScreenCaptureKit");
        // The filter interface is present in the first round and gone in the second, so both
        // capture paths are held to the same tolerance.
        mac.set_capture_api(Api::screenshot_filter, !quartz);
        Window w = window(40);
        // Two points off in x and two in y are still accepted together. The further step below
        // makes it three in x, which is refused.
        w.bounds.x -= 2;
        w.bounds.y += 2;
        auto shot = shoot(w, Rect{150, 150, 20, 20});
        EXPECT_TRUE(shot) << shot.error();
        w.bounds.x -= 1;
        EXPECT_EQ(error_of(shoot(w, Rect{150, 150, 20, 20})),
                  "Window moved or disappeared before OCR could capture it");
    }
}

TEST_F(CaptureTest, QuartzWindowCaptureShowsTheWindowsOwnPixels) {
    const Window notes = window(40);
    auto kit = shoot(notes, notes.bounds);
    // Without this interface a window is captured through Quartz rather than by a ScreenCaptureKit
    // filter.
    mac.set_capture_api(Api::screenshot_filter, false);
    auto quartz = shoot(notes, notes.bounds);
    ASSERT_TRUE(kit) << kit.error();
    ASSERT_TRUE(quartz) << quartz.error();
    EXPECT_EQ(quartz->rect, notes.bounds);
    // Notes is partly behind Mail, so equal pixels also show that Quartz does not let the covering
    // window into the picture.
    EXPECT_TRUE(quartz->image.same_pixels(kit->image));

    mac.set_capture_fault(sim::CaptureCall::window_list_image, sim::CaptureFault::fail);
    EXPECT_EQ(error_of(shoot(notes, notes.bounds)),
              "Quartz could not capture the requested window");
    // The image fault set above still stands. Getting the text about the window list shows that
    // the list is consulted before an image is asked for.
    mac.set_window_list_available(false);
    EXPECT_EQ(error_of(shoot(notes, notes.bounds)),
              "Cannot enumerate windows in this macOS session");
}

TEST_F(CaptureTest, WindowOutputKeepsToTheLimitAndTheDisplaysDensity) {
    struct Case {
        platform::WindowNumber number;
        std::uint32_t width, height;
    };
    // For w70, 8000 x 1000 points would be 16000 x 2000 pixels; scaling by 4096 / 16000 = 0.256
    // gives 4096 x 512 and keeps the shape. For w71, 100.25 x 2 = 200.5 becomes 201 and 50.25 x 2
    // = 100.5 becomes 101.
    const Case cases[] = {
        {70, 4096, 512}, // 8000 x 1000 on the 2x display
        {40, 800, 600},  // 400 x 300 on the 2x display
        {71, 201, 101},  // 100.25 x 50.25: halves round away from zero
        {72, 300, 200},  // on the 1x display
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const Window w = window(c.number);
        // A listing made by hand with just this window, so the filter and its configuration are
        // checked without asking the system.
        platform::capture::ShareableContent content;
        content.windows.push_back({w.number, w.pid, w.bounds});
        auto made = capture::window_filter(content, w.number, w.pid, w.bounds);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->configuration.width, c.width);
        EXPECT_EQ(made->configuration.height, c.height);
        EXPECT_TRUE(made->configuration.ignore_shadows_single_window);
        EXPECT_FALSE(made->configuration.shows_cursor);

        // The finished image has to have the size that the configuration promised, so the same
        // numbers are checked again after a real capture.
        auto shot = shoot(w, w.bounds);
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_EQ(shot->image.width(), c.width);
        EXPECT_EQ(shot->image.height(), c.height);
    }
}

TEST_F(CaptureTest, SystemThatNeverAnswersEndsTheCaptureAtSixSeconds) {
    struct Case {
        sim::CaptureCall call;
        std::optional<Window> window;
        std::string text;
    };
    // One row for the screen path, and two for the window path, which can be left waiting at the
    // listing as well as at the image.
    const Case cases[] = {
        {sim::CaptureCall::screen_rect, std::nullopt,
         "ScreenCaptureKit did not complete the screenshot"},
        {sim::CaptureCall::shareable_content, window(40),
         "ScreenCaptureKit did not complete the window capture"},
        {sim::CaptureCall::filter_image, window(40),
         "ScreenCaptureKit did not complete the window capture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mac.set_capture_fault(c.call, sim::CaptureFault::hang);
        // Puts an empty record in place for this row, so that the time read below comes from this
        // capture alone.
        engine::macos::timing::SPANS.emplace();
        // Shared and captured by value, because the function may run after with_pixels has
        // returned.
        auto late = std::make_shared<std::atomic<int>>(0);
        const base::Instant start = clock.now();
        auto r = capture::with_pixels<int>(c.window, Rect{120, 120, 50, 50},
                                           [late](const Image&, const Rect&) {
                                               ++*late;
                                               return base::Result<int>(7);
                                           });
        EXPECT_EQ(test::SimMacTest::refusal(r), c.text);
        // Exact, since only the manual clock moves: the wait ends at the deadline itself and not
        // at some later poll.
        EXPECT_EQ(clock.now() - start, 6s);
        // Recorded in milliseconds, and for a capture that failed as well.
        EXPECT_EQ((*engine::macos::timing::SPANS)["capture"], 6000.0);
        // The answer that comes after the deadline is dropped; the function may still run.
        mac.release_hung_captures();
        // The function ran once, on release, although the caller had long been given its error.
        // That is why nothing it uses may belong to the call that timed out.
        EXPECT_EQ(*late, 1);
        // A capture that hung must not block those after it.
        auto again = shoot(c.window, Rect{120, 120, 50, 50});
        EXPECT_TRUE(again) << again.error();
    }
}

// The deadline runs from the request: per-image work (text recognition) that takes it past six
// seconds fails the capture even though the system handed the image over at once.
TEST_F(CaptureTest, TheDeadlineCoversThePerImageWork) {
    struct Case {
        std::optional<Window> window;
        std::chrono::seconds work;
        std::string text; // empty: the function's value
    };
    // Five seconds of work fit within the limit of six; seven and thirteen do not.
    const Case cases[] = {
        {std::nullopt, 5s, ""},
        {std::nullopt, 7s, "ScreenCaptureKit did not complete the screenshot"},
        {window(40), 5s, ""},
        {window(40), 13s, "ScreenCaptureKit did not complete the window capture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.work.count());
        auto r = capture::with_pixels<int>(c.window, Rect{120, 120, 50, 50},
                                           [&](const Image&, const Rect&) {
                                               // Stands for slow work: the function moves the clock
                                               // on itself, while the image arrived without delay.
                                               clock.advance(c.work);
                                               return base::Result<int>(7);
                                           });
        if (c.text.empty())
            EXPECT_EQ(r.value_or(0), 7) << test::SimMacTest::refusal(r);
        else
            EXPECT_EQ(test::SimMacTest::refusal(r), c.text);
    }
}

// Answered later, as macOS answers: the caller stops waiting at its deadline while the work
// still runs, and what the work gives afterwards is dropped.
TEST_F(CaptureTest, AnAnswerThatComesLaterBoundsTheWaitNotTheWork) {
    // The function now runs apart from the caller, which is needed here: it waits for a promise
    // that the caller fulfils only after with_pixels has returned.
    mac.set_capture_answers(sim::CaptureAnswers::later);
    struct Case {
        std::optional<Window> window;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, "ScreenCaptureKit did not complete the screenshot"},
        {window(40), "ScreenCaptureKit did not complete the window capture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The work goes on until the test lets it end.
        auto go = std::make_shared<std::promise<void>>();
        // Shared so that the function can keep its own copy beyond the end of the call.
        std::shared_future<void> gone = go->get_future().share();
        auto done = std::make_shared<std::atomic<bool>>(false);
        const base::Instant start = clock.now();
        auto r = capture::with_pixels<int>(c.window, Rect{120, 120, 50, 50},
                                           [gone, done](const Image&, const Rect&) {
                                               gone.wait();
                                               *done = true;
                                               return base::Result<int>(7);
                                           });
        EXPECT_EQ(test::SimMacTest::refusal(r), c.text);
        EXPECT_EQ(clock.now() - start, 6s);
        // The caller is back while the work is still held up, which is the point of the test.
        EXPECT_FALSE(*done);
        go->set_value();
        // Waits for the work to get through before the row ends, so that none is left running into
        // the next row.
        while (!*done)
            std::this_thread::yield();
    }
}

// The work is told to stop once the caller gives up waiting for it, and only then.
TEST_F(CaptureTest, WorkIsToldToStopOnceTheCallerGivesUpAndOnlyThen) {
    struct Case {
        std::optional<Window> window;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, "ScreenCaptureKit did not complete the screenshot"},
        {window(40), "ScreenCaptureKit did not complete the window capture"},
    };
    // Each path is taken twice: first with work that ends in time, then with work that ends only
    // when it is told to stop.
    for (const auto& [w, text] : cases) {
        SCOPED_TRACE(text);
        mac.set_capture_answers(sim::CaptureAnswers::at_once);
        // Keeps a copy of the token beyond the call, so that it can be asked about afterwards.
        auto handed = std::make_shared<std::stop_token>();
        // The function may take a stop token as a third argument; those with two arguments
        // elsewhere are accepted as well.
        auto in_time = capture::with_pixels<int>(
            w, Rect{120, 120, 50, 50}, [handed](const Image&, const Rect&, std::stop_token stop) {
                EXPECT_TRUE(stop.stop_possible());
                *handed = stop;
                return base::Result<int>(7);
            });
        EXPECT_EQ(in_time.value_or(0), 7);
        // Success must not look like giving up: the token stays quiet after the result has been
        // returned.
        EXPECT_FALSE(handed->stop_requested());

        // Ends only when told to stop: the caller's deadline passes first.
        mac.set_capture_answers(sim::CaptureAnswers::later);
        auto stopped = std::make_shared<std::promise<void>>();
        auto late = capture::with_pixels<int>(
            w, Rect{120, 120, 50, 50}, [stopped](const Image&, const Rect&, std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any told;
                std::unique_lock lock(mutex);
                // The condition is always false, so only a stop request can end this wait. Without
                // one the promise below would stay open.
                told.wait(lock, stop, [] { return false; });
                stopped->set_value();
                return base::Result<int>(7);
            });
        EXPECT_EQ(test::SimMacTest::refusal(late), text);
        // Real time, unlike the manual clock. It is a generous bound for the other thread to wake
        // up, not a duration being measured.
        EXPECT_EQ(stopped->get_future().wait_for(60s), std::future_status::ready);
    }
}

TEST_F(CaptureTest, FailuresOfTheScreenPathAndOfTheFunctionPassThrough) {
    mac.set_capture_fault(sim::CaptureCall::screen_rect, sim::CaptureFault::fail);
    EXPECT_EQ(error_of(shoot(std::nullopt, Rect{0, 0, 100, 100})),
              "ScreenCaptureKit returned no image");
    // Takes the fault away again, because the loop below uses the screen path too and has to get
    // as far as the function.
    mac.set_capture_fault(sim::CaptureCall::screen_rect, sim::CaptureFault::none);
    // An empty window selects the screen path and w40 the window path; both have to pass the
    // function's own error on unchanged.
    for (const std::optional<Window>& w : {std::optional<Window>(), std::optional(window(40))}) {
        auto r = capture::with_pixels<int>(w, Rect{120, 120, 50, 50},
                                           [](const Image&, const Rect&) -> base::Result<int> {
                                               return base::err("Encoder failed");
                                           });
        EXPECT_EQ(test::SimMacTest::refusal(r), "Encoder failed");
    }
}

// Writes the image as a PNG for a person to look at.
void write_png(const Image& image, const std::filesystem::path& path) {
    // Cairo chooses the row length it wants, which need not be that of the image, so the rows are
    // copied one by one below.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(image.width()));
    std::vector<std::uint8_t> bytes(std::size_t(stride) * image.height());
    for (std::uint32_t y = 0; y < image.height(); ++y)
        std::memcpy(bytes.data() + std::size_t(stride) * y, image.row(y).data(),
                    image.row(y).size());
    // Cairo draws from these bytes without copying them, so they have to outlive the surface,
    // which is destroyed before the function returns.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        bytes.data(), CAIRO_FORMAT_ARGB32, int(image.width()), int(image.height()), stride);
    EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

TEST(DemoDesktop, CapturedAsAPictureThatRepeatsByteForByte) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(mac) << mac.error();
    base::Scoped<platform::Backend> installed(**mac);
    auto first = shoot(std::nullopt, std::nullopt);
    auto second = shoot(std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // Nothing changed between the two captures, so a single differing byte would mean that
    // painting depends on something other than the scene.
    EXPECT_TRUE(first->image.same_pixels(second->image));

    auto path = std::filesystem::path(testing::TempDir()) / "pavonix-demo-desktop.png";
    write_png(first->image, path);
    std::printf("demo desktop as captured: %s\n", path.c_str());

    // One window's own image at the display's density.
    Window form;
    // The demo scene comes from a file, so the form's owner and bounds are taken from the window
    // list instead of being written down here.
    const auto list = engine::macos::windows::snapshot();
    ASSERT_TRUE(list);
    for (const Window& w : *list)
        if (w.number == 102) form = w;
    auto window = shoot(form, form.bounds);
    ASSERT_TRUE(window) << window.error();
    // At two pixels per point this makes the form 480 points wide.
    EXPECT_EQ(window->image.width(), 960u);
    auto window_path = std::filesystem::path(testing::TempDir()) / "pavonix-demo-window.png";
    write_png(window->image, window_path);
    std::printf("its window w102 as captured: %s\n", window_path.c_str());

    // What shows is what the compositor says it painted.
    std::vector<std::string> whole;
    // Only runs that show completely are collected, so a text that is partly covered or cut off
    // would be missed by the search below.
    for (const sim::TextRun& run : (*mac)->painted_text())
        if (run.whole) whole.push_back(run.text);
    for (const char* text : {"Notes.txt", "Shopping list", "Order Form", "Pick a fruit", "Apple",
                             "Gift wrap", "Cancel", "OK", "TextEdit"})
        EXPECT_NE(std::find(whole.begin(), whole.end(), text), whole.end()) << text;
    // Rows scrolled out of their list are not painted.
    EXPECT_EQ(std::find(whole.begin(), whole.end(), "Lemon"), whole.end());
}

// A picture drawn smaller looks as Cairo's high-quality filter draws it, at every shrink a
// screenshot or an icon scan asks for: from a Retina screen to its 1280-pixel screenshot, odd
// sizes, far smaller, and shrinks mild enough to be interpolated.
TEST(DrawnSmaller, LooksAsCairosGoodFilterDrawsIt) {
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(mac) << mac.error();
    base::Scoped<platform::Backend> installed(**mac);
    auto shot = shoot(std::nullopt, std::nullopt);
    ASSERT_TRUE(shot) << shot.error();
    const Image& screen = shot->image;
    // The cases below are shrinks of this width, so the test ends here if the demo display has
    // another size.
    ASSERT_EQ(screen.width(), 2880u);
    struct Case {
        std::uint32_t width, height;
    };
    // The ratios run from 1, where the size stays as it is, over 1.11 for 2600 and 2.25 for 1280
    // to about 8.6 for 333. 1279 x 799 gives a ratio that is not a round one.
    const Case cases[] = {{1280, 800},  {1279, 799},  {1000, 625}, {333, 207},
                          {2000, 1250}, {2600, 1625}, {2880, 1800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
        const std::vector<std::uint8_t> drawn = capture::rgba(screen, c.width, c.height);
        // Four bytes for each pixel and no padding at the end of a row.
        ASSERT_EQ(drawn.size(), std::size_t{c.width} * c.height * 4);
        // With the usual peak of 255, 50 dB means a typical error of about 0.8 of one colour step,
        // too little to see.
        EXPECT_GE(test::psnr(test::drawn_by_cairo(screen, c.width, c.height), drawn), 50.0);
    }
}

// Flat colours stay exactly what they are, wherever they are drawn, and stay in place.
TEST(DrawnSmaller, KeepsFlatColoursWhereTheyWere) {
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(mac) << mac.error();
    base::Scoped<platform::Backend> installed(**mac);
    // Four quadrants, blue, green, red and an unused byte per pixel.
    const std::uint32_t w = 1001, h = 601;
    // The index counts the right half as 1 and the lower half as 2, so the entries are upper left,
    // upper right, lower left and lower right.
    const std::uint8_t colours[4][3] = {{200, 30, 10}, {10, 220, 40}, {90, 90, 250}, {0, 0, 0}};
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Whole-number division puts the borders at x 500 and y 300; the pixel {600, 100}
            // gives 0 * 2 + 1 and takes the second colour.
            const auto& c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
            std::memcpy(&bytes[(std::size_t{y} * w + x) * 4], c, 3);
            // Filled with 255 so that the check for 0 in the result shows that this byte is not
            // carried over.
            bytes[(std::size_t{y} * w + x) * 4 + 3] = 255;
        }
    const Image image = *Image::from_bgra(w, h, w * 4, std::move(bytes));
    for (auto [width, height] : {std::pair{333u, 207u}, {450u, 300u}, {900u, 540u}}) {
        SCOPED_TRACE(fmt::format("{}x{}", width, height));
        const std::vector<std::uint8_t> drawn = capture::rgba(image, width, height);
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                // Two pixels of the answer either side of a quadrant's edge may blend.
                const double fx = (x + 0.5) * w / width, fy = (y + 0.5) * h / height;
                // For a width of 333 one pixel of the answer covers about 3 of the source, so the
                // margin is 2 x 3.006 + 1, or about 7 source pixels on either side of the middle
                // at 500.5.
                if (std::abs(fx - w / 2.0) < 2.0 * w / width + 1 ||
                    std::abs(fy - h / 2.0) < 2.0 * h / height + 1)
                    continue;
                const auto& c = colours[(fy >= h / 2.0) * 2 + (fx >= w / 2.0)];
                const std::uint8_t* p = &drawn[(std::size_t{y} * width + x) * 4];
                // The source has blue first and the answer red first, hence c[2] against p[0]. The
                // fourth byte of the answer has to be 0. Each wrong pixel adds one, so a failure
                // reports how many there are.
                wrong += p[0] != c[2] || p[1] != c[1] || p[2] != c[0] || p[3] != 0;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// The compositor keeps its last frames and repaints only what changed since: the elements that
// changed inside a window that stayed, the windows that came, went or moved. Invariant: whatever
// changed, a capture painted that way shows the same pixels, byte for byte, as one painted
// whole, on the screen and in a window's own image alike, whether the last capture's image is
// still held (its pixels copied) or not (painted over in place), with the texts laid out before
// or anew, at its scale or after more others than are kept; and it shows the change.
// Each pass on a desktop of its own, as the scene file has it.
void repainted_as_if_painted_whole(bool held) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(mac) << mac.error();
    base::Scoped<platform::Backend> installed(**mac);
    sim::Mac& m = **mac;
    using platform::Value;
    // shows is false for a change that leaves the captured area as it was.
    struct Case {
        const char* change;
        std::function<void()> make;
        bool shows = true; // in the main display's area
    };
    // The changes build on each other on one desktop, so their order matters: the button moved
    // first is then moved onto the title bar, and the second raise undoes the first. The added
    // display begins at x 1440, just outside the captured area, so it must make no difference
    // there.
    const Case cases[] = {
        {"typed into a field",
         [&] { m.app_set_attribute("quantity", "AXValue", Value::string("7")); }},
        {"a checkbox ticked", [&] { m.app_set_attribute("gift", "AXValue", Value::integer(1)); }},
        {"a button renamed",
         [&] { m.app_set_attribute("ok", "AXTitle", Value::string("Place order")); }},
        {"a button moved",
         [&] {
             m.app_set_frame("cancel", Rect{40, 480, 90, 28});
         }},
        {"a button moved onto the title bar, hiding the title",
         [&] {
             m.app_set_frame("cancel", Rect{300, 2, 90, 20});
         }},
        {"a checkbox hidden", [&] { m.app_set_hidden("gift", true); }},
        {"the fruit list scrolled, every row moved",
         [&] {
             m.user_scroll({1000, 300}, -3);
         }},
        {"two windows typed into at once",
         [&] {
             m.app_set_attribute("quantity", "AXValue", Value::string("12"));
             m.app_set_attribute("editor", "AXValue", Value::string("Shopping list: eggs"));
         }},
        {"the back window raised", [&] { m.user_activate(m.pid_of("Widgets")); }},
        {"the other window raised", [&] { m.user_activate(m.pid_of("TextEdit")); }},
        {"a menu opened",
         [&] {
             m.user_click({60, 12});
         }},
        {"a display added",
         [&] {
             m.user_set_displays({{1, {0, 0, 1440, 900}, 2}, {2, {1440, 0, 800, 600}, 1}});
         },
         false},
    };
    // Found once, before any change, and used for all cases; it stays right because none of the
    // changes moves or resizes w102.
    Window form;
    auto window_of = [&] {
        const auto list = engine::macos::windows::snapshot();
        EXPECT_TRUE(list);
        for (const Window& w : list.value_or(std::vector<Window>{}))
            if (w.number == 102) form = w;
    };
    // Called here and not in the loop, so the bounds are those from before the first change.
    window_of();
    // A digest of an image's pixels, which does not hold on to the image.
    auto digest_of = [](const Image& image) {
        std::size_t digest = 0;
        for (std::uint32_t y = 0; y < image.height(); ++y) {
            const auto row = image.row(y);
            // Each row is hashed and chained by a factor of 31, so the same rows in another order
            // give another digest.
            digest = digest * 31 + std::hash<std::string_view>{}(std::string_view(
                                       reinterpret_cast<const char*>(row.data()), row.size()));
        }
        return digest;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        auto screen_before = shoot(std::nullopt, Rect{0, 0, 1440, 900});
        auto window_before = shoot(form, form.bounds);
        ASSERT_TRUE(screen_before && window_before);
        // Taken now because in the pass without held images there is no picture left to compare
        // with later.
        const std::size_t screen_digest_before = digest_of(screen_before->image);
        // Assigning an error drops the image, which leaves the compositor as the only holder of
        // its last frame.
        if (!held) screen_before = base::err("let go"), window_before = base::err("let go");
        c.make();
        // The texts laid out at another scale in between, as a look at the painted text does.
        EXPECT_FALSE(m.painted_text().empty());
        // And at more scales than are kept: parts of the window a little wider each time, drawn
        // at its density rounded to whole pixels.
        for (const double wider : {0.3, 0.7, 1.3, 1.7, 2.3})
            EXPECT_TRUE(shoot(form, Rect{form.bounds.x, form.bounds.y, 100 + wider, 60}));
        // These two are painted from the frames kept since before the change; they are what is
        // under test.
        auto screen = shoot(std::nullopt, Rect{0, 0, 1440, 900});
        auto window = shoot(form, form.bounds);
        ASSERT_TRUE(screen && window);
        // Guards against a comparison that holds only because nothing was repainted: the picture
        // has to differ from the earlier one exactly when the change shows.
        EXPECT_EQ(digest_of(screen->image) == screen_digest_before, !c.shows);
        // Drops what was kept, so that the next two captures are painted from nothing and can
        // serve as the reference.
        base::spare_memory::let_go();
        auto screen_whole = shoot(std::nullopt, Rect{0, 0, 1440, 900});
        auto window_whole = shoot(form, form.bounds);
        ASSERT_TRUE(screen_whole && window_whole);
        EXPECT_TRUE(screen->image.same_pixels(screen_whole->image));
        EXPECT_TRUE(window->image.same_pixels(window_whole->image));
    }
}

TEST(DemoDesktop, RepaintedWhereItChangedAsIfPaintedWhole) {
    // A fatal check in the helper ends only that pass; the other one still runs on its own
    // desktop.
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "the last images held" : "the last images let go");
        repainted_as_if_painted_whole(held);
    }
}

// Files' window at the main display's lower right: a row with a context menu, a field under
// it, a pop-up button near the bottom edge, and two text areas side by side.
sim::Scene files_desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 2}};
    auto& files = s.app("Files");
    files.pid = 700;
    // Takes up x 900 to 1420 and y 600 to 800, which leaves 20 points to the display's right edge.
    auto& documents = files.window("Documents", {900, 600, 520, 200});
    documents.number = 30;
    documents.add(sim::static_text("Report.txt", {10, 36, 500, 22})
                      .with_context_menu({sim::menu_item("Copy"), sim::menu_item("Show Info")}));
    documents.add(sim::text_field("Tags: report, quarterly", {10, 60, 500, 24}));
    // On the screen the button is at {1300, 760, 100, 24}, so the click at {1350, 772} hits its
    // middle.
    sim::ElementSpec sort = sim::button("Sort", {400, 160, 100, 24});
    sort.on_press = sim::OnPress::show_menu;
    // Relative to the button: the menu reaches from y 786 to 830 on the screen and so passes the
    // window's lower edge at 800.
    sim::ElementSpec menu = sim::element("AXMenu").at({0, 26, 160, 44});
    // Closed to begin with; pressing the button shows it.
    menu.hidden = true;
    menu.with_child(sim::menu_item("By Name").at({0, 0, 160, 22}))
        .with_child(sim::menu_item("By Date").at({0, 22, 160, 22}));
    documents.add(std::move(sort.with_child(std::move(menu))));
    // This area and the next have the same size and the same height on the screen, so equal text
    // has to give equal pixels in both.
    documents.add(sim::text_area("", {10, 92, 130, 96}).named("broken"));
    documents.add(sim::text_area("", {200, 92, 130, 96}).named("lines"));
    return s;
}

// A menu opening over its window's field and past its window's edge, and closing again, is
// repainted as a whole painting shows it, and shows.
TEST(OpenMenus, RepaintedAsIfPaintedWhole) {
    sim::Mac mac{files_desktop()};
    base::Scoped<platform::Backend> installed(mac);
    const Rect screen{0, 0, 1440, 900};
    struct Step {
        const char* change;
        std::function<void()> make;
    };
    // The steps run in order on one desktop, each starting from the menus that the step before
    // left open or closed.
    const Step steps[] = {
        {"a context menu opened past the display's edge",
         [&] {
             // Over the row "Report.txt", which covers {910, 636, 500, 22} on the screen and
             // carries the context menu.
             mac.user_move_pointer({1300, 646});
             mac.user_press_button(1);
             mac.user_release_button(1);
         }},
        {"the menu closed by a click elsewhere",
         [&] {
             // Far from the Files window, so the click has no effect other than closing the menu.
             mac.user_click({100, 100});
         }},
        {"a pop-up button's menu opened below its window",
         [&] {
             mac.user_click({1350, 772});
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        auto before = shoot(std::nullopt, screen);
        step.make();
        auto after = shoot(std::nullopt, screen);
        // Forces the next capture to be painted whole; without it that capture could reuse the
        // very frame it is meant to check.
        base::spare_memory::let_go();
        auto whole = shoot(std::nullopt, screen);
        ASSERT_TRUE(before && after && whole);
        // Makes sure that the menu really came or went, since two unchanged pictures would pass
        // the comparison below.
        EXPECT_FALSE(after->image.same_pixels(before->image));
        EXPECT_TRUE(after->image.same_pixels(whole->image));
    }
}

// A word too long for its text area breaks between two characters with no hyphen drawn: its
// lines look exactly as the same lines broken by the text itself.
TEST(TextAreas, BreakALongWordWithoutAHyphen) {
    sim::Mac mac{files_desktop()};
    base::Scoped<platform::Backend> installed(mac);
    const std::string word = "Supercalifragilisticexpialidocious";
    mac.app_set_attribute("broken", "AXValue", platform::Value::string(word));
    // The area {10, 92} inside a window at {900, 600}.
    const Rect broken{910, 692, 130, 96};
    std::string lines;
    // Gathers the pieces painted inside the area and joins them with line breaks, which recovers
    // where the word was broken.
    for (const sim::TextRun& run : mac.painted_text())
        if (base::intersection(run.rect, broken)) lines += (lines.empty() ? "" : "\n") + run.text;
    // If the word fitted on one line nothing would be tested, so at least one break is required.
    ASSERT_NE(lines.find('\n'), std::string::npos) << lines;
    // The other area gets the same pieces with real line breaks, so it has no long word left to
    // divide.
    mac.app_set_attribute("lines", "AXValue", platform::Value::string(lines));
    auto shot = shoot(std::nullopt, Rect{0, 0, 1440, 900});
    ASSERT_TRUE(shot);
    // A hyphen drawn at a break would appear only in the first area and make the pixels differ.
    EXPECT_TRUE(part(*shot, broken, 2).same_pixels(part(*shot, {1100, 692, 130, 96}, 2)));
}

} // namespace

namespace {

// Icon buttons and images, each described by what it shows.
TEST(PaintedIcons, EachDescriptionHasItsOwnPicture) {
    const char* names[] = {"Search",   "Close",    "Add",    "Remove", "Back",    "Forward",
                           "Settings", "Share",    "Trash",  "Star",   "Refresh", "Home",
                           "Menu",     "Download", "Rocket", "Palette"};
    sim::Scene scene;
    auto& toolbar = scene.app("Tools").window("Toolbar", {100, 100, 680, 80});
    toolbar.number = 80;
    // Icons are 32 points wide and start 40 apart, so neighbours do not touch. The sixteenth
    // starts at 620 and ends at 652, inside the toolbar's 680.
    double x = 20;
    for (const char* name : names) {
        sim::ElementSpec icon = sim::element("AXImage");
        // The only thing besides its position that sets one icon apart from another, so differing
        // pictures have to come from it.
        icon.description = name;
        icon.frame = Rect{x, 36, 32, 32};
        toolbar.add(std::move(icon));
        x += 40;
    }
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> installed(mac);
    // Filled in by hand instead of being read from the window list. Number, pid and bounds have to
    // agree with the scene, because the capture compares them before it takes the picture.
    Window w;
    w.owner = "Tools";
    w.number = 80;
    w.pid = mac.pid_of("Tools");
    w.bounds = {100, 100, 680, 80};
    auto shot = shoot(w, w.bounds);
    ASSERT_TRUE(shot) << shot.error();
    auto path = std::filesystem::path(testing::TempDir()) / "pavonix-icons.png";
    write_png(shot->image, path);
    std::printf("icons as captured: %s\n", path.c_str());

    std::vector<Image> pictures;
    // The window's origin of 100 is added to each icon's place: 100 + 20 + 40 * i across and 100 +
    // 36 down.
    for (std::size_t i = 0; i < std::size(names); ++i)
        pictures.push_back(part(*shot, {120 + 40.0 * i, 136, 32, 32}, 2));
    // Each pair is compared once, 16 * 15 / 2 = 120 in all, and a failure names the two
    // descriptions that look alike.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        for (std::size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_FALSE(pictures[i].same_pixels(pictures[j])) << names[i] << " " << names[j];
}

} // namespace
