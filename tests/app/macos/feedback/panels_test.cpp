/*
 * Checks the frame, notice and answer panels by sending requests to a real panel controller
 * through its feedback channel, with a simulated Mac and a hand-moved clock beneath it. A test
 * builds a MainThread, which installs both, then serves a command: the request enters the channel,
 * one controller tick carries it out, and the verdict comes back on a reply channel. Expiry,
 * pointer moves, pauses and blocked apps take effect on a tick, so a test changes the clock or the
 * Mac first and ticks afterwards. Pause, blocklist, sharing and notice records are reached through
 * functions and globals outside the fixture. The last tests render whole panels and compare them
 * with stored pictures.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/feedback/images.h"
#include "app/macos/feedback/panels.h"
#include "app/macos/feedback/views.h"
#include "app/macos/process/panel.h"
#include "base/clock.h"
#include "engine/blocklist.h"
#include "engine/macos/desktop.h"
#include "platform/appkit.h"
#include "platform/appkit/click.h"
#include "platform/appkit/image.h"
#include "platform/appkit/render.h"
#include "sim/mac.h"
#include "temp_home.h"
#include "test_pictures.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

using namespace std::chrono_literals;
namespace appkit = platform::appkit;
namespace feedback = app::macos::feedback;
using feedback::views::Panels;

// The scene many expected numbers below rest on: one 1440 x 900 display and two ordinary windows,
// with Notes in front. Changing the size shifts the panel frames, and adding a window breaks the
// test that counts what is left on screen after a dismissal.
sim::Scene desktop(std::vector<sim::DisplaySpec> displays = {{1, {0, 0, 1440, 900}, 2}}) {
    sim::Scene scene;
    scene.displays = std::move(displays);
    scene.app("Notes", "com.example.notes").window("Notes", {100, 100, 600, 400});
    scene.app("Game", "com.example.game").window("Game", {300, 200, 400, 300});
    scene.frontmost = "Notes";
    scene.pointer = {700, 450};
    return scene;
}

// The main thread's side of the channel, driven tick by tick on virtual time.
struct MainThread {
    // Expected titles and errors are compared as English text, so the language is fixed here and
    // not taken from the machine running the tests.
    explicit MainThread(sim::Scene scene = desktop()) : mac(std::move(scene)) {
        ::setenv("PAVONIX_LANG", "en", 1);
    }

    // Sends one request through the channel and serves it with one tick.
    feedback::Verdict serve(feedback::Command command) {
        // Each request carries its own reply channel, so the verdict read below belongs to this
        // command and to no earlier one.
        auto [reply, verdicts] = app::channel::make<feedback::Verdict>();
        // A false result means the channel took the request. The deadline lies ahead of the
        // virtual clock, which stands still until a test advances it, so the request cannot expire
        // before the tick.
        EXPECT_FALSE(handle.sender().try_send(
            {std::move(reply), std::move(command), base::now() + feedback::deadline}));
        tick();
        // The read does not wait: the single tick above must already have answered. A missing
        // verdict becomes an error, so the calling test fails and does not hang.
        auto [status, verdict] = verdicts.try_recv();
        if (!verdict) return base::err("no verdict");
        return *verdict;
    }
    // Besides driving the controller, each tick checks that it wants to go on; a tick that asks to
    // end fails the test at once.
    void tick() { EXPECT_EQ(controller.refresh().kind, app::macos::panel::Tick::Kind::go_on); }
    Panels& panels() { return controller.panels(); }
    // A panel can exist and still be hidden, so holding a pointer to it proves nothing about what
    // is seen. This looks for the window's number in the Mac's window order; a null window counts
    // as not on screen.
    bool on_screen(const appkit::Window* w) {
        if (!w) return false;
        auto order = mac.window_order();
        return std::find(order.begin(), order.end(), w->number()) != order.end();
    }
    // Returns copies of the frames, in panel order, so a test can keep the list and compare it
    // after a later request. Without a highlight the list is empty.
    std::vector<base::Rect> frame_panels() {
        std::vector<base::Rect> out;
        if (panels().highlight)
            for (auto& p : panels().highlight->panels)
                out.push_back(p->frame);
        return out;
    }

    // The order of these members matters. They are built from the top down, so the clock and the
    // simulated Mac are installed before the controller exists, and destroyed from the bottom up,
    // so the controller goes while both are still in place.
    base::ManualClock clock;
    base::Scoped<base::Clock> clock_installed{clock};
    sim::Mac mac;
    base::Scoped<platform::Backend> installed{mac};
    std::pair<app::channel::Sender<app::macos::ExitReport>,
              app::channel::Receiver<app::macos::ExitReport>>
        exit = app::channel::make<app::macos::ExitReport>();
    std::pair<feedback::Feedback, app::channel::Receiver<feedback::Request>> channel =
        feedback::Feedback::channel(true);
    // A copy of the sending side, kept for the tests; the receiving side is moved into the
    // controller below, so channel.second must not be used afterwards.
    feedback::Feedback handle = channel.first;
    app::macos::panel::Controller controller{std::move(exit.second), std::move(channel.second)};
};

// The rectangles count from the top left of the first display with y downwards, unlike the panel
// frames they lead to, which count from the bottom.
feedback::Frame frame(std::vector<base::Rect> rects, std::string label = "",
                      base::Duration timeout = 30s) {
    return {std::move(rects), std::move(label),
            std::chrono::duration_cast<std::chrono::milliseconds>(timeout)};
}

// Finds the label among the panel's direct subviews. Null is an ordinary answer here: a blank
// label, or a panel too narrow for one, has no tab.
const appkit::Label* tab_of(const appkit::Window& panel) {
    for (const auto& v : panel.content_view->subviews())
        if (v->kind() == appkit::View::Kind::label)
            return static_cast<const appkit::Label*>(v.get());
    return nullptr;
}

// AppKit's y runs upwards, so a rectangle at y 100, 50 high, on the 900-point display has its
// bottom at 900 - 150 = 750. A tab adds 24 points above it (50 + 24 = 74) and widens the panel to
// at least 278. Where those 24 points do not fit below the display's top, the height stays and the
// tab moves inside, at 50 - 24 = 26, or at 0 when the frame is lower than 24.
TEST(FramePanels, GeometryOnOneAndTwoDisplays) {
    struct Case {
        const char* name;
        std::vector<base::Rect> rects;
        std::string label;
        std::vector<base::Rect> panels; // AppKit screen coordinates
        std::vector<std::optional<base::Rect>> tabs;
    };
    // The second display sits right of the first, top-aligned: AppKit frame (1440, 132).
    std::vector<sim::DisplaySpec> two = {{1, {0, 0, 1440, 900}, 2}, {2, {1440, 0, 1024, 768}, 1}};
    // In the narrow case only 1440 - 1400 = 40 points remain to the display's edge, so the panel
    // is 40 wide and has no tab, yet it keeps the extra height. The frame across two displays is
    // split at x 1440: the first part again has 40 points and no tab, while the second, 60 wide,
    // has room to grow to 278 and carries the label.
    const Case cases[] = {
        {"tab above", {{100, 100, 200, 50}}, "Save", {{100, 750, 278, 74}}, {{{4, 52, 270, 21}}}},
        {"tab inside near the top",
         {{100, 10, 200, 50}},
         "Save",
         {{100, 840, 278, 50}},
         {{{4, 26, 270, 21}}}},
        {"low frame near the top",
         {{100, 5, 200, 20}},
         "Save",
         {{100, 875, 278, 20}},
         {{{4, 0, 270, 21}}}},
        {"blank label", {{100, 100, 200, 50}}, "   ", {{100, 750, 200, 50}}, {std::nullopt}},
        {"narrow tab at the right edge",
         {{1400, 100, 30, 50}},
         "Save",
         {{1400, 750, 40, 74}},
         {std::nullopt}},
        {"label on the first only",
         {{100, 100, 200, 50}, {500, 500, 20, 20}},
         "Go",
         {{100, 750, 278, 74}, {500, 380, 20, 20}},
         {{{4, 52, 270, 21}}, std::nullopt}},
        {"across two displays",
         {{1400, 100, 100, 50}},
         "Both",
         {{1400, 750, 40, 74}, {1440, 750, 278, 74}},
         {std::nullopt, {{4, 52, 270, 21}}}},
    };
    for (const Case& c : cases) {
        MainThread main(desktop(two));
        auto verdict = main.serve(frame(c.rects, c.label));
        ASSERT_TRUE(verdict) << c.name << ": " << verdict.error();
        EXPECT_TRUE(*verdict);
        EXPECT_EQ(main.frame_panels(), c.panels) << c.name;
        ASSERT_TRUE(main.panels().highlight);
        // The frames above are compared with EXPECT, which lets the test run on after a mismatch.
        // Stopping at the shorter list keeps a wrong number of panels from turning into a read
        // past the end.
        for (std::size_t i = 0; i < c.tabs.size() && i < main.panels().highlight->panels.size();
             ++i) {
            const auto& p = *main.panels().highlight->panels[i];
            EXPECT_TRUE(p.ignores_mouse_events && !p.has_shadow) << c.name;
            EXPECT_EQ(p.level, 25);
            const appkit::Label* tab = tab_of(p);
            EXPECT_EQ(tab ? std::optional(tab->frame) : std::nullopt, c.tabs[i]) << c.name;
            if (tab) {
                EXPECT_EQ(tab->text, c.label);
            }
        }
    }
}

// The label tab shows one line, as the Mac's label does: a long label runs on to the tab's
// right edge and is cut there, never wrapped into the 21 points (which would leave "Save" alone
// on the first line here).
TEST(FramePanels, ALongLabelStaysOnOneLine) {
    for (const std::string label :
         {"Save", "Save СохранитьИзмененияИОтправитьЗаказПокупателюПоПочте"}) {
        MainThread main;
        ASSERT_TRUE(main.serve(frame({{100, 100, 300, 120}}, label)));
        const auto& panel = *main.panels().highlight->panels[0];
        const appkit::Label* tab = tab_of(panel);
        ASSERT_TRUE(tab);
        EXPECT_FALSE(tab->wraps);
        // The tab's light letters on its orange, row by row from the panel's top.
        platform::Image image = appkit::render(panel);
        // Image rows count from the top but the tab's y counts from the panel's bottom, hence the
        // conversion. For a 74-point panel with its tab at 52, 21 high, the first row is 74 - 52 -
        // 21 = 1.
        double top = panel.frame.height - tab->frame.y - tab->frame.height;
        double rightmost = 0;
        for (double y = top; y < top + tab->frame.height; ++y) {
            auto row = image.row(static_cast<std::uint32_t>(y));
            for (double x = tab->frame.x; x < tab->frame.right(); ++x) {
                auto i = static_cast<std::size_t>(x) * 4;
                // Four bytes make a pixel. All three colours must be bright, which the orange is
                // not, so rightmost ends as the furthest column holding part of a letter, or 0 if
                // none was drawn.
                if (row[i] > 200 && row[i + 1] > 200 && row[i + 2] > 200) rightmost = x;
            }
        }
        // The two labels check opposite ends: the short one must stop near the left edge, which
        // shows that the scan does not take the background for text, and the long one must reach
        // the last 20 points of the tab.
        if (label == "Save")
            EXPECT_LT(rightmost, tab->frame.x + 60) << label;
        else
            EXPECT_GT(rightmost, tab->frame.right() - 20) << label;
    }
}

// A refused request must leave the earlier highlight alone, so the frames are noted before the
// refusal and compared after it.
TEST(FramePanels, RefusalsKeepWhatIsShown) {
    MainThread main;
    ASSERT_TRUE(main.serve(frame({{10, 10, 50, 50}})));
    auto shown = main.frame_panels();
    EXPECT_EQ(main.serve(frame({{5000, 5000, 10, 10}})).error(),
              "The highlight is outside the active displays");
    EXPECT_EQ(main.frame_panels(), shown);
    // A frame partly on the display replaces the highlight.
    ASSERT_TRUE(main.serve(frame({{5000, 5000, 10, 10}, {1430, 890, 20, 20}})));
    // The rectangle wholly outside is dropped without an error because the other one is partly
    // visible. That one is cut to the display: 1440 - 1430 = 10 wide and 900 - 890 = 10 high,
    // touching the bottom edge at y 0.
    EXPECT_EQ(main.frame_panels(), (std::vector<base::Rect>{{1430, 0, 10, 10}}));

    main.mac.user_set_displays({});
    EXPECT_EQ(main.serve(frame({{10, 10, 50, 50}})).error(), "No display is available");
    EXPECT_EQ(main.serve(feedback::Answer{"", "text", {}}).error(), "No display is available");
}

TEST(NoticePanel, FrameTextsAndRecord) {
    struct Case {
        base::Rect display;
        base::Rect panel;
    };
    // The notice sits 16 points from the right edge and 20 from the bottom: 1440 - 380 - 16 =
    // 1044. On the 320-point display the width shrinks to 320 - 24 = 296, which gives x = 320 -
    // 296 - 16 = 8.
    for (auto [display, expected] : {Case{{0, 0, 1440, 900}, {1044, 20, 380, 102}},
                                     Case{{0, 0, 320, 480}, {8, 20, 296, 102}}}) {
        MainThread main(desktop({{1, display, 1}}));
        auto verdict = main.serve(feedback::Notify{"", true});
        ASSERT_TRUE(verdict && *verdict);
        const appkit::Window& p = *main.panels().notice->panel;
        EXPECT_EQ(p.frame, expected);
        EXPECT_EQ(p.title, "Your answer is needed");
        EXPECT_TRUE(main.on_screen(&p));
        // An empty text shows the title twice.
        auto& views = p.content_view->subviews();
        ASSERT_EQ(views.size(), 3u);
        EXPECT_EQ(static_cast<const appkit::Label&>(*views[0]).text, "Your answer is needed");
        EXPECT_EQ(static_cast<const appkit::Label&>(*views[1]).text, "Your answer is needed");
        EXPECT_EQ(p.content_view->layer->border, feedback::views::NOTICE_ASK);
    }

    MainThread main;
    // Notices were already served in the loop above, so the count is taken as a starting point and
    // the new id is checked relative to it. The lock ends with the lambda and is not held while
    // the next requests are served.
    std::uint64_t shown = [] {
        std::lock_guard lock(app::macos::activity::ACTIVITY_STATE.mutex);
        return app::macos::activity::ACTIVITY_STATE.state.notices;
    }();
    ASSERT_TRUE(main.serve(feedback::Notify{"Build finished", false}));
    ASSERT_TRUE(main.serve(feedback::Notify{"Second", false}));
    std::lock_guard lock(app::macos::activity::ACTIVITY_STATE.mutex);
    const auto& state = app::macos::activity::ACTIVITY_STATE.state;
    ASSERT_TRUE(state.notice);
    EXPECT_EQ(state.notice->text, "Second");
    // Both notices advance the count, although the record keeps the text of the latest one only.
    EXPECT_EQ(state.notice->id, shown + 2);
    // Exact equality works because the virtual clock has not moved since the notice was served.
    // This is the record's deadline, not the panel's: a plain notice's panel is gone within 12
    // seconds in the timeout test below.
    EXPECT_EQ(state.notice->deadline, base::now() + 30s);
    // Notices are not tool calls.
    EXPECT_EQ(state.calls, 0u);
}

// The verdict is an error and no panel appears, but the text must still reach the activity record.
// The recording therefore must not depend on the panel having been shown.
TEST(NoticePanel, WithoutADisplayTheNoticeIsStillRecorded) {
    MainThread main;
    main.mac.user_set_displays({});
    EXPECT_EQ(main.serve(feedback::Notify{"Done here", false}).error(), "No display is available");
    EXPECT_FALSE(main.panels().notice);
    std::lock_guard lock(app::macos::activity::ACTIVITY_STATE.mutex);
    ASSERT_TRUE(app::macos::activity::ACTIVITY_STATE.state.notice);
    EXPECT_EQ(app::macos::activity::ACTIVITY_STATE.state.notice->text, "Done here");
}

// The answer is centred vertically in the display's height less 24: (876 - 108) / 2 = 384, and on
// the smaller display (456 - 108) / 2 = 174. Long text stops growing the panel at 74 percent of
// that height. Like the notice, it keeps 16 points from the right edge. The title served is only
// white space, which must fall back to the default one.
TEST(AnswerPanel, HeightAndPlacement) {
    std::string long_text;
    for (int i = 0; i < 200; ++i)
        long_text += "line of the answer\n";
    struct Case {
        base::Rect display;
        std::string text;
        base::Rect panel;
    };
    const Case cases[] = {
        {{0, 0, 1440, 900}, "short", {964, 384, 460, 108}},
        {{0, 0, 640, 480}, "short", {384, 174, 240, 108}},
        {{0, 0, 1440, 900}, long_text, {964, (876 - 0.74 * 876) / 2, 460, 0.74 * 876}},
    };
    for (const Case& c : cases) {
        MainThread main(desktop({{1, c.display, 1}}));
        ASSERT_TRUE(main.serve(feedback::Answer{" \t", c.text, {}}));
        const appkit::Window& p = *main.panels().answer;
        EXPECT_NEAR(p.frame.x, c.panel.x, 1e-9);
        EXPECT_NEAR(p.frame.y, c.panel.y, 1e-9);
        EXPECT_NEAR(p.frame.width, c.panel.width, 1e-9);
        EXPECT_NEAR(p.frame.height, c.panel.height, 1e-9);
        EXPECT_EQ(p.title, "AI answer");
    }
}

// The answer's text is the whole document under its scroller: a long one scrolls to its last
// line; one that fits neither scrolls nor takes the wheel.
TEST(AnswerPanel, ItsTextScrollsAsFarAsItGoes) {
    std::string long_text;
    for (int i = 1; i <= 24; ++i)
        long_text += "Paragraph " + std::to_string(i) +
                     ": the quick brown fox jumps over the lazy dog, and the answer goes on.\n";
    MainThread main;
    // The long answer is served first and the short one replaces it in the same fixture, so the
    // second round also shows that no scroll offset is carried over.
    for (bool fits : {false, true}) {
        ASSERT_TRUE(main.serve(feedback::Answer{"", fits ? "One paragraph." : long_text, {}}));
        const appkit::Window& p = *main.panels().answer;
        auto& area = static_cast<appkit::ScrollView&>(*p.content_view->subviews().back());
        ASSERT_EQ(area.kind(), appkit::View::Kind::scroll);
        const appkit::TextView& text = *area.text_view();
        // The inset lies both above and below the text, so it counts twice. Leaving it out would
        // put the end of the scroll range short of the last line.
        double whole = text.used_height() + 2 * text.container_inset.height;
        EXPECT_DOUBLE_EQ(text.frame.height, std::max(whole, area.frame.height)) << fits;
        EXPECT_EQ(whole > area.frame.height, !fits);
        // The wheel, far down, over the middle of the text.
        bool taken = appkit::scroll_own_window(p.number(), {p.frame.width / 2, p.frame.height / 2},
                                               {0, -100000});
        EXPECT_EQ(taken, !fits);
        // The wheel step is far larger than the document, so the offset must be held at the last
        // position that still fills the area.
        EXPECT_DOUBLE_EQ(area.content_offset.y, fits ? 0 : whole - area.frame.height);
    }
}

TEST(AnswerPanel, LightMarkdown) {
    ::setenv("PAVONIX_LANG", "en", 1);
    auto texts = [](std::string_view text) {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& run : feedback::views::answer_runs(text))
            out.emplace_back(run.text, run.font.size);
        return out;
    };
    using Runs = std::vector<std::pair<std::string, double>>;
    // Code in Menlo 13, which the system has.
    EXPECT_EQ(texts("```\n# not a heading\n```\n"), (Runs{{"# not a heading\n", 13}}));
    // A heading or list mark counts only with a space after it, so "###word" and "-x" stay plain
    // text at size 14. The carriage return is dropped, and the last line gains the newline it
    // lacked.
    EXPECT_EQ(
        texts("###word\n### Title\n-x\n- item\r\nplain"),
        (Runs{
            {"###word\n", 14}, {"Title\n", 18}, {"-x\n", 14}, {"• item\n", 14}, {"plain\n", 14}}));
}

TEST(AnswerPanel, PicturesAreScaledToFit) {
    MainThread main;
    auto png = [](int w, int h) {
        appkit::Window window({0, 0, static_cast<double>(w), static_cast<double>(h)},
                              appkit::style::borderless, true);
        auto path = std::filesystem::temp_directory_path() / "pavonix-answer-picture.png";
        EXPECT_TRUE(appkit::write_png(window, path));
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::filesystem::remove(path);
        return bytes;
    };
    // The last entry cannot be decoded. It must be left out without failing the answer, which is
    // why four pictures go in and three sizes are expected.
    ASSERT_TRUE(main.serve(feedback::Answer{
        "Pictures", "", {png(808, 100), png(100, 720), png(50, 40), "not a picture"}}));
    std::vector<base::Size> sizes;
    auto* area = main.panels().answer->content_view->subviews().back().get();
    ASSERT_EQ(area->kind(), appkit::View::Kind::scroll);
    for (const auto& run : static_cast<appkit::ScrollView*>(area)->text_view()->runs)
        if (run.attachment) sizes.push_back(run.attachment_size);
    // W - 56 = 404 wide at most, 360 high at most.
    EXPECT_EQ(sizes, (std::vector<base::Size>{{404, 50}, {50, 360}, {50, 40}}));
}

// The move to (800, 450) comes before the watch begins, so it becomes the starting point and does
// not dismiss. Being 3 points away from there is tolerated; (803, 454) is 3 across and 4 along, 5
// in a straight line, and closes the highlight. The two windows left are those of Notes and Game.
TEST(Dismissal, PointerMoveAfterTheWatchDelay) {
    MainThread main;
    ASSERT_TRUE(main.serve(frame({{10, 10, 50, 50}})));
    main.clock.advance(100ms);
    main.mac.user_move_pointer({800, 450}); // before 0.16 s only the expiry counts
    main.tick();
    main.clock.advance(60ms);
    main.tick(); // the first look: the pointer is where it is now
    ASSERT_TRUE(main.panels().highlight);
    main.mac.user_move_pointer({803, 450});
    main.tick();
    ASSERT_TRUE(main.panels().highlight);
    main.mac.user_move_pointer({803, 454});
    main.tick();
    EXPECT_FALSE(main.panels().highlight);
    EXPECT_EQ(main.mac.window_order().size(), 2u);
}

// The highlight is still up at 1,999 ms and gone at exactly 2,000, so reaching the deadline counts
// as expired. A question outlasts a plain notice by far and is still there after 3,599 seconds.
TEST(Dismissal, TimeoutsAndTheCloseButton) {
    MainThread main;
    ASSERT_TRUE(main.serve(frame({{10, 10, 50, 50}}, "", 2s)));
    ASSERT_TRUE(main.serve(feedback::Notify{"Done", false}));
    main.clock.advance(1999ms);
    main.tick();
    EXPECT_TRUE(main.panels().highlight);
    main.clock.advance(1ms);
    main.tick();
    EXPECT_FALSE(main.panels().highlight);
    main.clock.advance(10s);
    main.tick();
    EXPECT_FALSE(main.panels().notice);

    ASSERT_TRUE(main.serve(feedback::Notify{"Question", true}));
    main.clock.advance(3599s);
    main.tick();
    ASSERT_TRUE(main.panels().notice);
    // The notice's close button closes it; the answer's closes only the answer.
    ASSERT_TRUE(main.serve(feedback::Answer{"", "text", {}}));
    auto* close = static_cast<appkit::Button*>(
        main.panels().notice->panel->content_view->find_tag(feedback::views::NOTICE_TAG));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->title, "Close");
    // No tick follows the press: the button's own action must close the panel at once.
    close->press();
    EXPECT_FALSE(main.panels().notice);
    EXPECT_TRUE(main.panels().answer);
    static_cast<appkit::Button*>(main.panels().answer->content_view->find_tag(1))->press();
    EXPECT_FALSE(main.panels().answer);
}

// Stopping takes the highlight down on the next tick but leaves the answer for the user to read.
// While paused, new frames and answers are refused, whereas notices and the two removing commands
// still work. The final check shows that neither removal touches the notice.
TEST(Dismissal, StopClearsFramesAndGatesCommands) {
    MainThread main;
    ASSERT_TRUE(main.serve(frame({{10, 10, 50, 50}})));
    ASSERT_TRUE(main.serve(feedback::Answer{"", "text", {}}));
    app::macos::activity::stop();
    main.tick();
    EXPECT_FALSE(main.panels().highlight);
    EXPECT_TRUE(main.panels().answer);
    EXPECT_EQ(main.serve(frame({{10, 10, 50, 50}})).error(), "Pavonix is paused");
    EXPECT_EQ(main.serve(feedback::Answer{"", "text", {}}).error(), "Pavonix is paused");
    EXPECT_EQ(main.serve(feedback::Notify{"Still shown", false}), feedback::Verdict(true));
    EXPECT_EQ(main.serve(feedback::Clear{}), feedback::Verdict(true));
    EXPECT_EQ(main.serve(feedback::RemoveAnswer{}), feedback::Verdict(true));
    EXPECT_FALSE(main.panels().answer);
    EXPECT_TRUE(main.on_screen(main.panels().notice->panel.get()));
}

// The block treats the panels differently: the highlight is destroyed, while the answer is kept
// and only taken off screen, so it can return once Notes is in front again.
TEST(Dismissal, ABlockedAppInFrontHidesThePanelsUntilItLeaves) {
    engine::blocklist::set_blocked({"Game"});
    MainThread main;
    ASSERT_TRUE(main.serve(frame({{10, 10, 50, 50}})));
    ASSERT_TRUE(main.serve(feedback::Answer{"", "text", {}}));
    main.mac.user_activate(main.mac.pid_of("Game"));
    main.clock.advance(250ms);
    main.tick();
    EXPECT_FALSE(main.panels().highlight);
    ASSERT_TRUE(main.panels().answer);
    EXPECT_FALSE(main.on_screen(main.panels().answer.get()));

    EXPECT_EQ(main.serve(frame({{10, 10, 50, 50}})).error(),
              "The foreground application is blocked");
    // False is not an error: the notice was accepted and recorded, and its panel exists, but it is
    // not visible yet. A new frame in the same state is refused outright.
    EXPECT_EQ(main.serve(feedback::Notify{"Waiting", false}), feedback::Verdict(false));
    EXPECT_FALSE(main.on_screen(main.panels().notice->panel.get()));
    EXPECT_EQ(app::macos::activity::notice_text(1), "Waiting");

    main.mac.user_activate(main.mac.pid_of("Notes"));
    main.clock.advance(250ms);
    main.tick();
    EXPECT_TRUE(main.on_screen(main.panels().notice->panel.get()));
    EXPECT_TRUE(main.on_screen(main.panels().answer.get()));
}

// The setting must reach a panel that is already open, on the next tick. The Mac reports bounds
// from the top, so the notice at y 20, 102 high, appears at 900 - 20 - 102 = 778.
TEST(Dismissal, SharingFollowsTheSetting) {
    MainThread main;
    ASSERT_TRUE(main.serve(feedback::Notify{"Shared?", false}));
    EXPECT_TRUE(main.mac.shared_overlays().empty());
    app::macos::set_share_overlays(true);
    main.tick();
    ASSERT_EQ(main.mac.shared_overlays().size(), 1u);
    EXPECT_EQ(main.mac.shared_overlays()[0].bounds, (base::Rect{1044, 778, 380, 102}));
}

TEST(ChannelOnTheMainThread, ExpiredRequestsAreNotCarriedOut) {
    MainThread main;
    auto [reply, verdicts] = app::channel::make<feedback::Verdict>();
    // Sent by hand because serve sets a deadline in the future. This one equals the present
    // moment, which already counts as expired; the tick must still reply, and must not show the
    // notice.
    main.handle.sender().try_send({reply, feedback::Notify{"late", false}, base::now()});
    main.tick();
    EXPECT_EQ(verdicts.try_recv().second->error(), "Pavonix's feedback request expired");
    EXPECT_FALSE(main.panels().notice);
}

// The panels as a person sees them, compared with the pictures checked by eye. Set
// PAVONIX_UPDATE_GOLDEN=1 to write them anew.
void expect_like_golden(const appkit::Window& window, const std::string& name) {
    // The ASSERT checks in this helper end the helper alone; the calling test goes on to its next
    // panel, so one run can report several differing pictures.
    std::filesystem::path golden =
        std::filesystem::path(PAVONIX_TESTS_DIR) / "app/macos/feedback/golden" / (name + ".png");
    auto out = std::filesystem::temp_directory_path() / ("pavonix-" + name + ".png");
    ASSERT_TRUE(appkit::write_png(window, out, 2));
    // With the variable set, the new picture replaces the stored one before both are read, so the
    // comparison then matches a picture with itself. Such a run proves nothing until the written
    // files have been looked at.
    if (std::getenv("PAVONIX_UPDATE_GOLDEN"))
        std::filesystem::copy_file(out, golden, std::filesystem::copy_options::overwrite_existing);
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        return appkit::decode_image(bytes);
    };
    auto got = read(out);
    auto want = read(golden);
    ASSERT_TRUE(got && want) << golden;
    // Equal sizes are required before the loops, which index both pictures by the first one's rows
    // and columns.
    ASSERT_EQ(got->width(), want->width());
    ASSERT_EQ(got->height(), want->height());
    // Font rasterising may differ slightly between machines: count clearly different pixels.
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < got->height(); ++y) {
        auto a = got->row(y), b = want->row(y);
        for (std::size_t x = 0; x < a.size(); x += 4) {
            int d = 0;
            for (int c = 0; c < 4; ++c)
                d = std::max(d, std::abs(int(a[x + c]) - int(b[x + c])));
            // A pixel counts once, by its most different channel: 200 against 248 passes and 200
            // against 249 does not.
            if (d > 48) ++differ;
        }
    }
    // Fewer than one pixel in a hundred may differ. A picture of 760 x 204 has 155,040 pixels, so
    // 1,550 is already too many.
    EXPECT_LT(differ, got->width() * got->height() / 100) << name << " differs from " << golden;
}

// Each panel is compared right after it is served, since the second notice takes the place of the
// first and the reference taken from panels() would then show the wrong one.
TEST(Golden, NoticeAndAnswerPanels) {
    MainThread main;
    ASSERT_TRUE(main.serve(feedback::Notify{
        "The report is ready in Documents. I renamed the old copy and kept both versions.",
        false}));
    expect_like_golden(*main.panels().notice->panel, "notice");
    ASSERT_TRUE(main.serve(feedback::Notify{"Which folder should I use?", true}));
    expect_like_golden(*main.panels().notice->panel, "question");
    ASSERT_TRUE(main.serve(feedback::Answer{"Disk usage",
                                            "# Summary\nThe largest folders are:\n- Movies: 120 "
                                            "GB\n- Photos: 64 GB\n```\ndu -sh ~/*\n```\n"
                                            "Nothing was deleted.",
                                            {}}));
    expect_like_golden(*main.panels().answer, "answer");
    ASSERT_TRUE(main.serve(frame({{100, 100, 300, 120}}, "Save button")));
    expect_like_golden(*main.panels().highlight->panels[0], "frame");
}

TEST(Golden, AnswerWithPictures) {
    MainThread main;
    // A capture of the Notes window as an answer makes it, and a chart file as it is read.
    engine::macos::Desktop desk;
    // The rectangle is exactly the Notes window's frame in the default scene, so moving that
    // window there changes this golden picture too.
    auto shot = desk.screenshot_with_annotations(
        engine::macos::ShotTarget{std::nullopt, std::nullopt, base::Rect{100, 100, 600, 400}}, 1280,
        85, false);
    ASSERT_TRUE(shot) << shot.error();
    testing_support::TempHome home;
    testing_support::write_file(home.home() / "chart.png", test_pictures::png(400, 160));
    auto chart = feedback::images::file_picture((home.home() / "chart.png").string());
    ASSERT_TRUE(chart) << chart.error();
    // An answer takes its pictures as encoded bytes in strings, so the screenshot's JPEG bytes are
    // copied into one, while the chart read from the file already has that form. Both formats thus
    // pass through the same decoding and scaling.
    ASSERT_TRUE(
        main.serve(feedback::Answer{"Window and chart",
                                    "## What I found\nThe Notes window, then the chart:",
                                    {std::string(shot->jpeg.begin(), shot->jpeg.end()), *chart}}));
    expect_like_golden(*main.panels().answer, "answer-pictures");
}

} // namespace
