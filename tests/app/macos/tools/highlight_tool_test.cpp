/*
 * Runs the highlight tool against a simulated Mac and a fake main thread, and checks the reply,
 * the frames sent for drawing and the place of the pointer. Arguments go as JSON through the
 * record's decoder into the server, which posts Frame commands that the fixture reads back.
 * Element IDs exist once screen has mapped the windows, so tests that use a real ID call it first.
 * Several switches, such as PIXELS_ONLY, READ_ONLY and the blocklist, live outside the fixture, so
 * tests that change them have to put them back.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/tools/feedback.h"
#include "app/macos/tools/observe.h"
#include "base/unicode.h"
#include "engine/blocklist.h"
#include "fake_main_thread.h"
#include "held_lock.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace feedback = app::macos::feedback;
using app::macos::Pavonix;
using app::macos::mcp::CallOutcome;
using app::macos::mcp::Json;
using app::macos::mcp::TextContent;
using base::Rect;

// The one refusal shared by the calls that name no target, name several at once, give half a
// point, or add window where it does not apply.
constexpr std::string_view F =
    "Pass one of target, query, region, regions, or x and y. window scopes target or query";

// Element positions are relative to their window: Save at 10,10 in a window at 100,100 is at
// 110,110 on screen. The two OK buttons make that query ambiguous. Game covers x from 800 to 1100,
// an edge that the region cases depend on, and the pointer starts outside both windows.
sim::Scene scene() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 2}};
    auto& notes = s.app("Notes", "com.example.notes");
    auto& w = notes.window("Notes", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::button("Save", {10, 10, 80, 30}));
    w.add(sim::button("OK", {200, 10, 40, 30}));
    w.add(sim::button("OK", {250, 10, 40, 30}));
    auto& game = s.app("Game", "com.example.game");
    game.window("Game", {800, 100, 300, 200}).number = 20;
    s.order = {10, 20};
    s.frontmost = "Notes";
    s.pointer = {1000, 800};
    return s;
}

// Returns a telling string in place of a missing or odd reply, so a comparison fails with a
// readable message instead of a bad access.
std::string text_of(const CallOutcome& outcome) {
    if (!outcome || outcome->content.size() != 1) return "not one block";
    auto* text = std::get_if<TextContent>(&outcome->content.front());
    return text ? text->text : "not text";
}

// Blocks the Game application for the length of one test. The destructor resets the blocklist
// because it outlives the fixture.
class HighlightTool : public ::testing::Test {
  protected:
    HighlightTool() { engine::blocklist::set_blocked({"com.example.game"}); }
    ~HighlightTool() override { engine::blocklist::reset_for_tests(); }

    // The order of these members matters: backend refers to mac and server takes the handle of
    // main, so each is built after what it uses and destroyed before it.
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> backend{mac};
    testing_support::FakeMainThread main{true};
    Pavonix server{main.handle, std::make_shared<app::macos::SessionDesktop>()};

    CallOutcome call(const std::string& json) {
        auto args = feedback::HighlightArgs::deserialize(Json::parse(json));
        EXPECT_TRUE(args) << json;
        return server.highlight(std::move(*args));
    }
    // Picks the frames out of the commands posted so far, oldest first, so back() is the latest.
    // Commands pile up over the calls of one test.
    std::vector<feedback::Frame> frames() {
        std::vector<feedback::Frame> out;
        for (auto& c : main.commands())
            if (auto* f = std::get_if<feedback::Frame>(&c)) out.push_back(*f);
        return out;
    }
    // The ID the session's map gave the element with that title.
    std::string id_of(std::string_view title) {
        // An ID joins the window number and the element's number in that window, in the form 10.1.
        // The first match wins, so the title should be unique, as Save is.
        for (const auto& [window, table] : server.desktop->desktop.locators())
            for (const auto& [n, locator] : table)
                if (locator.identity.title == title) return fmt::format("{}.{}", window, n);
        ADD_FAILURE() << "no ID for " << title;
        return "";
    }
};

TEST_F(HighlightTool, RefusalsComeBeforeAnythingIsDrawnOrMoved) {
    struct Case {
        const char* args;
        std::string_view sentence;
        bool pixels_only = false;
    };
    // The limits are tried just past their ends: thirteen items where twelve are allowed, a
    // timeout of 601 and a wait of 11. In "10,10,5,5" the right edge lies left of the left one,
    // and this refuses the call although the first region is good. The last region reaches x 801,
    // one point into the Game window.
    const Case cases[] = {
        {R"({"all":true,"target":"10.1"})", "all is only valid with query"},
        {R"({"all":true})", "all is only valid with query"},
        {R"({})", F},
        {R"({"x":5})", F},
        {R"({"x":1,"y":2,"window":"w10"})", F},
        {R"({"region":"1,2,3,4","regions":["1,2,3,4"]})", F},
        {R"({"target":"10.1","query":"OK"})", F},
        {R"({"query":"OK","x":1,"y":2})", F},
        {R"({"y":3,"region":"1,2,3,4"})", F},
        {R"({"window":"w10","region":"1,2,3,4"})", F},
        {R"({"target":"10.1,,10.2"})", "Pass one to twelve comma-separated element IDs"},
        {R"({"target":"1.1,1.2,1.3,1.4,1.5,1.6,1.7,1.8,1.9,1.10,1.11,1.12,1.13"})",
         "Pass one to twelve comma-separated element IDs"},
        {R"({"regions":[]})", "Pass one to twelve regions"},
        {R"({"regions":["0,0,1,1","0,0,1,1","0,0,1,1","0,0,1,1","0,0,1,1","0,0,1,1","0,0,1,1",
            "0,0,1,1","0,0,1,1","0,0,1,1","0,0,1,1","0,0,1,1","0,0,1,1"]})",
         "Pass one to twelve regions"},
        {R"({"region":"1,2,3"})", "Region must be l,t,r,b"},
        {R"({"regions":["0,0,5,5","10,10,5,5"]})",
         "Region must be a positive rectangle in points: l,t,r,b"},
        {R"({"x":100,"y":100,"timeout":601})", "Duration must be between 0 and 600 seconds"},
        {R"({"query":"OK","wait":11})", "Duration must be between 0 and 10 seconds"},
        {R"({"query":"OK","wait":0})",
         "Multiple visible areas match the query. Use all=true or pass element IDs"},
        {R"({"target":"10.v3"})", "Use an element ID returned by screen"},
        {R"({"target":"10.1"})", "Use screen coordinates or enable element mapping in Pavonix",
         true},
        {R"({"query":"OK"})", "Use screen coordinates or enable element mapping in Pavonix", true},
        // Overlapping the blocked game's window by any amount.
        {R"({"region":"700,100,801,120"})", "The highlight intersects a blocked application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Set for every case, so a value of true does not leak into the next one. The last case
        // leaves it false for later tests.
        app::macos::PIXELS_ONLY = c.pixels_only;
        auto outcome = call(c.args);
        EXPECT_EQ(text_of(outcome), c.sentence);
        EXPECT_TRUE(outcome->is_error);
    }
    // Checked once after the loop, which covers all the refusals together.
    EXPECT_TRUE(main.commands().empty());
    EXPECT_EQ(mac.pointer(), (base::Point{1000, 800}));
}

// A point gets a 48 by 48 frame centred on it, so 100,200 starts at 76,176. The reply gives the
// centre of the first area, with halves rounded to even: 10.5 becomes 10 and 11.5 becomes 12.
// Timeouts below two seconds are raised to 2s, and an omitted one is 30s. Equal regions are kept
// as separate areas.
TEST_F(HighlightTool, PointsAndRegionsAreFramedAsGiven) {
    struct Case {
        const char* args;
        std::string result;
        std::vector<Rect> rects;
        std::chrono::milliseconds timeout;
    };
    const Case cases[] = {
        {R"({"x":100,"y":200,"move_mouse":false})",
         "highlighted 1 area(s) at @100,200",
         {{76, 176, 48, 48}},
         30s},
        {R"({"region":"0,0,21,23","timeout":0,"move_mouse":false})",
         "highlighted 1 area(s) at @10,12",
         {{0, 0, 21, 23}},
         2s},
        {R"({"regions":["10,10,50,50"," 10, 10, 50, 50"],"timeout":1.5,"move_mouse":false})",
         "highlighted 2 area(s) at @30,30",
         {{10, 10, 40, 40}, {10, 10, 40, 40}},
         2s},
        // Touching the blocked window's edge is not overlapping it.
        {R"({"region":"700,100,800,120","timeout":2.5,"move_mouse":false})",
         "highlighted 1 area(s) at @750,110",
         {{700, 100, 100, 20}},
         2500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(text_of(call(c.args)), c.result);
        // Ends the test if nothing was drawn, since back() needs a frame.
        ASSERT_FALSE(frames().empty());
        EXPECT_EQ(frames().back().rects, c.rects);
        EXPECT_EQ(frames().back().timeout, c.timeout);
    }
    // The letters alternate between one and two bytes, so 80 characters take 120 bytes. A limit
    // counted in bytes would cut a letter in half and fail the check.
    std::string label;
    for (int i = 0; i < 100; ++i)
        label += i % 2 ? "ж" : "a";
    call(Json{{"x", 10}, {"y", 10}, {"label", label}, {"move_mouse", false}}.dump());
    EXPECT_EQ(frames().back().label, std::string(base::char_prefix(label, 80)));
}

TEST_F(HighlightTool, ElementsAndQueriesOfTheMapAndThePointerMove) {
    // Fills the session's map; the ID lookup below reads from it.
    server.screen(*app::macos::ScreenArgs::deserialize(Json::parse(R"({"scope":"all"})")));
    const std::string save = id_of("Save");

    EXPECT_EQ(text_of(call(Json{{"target", save}}.dump())),
              "highlighted 1 area(s) at @150,125; mouse moved to the first area");
    EXPECT_EQ(frames().back().rects, (std::vector{Rect{110, 110, 80, 30}}));
    EXPECT_EQ(mac.pointer(), (base::Point{150, 125}));

    // The query ignores case, and all=true accepts both matches where the plain query was refused.
    // The first OK button starts at x 300 and is 40 wide, hence 320.
    EXPECT_EQ(text_of(call(R"({"query":"ok","all":true,"wait":0,"move_mouse":false})")),
              "highlighted 2 area(s) at @320,125");
    EXPECT_EQ(frames().back().rects, (std::vector{Rect{300, 110, 40, 30}, Rect{350, 110, 40, 30}}));

    // Without takeover, in read-only mode or when asked, the pointer stays.
    mac.user_move_pointer({1000, 800});
    app::macos::set_allow_takeover(false);
    EXPECT_EQ(text_of(call(Json{{"target", save}}.dump())), "highlighted 1 area(s) at @150,125");
    // Restored before the next switch is set, so that read-only mode alone must hold the pointer
    // still.
    app::macos::set_allow_takeover(true);
    app::macos::READ_ONLY = true;
    EXPECT_EQ(text_of(call(Json{{"target", save}}.dump())), "highlighted 1 area(s) at @150,125");
    app::macos::READ_ONLY = false;
    EXPECT_EQ(mac.pointer(), (base::Point{1000, 800}));

    // A point outside every window cannot take the pointer; the frame is drawn anyway.
    EXPECT_EQ(text_of(call(R"({"x":50,"y":800})")),
              "highlighted 1 area(s) at @50,800; the first area did not receive the pointer");
}

// A batch that already holds the input guard: the move must not take INPUT_LOCK again.
TEST_F(HighlightTool, ACallerHoldingTheInputGuardMovesThePointerDirectly) {
    engine::macos::emergency::Permit permit = app::macos::activity::permit();
    auto args = *feedback::HighlightArgs::deserialize(Json::parse(R"({"x":150,"y":125})"));
    // Stands in for the batch by holding the lock while execute() runs. The call bypasses the
    // server and passes the permit and main thread handle itself.
    testing_support::HeldLock held(app::macos::INPUT_LOCK);
    auto done =
        std::move(args).execute({{permit, true, main.handle, true}, server.desktop->desktop});
    held.release();
    EXPECT_EQ(done.value(), "highlighted 1 area(s) at @150,125; mouse moved to the first area");
    EXPECT_EQ(mac.pointer(), (base::Point{150, 125}));
}

TEST_F(HighlightTool, TheMainThreadsRefusalAndAStopEndTheCall) {
    // This main thread answers with an error, which must reach the caller as the text of the
    // reply. The case comes before the stop, whose own message would otherwise hide it.
    testing_support::FakeMainThread paused(base::err("Pavonix is paused"));
    Pavonix other(paused.handle, server.desktop);
    auto refused =
        other.highlight(*feedback::HighlightArgs::deserialize(Json::parse(R"({"x":5,"y":5})")));
    EXPECT_EQ(text_of(refused), "Pavonix is paused");
    EXPECT_TRUE(refused->is_error);

    app::macos::activity::stop();
    auto stopped = call(R"({"x":5,"y":5})");
    EXPECT_TRUE(stopped->is_error);
    EXPECT_EQ(text_of(stopped),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    // Looks at the fixture's main thread, which only the stopped call could have reached.
    EXPECT_TRUE(frames().empty());
}

} // namespace
