/*
 * Checks the tools that act on the simulated Mac: click, scroll, drag, move_mouse and ui_action.
 * Most tests decode JSON arguments and run execute() on a DesktopCall built by the fixture, which
 * gives direct control of takeover and the permit; one test goes through the server's own methods
 * to cover the process-wide flags and the stopped state. SetUp scans the scene first, because
 * element IDs exist only after a scan, and the $Title notation in the arguments is replaced with
 * those IDs. Results are checked both in the text and in the scene: press counts, stored values,
 * scroll offsets and posted events.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/tools/pointer.h"
#include "app/macos/tools/ui_action.h"
#include "base/clock.h"
#include "engine/blocklist.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <atomic>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using app::macos::ClickArgs;
using app::macos::Json;
using app::macos::Pavonix;
using app::macos::ScrollArgs;
using app::macos::UiActionArgs;
using app::macos::mcp::CallOutcome;
using app::macos::mcp::TextContent;
using app::macos::pointer::DragArgs;
using app::macos::pointer::MoveMouseArgs;
namespace ev = platform::events;

// These sentences are compared whole, so a change of wording in a tool has to be repeated here.
const std::string REFUSED_TAKEOVER = "Pavonix is configured to leave the user's pointer alone. "
                                     "Enable mouse/focus takeover to use this tool.";
const std::string PIXELS_ONLY = "Use screen coordinates or enable element mapping in Pavonix";
const std::string NOT_TRUSTED = "Allow Pavonix in macOS Privacy & Security \u2192 Accessibility";
const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";
const std::string CHANGED =
    "Pavonix state changed while this operation was running. Start a new call.";
const std::string EITHER_QUERY = "Pass either query, target or coordinates";
const std::string EITHER_TARGET = "Pass either target or both x and y";
const std::string DURATION = "Duration must be between 0 and 10 seconds";
const std::string ENDPOINT = "Provide either an element ID or both coordinates for each endpoint";
const std::string UI_TARGET = "Pass either target, or query with an optional window";
constexpr double INF = std::numeric_limits<double>::infinity();

// A board in front: a button, a password field, a checkbox, a scroll area, a disabled button
// behind a list, a card that can be carried into a column that takes drops, and a button the
// app rejects presses of. A blocked game floats to the right of it; Mail lies behind.
sim::Scene scene() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1600, 1000}, 2}};
    auto& board = s.app("Board", "com.example.Board");
    board.pid = 600;
    auto& w = board.window("Board", {100, 100, 600, 500});
    w.number = 10;
    // Element positions are relative to the window: this button covers x 120 to 200 and y 140 to
    // 170 on the screen, so the point (150,155) used by the click cases is on it.
    w.add(sim::button("OK", {20, 40, 80, 30}).named("ok"));
    sim::ElementSpec pin = sim::text_field("1234", {20, 90, 200, 24}, true).named("pin");
    // The field's text is "1234"; the title is what lets id("PIN") find it.
    pin.title = "PIN";
    w.add(pin);
    w.add(sim::checkbox("Remember", {20, 130, 120, 24}).named("remember"));
    w.add(sim::button("Later", {20, 170, 80, 30}).named("later").disabled());
    sim::ElementSpec stuck = sim::button("Stuck", {120, 170, 80, 30}).named("stuck");
    // Gives the press a fixed error, which ui_action later reports as -25204.
    stuck.errors["AXPress"] = platform::ax::Error::cannot_complete;
    w.add(stuck);
    // 1000 points of content in a view 200 high, so the offset can grow to 800 and no further.
    sim::ElementSpec scroller = sim::scroll_area({300, 40, 250, 200}, {250, 1000});
    scroller.description = "History";
    w.add(scroller.named("scroller").with_child(sim::static_text("First row", {0, 0, 250, 40})));
    w.add(sim::element("AXGroup", "Todo")
              .named("todo")
              .at({20, 260, 200, 200})
              .with_child(
                  sim::static_text("Card", {10, 10, 160, 30}).named("card").dragged_by_pointer()));
    w.add(sim::element("AXGroup", "Done").named("done").at({300, 260, 200, 200}).accepting_drops());

    auto& game = s.app("Game", "com.example.Game");
    game.pid = 700;
    game.window("Raid", {800, 100, 200, 200}).number = 20;
    auto& mail = s.app("Mail", "com.example.Mail");
    mail.pid = 800;
    auto& inbox = mail.window("Inbox", {1050, 100, 400, 300});
    inbox.number = 30;
    inbox.add(sim::button("Send", {20, 40, 80, 30}).named("send"));

    // Front to back by window number. The game's window is above the board's although Board is the
    // active app.
    s.order = {20, 10, 30};
    s.frontmost = "Board";
    // Below every window, so a test that scrolls at the pointer has to move it first.
    s.pointer = {400, 900};
    return s;
}

std::string text_of(const CallOutcome& outcome) {
    if (!outcome || outcome->content.size() != 1) return "not one block";
    auto* text = std::get_if<TextContent>(&outcome->content.front());
    return text ? text->text : "not text";
}

// Arguments that do not decode fail the test but leave default ones in their place, so the
// remaining cases still run.
template <class Args> Args decode(std::string_view json) {
    auto args = Args::deserialize(Json::parse(json));
    EXPECT_TRUE(args) << json;
    return args ? *args : Args{};
}

// Empty for a call that succeeded, so a case that should have been refused fails its comparison.
template <class T> std::string refusal(const base::Result<T>& r) {
    return r ? "" : r.error();
}

// The result text, or the refusal after "refused: ".
std::string said(const base::Result<std::string>& r) {
    return r ? *r : "refused: " + r.error();
}

class Pointer : public testing::Test {
  protected:
    void SetUp() override {
        // The drag and click refusals for blocked applications depend on this list, which is
        // global and not part of the scene.
        engine::blocklist::set_blocked({"Game"});
        engine::macos::ScanOptions o;
        o.limit = 100;
        // The scan issues the IDs that id() looks up. With icons off no ID like 10.v1 is ever
        // issued, and the cases that expect "Run screen with icons=true first" rely on that.
        o.all = true;
        o.ocr = false;
        o.icons = false;
        auto map = desk().scan(o);
        // A fatal failure in SetUp keeps the test body from running without IDs.
        ASSERT_TRUE(map) << map.error();
    }

    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> backend{mac};
    // Built after the backend is installed, so that it starts on the simulated Mac.
    Pavonix server;
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};

    engine::macos::Desktop& desk() { return server.desktop->desktop; }
    // A call on the session's desktop with that takeover setting.
    app::macos::DesktopCall call(bool takeover) {
        // Takeover comes from the caller here and not from the global setting, while PIXELS_ONLY
        // is still read from the global flag. The permit is for generation 2, so changing
        // generation makes later calls stale.
        return {{permit, takeover, server.feedback}, desk()};
    }

    // The ID the session issued for the element with that title or value.
    std::string id(std::string_view title) {
        // The first match wins, by title or by value, so titles used with $ should be unique in
        // the scene. An ID is the window number and the element number, such as 10.3.
        for (const auto& [window, table] : desk().locators())
            for (const auto& [n, locator] : table)
                if (locator.identity.title == title || locator.value == title)
                    return fmt::format("{}.{}", window, n);
        // Only records the failure, since a fatal assertion cannot be used in a function that
        // returns a value.
        ADD_FAILURE() << "no element " << title;
        return "";
    }
    // The centre of a scene element.
    base::Point centre(std::string_view name) const {
        return engine::macos::ax::Element(mac.element(name)).bounds()->center();
    }
    std::size_t posted() const {
        // Events of the simulated user are left out, so a test may move the pointer itself and
        // still expect 0.
        std::size_t n = 0;
        for (const sim::LoggedEvent& e : mac.event_log())
            if (e.origin != sim::LoggedEvent::Origin::user) ++n;
        return n;
    }
    // The arguments with each `$Title` replaced by that element's ID.
    std::string ids(std::string_view json) {
        std::string out(json);
        // A title runs from $ to the next quote, comma or brace, so it may contain spaces. In
        // {"target":"$OK"} the three characters $OK become something like 10.1. Each round removes
        // one $ and puts none back, which ends the loop.
        for (auto at = out.find('$'); at != std::string::npos; at = out.find('$')) {
            auto end = out.find_first_of("\",}", at);
            out.replace(at, end - at, id(out.substr(at + 1, end - at - 1)));
        }
        return out;
    }
};

// Each refusal is the first check that fails, in the order the click makes them; none of them
// posts anything or presses anything.
TEST_F(Pointer, ClickRefusalsComeInOrderAndPostNothing) {
    struct Case {
        std::string args;
        bool takeover;
        bool pixels_only;
        std::string sentence;
    };
    // Cases with two faults fix the order. 10.v1 is refused for takeover before its clash with
    // query is noticed. $OK gets further without takeover, since an element can be pressed without
    // the pointer, but not with count 3, and then takeover is named before the count. The secure
    // field and the unknown icon are both reported before the button "middle". The point (700,155)
    // is on the board's right edge, 100 + 600, which already counts as outside.
    const std::vector<Case> cases = {
        {R"({"target":"10.v1"})", false, false, REFUSED_TAKEOVER},
        {R"({"target":"10.v1","query":"OK"})", false, false, REFUSED_TAKEOVER},
        {R"({"target":"10.v1","query":"OK"})", true, false, EITHER_QUERY},
        {R"({"target":"$OK"})", true, true, PIXELS_ONLY},
        {R"({"query":"OK"})", true, true, PIXELS_ONLY},
        {R"({"query":"OK","x":1,"y":2})", true, false, EITHER_QUERY},
        {R"({"query":"OK","wait":11})", true, false, DURATION},
        {R"({"x":200})", true, false, "Pass both x and y"},
        {R"({"y":200,"wait":11})", true, false, "Pass both x and y"},
        {R"({"target":"$OK","window":"w10"})", true, false,
         "An element ID already names its window"},
        {R"({})", true, false, EITHER_TARGET},
        {R"({"target":"$OK","x":150,"y":155})", true, false, EITHER_TARGET},
        {R"({"x":150,"y":155})", false, false, "Enable mouse/focus takeover to use the pointer"},
        {R"({"target":"$PIN"})", true, false, "Cannot click a secure text field"},
        {R"({"target":"$PIN","button":"middle"})", true, false, "Cannot click a secure text field"},
        {R"({"target":"$OK","count":3})", false, false,
         "Enable mouse/focus takeover to use the pointer"},
        {R"({"target":"10.v1","button":"middle"})", true, false,
         "Run screen with icons=true first"},
        {R"({"x":150,"y":155,"button":"middle"})", true, false, "button must be left or right"},
        {R"({"x":150,"y":155,"count":3})", true, false, "count must be 1 or 2"},
        {R"({"x":700,"y":155,"window":"w10"})", true, false,
         "The point is outside the requested window or the window is blocked"},
        {R"({"target":"10.v1"})", true, false, "Run screen with icons=true first"},
    };
    for (const Case& c : cases) {
        // Set after SetUp has scanned, so $OK still becomes a real ID in the cases that switch
        // element mapping off.
        app::macos::PIXELS_ONLY = c.pixels_only;
        EXPECT_EQ(refusal(decode<ClickArgs>(ids(c.args)).execute(call(c.takeover))), c.sentence)
            << c.args;
    }
    app::macos::PIXELS_ONLY = false;

    // JSON has no way to write infinity, so this value is put into the struct directly.
    ClickArgs infinite;
    infinite.x = INF;
    infinite.y = 3;
    EXPECT_EQ(refusal(std::move(infinite).execute(call(true))),
              "Coordinates must be finite screen points");
    // Without the permission even empty arguments get this answer instead of the one about target
    // and coordinates, so the permission is checked first.
    mac.permission_state().accessibility = false;
    EXPECT_EQ(refusal(decode<ClickArgs>("{}").execute(call(true))), NOT_TRUSTED);

    EXPECT_EQ(posted(), 0u);
    EXPECT_EQ(mac.press_count("ok"), 0);
}

TEST_F(Pointer, ClicksPressByIdAndClickPointsInAndOutsideAWindow) {
    // Takeover is off here: a press by ID must not need it.
    EXPECT_EQ(said(decode<ClickArgs>(ids(R"({"target":"$OK"})")).execute(call(false))), "Clicked");
    EXPECT_EQ(mac.press_count("ok"), 1);
    EXPECT_EQ(posted(), 0u) << "a single left click on a button is an accessibility press";

    base::Point box = centre("remember");
    // Doubled braces are literal ones in a format string.
    auto at = fmt::format(R"({{"x":{},"y":{}}})", box.x, box.y);
    EXPECT_EQ(said(decode<ClickArgs>(at).execute(call(true))), "Clicked");
    EXPECT_EQ(mac.stored_value("remember").as_int64(), 1);
    // Naming the window that holds the point changes nothing but the check; the second click turns
    // the checkbox back from 1 to 0.
    auto in_window = fmt::format(R"({{"x":{},"y":{},"window":"w10"}})", box.x, box.y);
    EXPECT_EQ(said(decode<ClickArgs>(in_window).execute(call(true))), "Clicked");
    EXPECT_EQ(mac.stored_value("remember").as_int64(), 0);

    // Inbox is the rearmost window, and it is found by its title and not by number.
    EXPECT_EQ(said(decode<ClickArgs>(R"({"query":"Send","window":"Inbox"})").execute(call(true))),
              "Clicked");
    EXPECT_EQ(mac.press_count("send"), 1);
}

TEST_F(Pointer, ScrollRefusalsComeInOrderAndPostNothing) {
    struct Case {
        std::string args;
        bool takeover;
        bool pixels_only;
        std::string sentence;
    };
    const std::string NAMES_PLACE = "An element target already names its window and position";
    // Scrolling by element ID needs takeover, which a plain click on the same ID does not. In
    // pixels-only mode the mode is reported before the clash of target and query. The amounts 0
    // and 101 are just outside what is accepted, while the next test uses the limit -100 itself.
    const std::vector<Case> cases = {
        {R"({"target":"$OK"})", false, false, REFUSED_TAKEOVER},
        {R"({"target":"$OK","query":"OK"})", true, true, PIXELS_ONLY},
        {R"({"query":"OK"})", true, true, PIXELS_ONLY},
        {R"({"query":"OK","x":1,"y":1})", true, false, EITHER_QUERY},
        {R"({"query":"OK","wait":-1})", true, false, DURATION},
        {R"({"x":1})", true, false, "Pass both x and y"},
        {R"({"target":"$OK","x":1,"y":1})", true, false, NAMES_PLACE},
        {R"({"target":"$OK","window":"w10"})", true, false, NAMES_PLACE},
        {R"({"amount":0})", true, false, "Use a nonzero scroll amount from -100 to 100"},
        {R"({"window":"w10","amount":101})", true, false,
         "Use a nonzero scroll amount from -100 to 100"},
    };
    for (const Case& c : cases) {
        app::macos::PIXELS_ONLY = c.pixels_only;
        EXPECT_EQ(refusal(decode<ScrollArgs>(ids(c.args)).execute(call(c.takeover))), c.sentence)
            << c.args;
    }
    app::macos::PIXELS_ONLY = false;
    ScrollArgs infinite;
    infinite.x = 1;
    infinite.y = -INF;
    EXPECT_EQ(refusal(std::move(infinite).execute(call(true))),
              "Coordinates must be finite screen points");
    EXPECT_EQ(posted(), 0u);
}

TEST_F(Pointer, ScrollsAtThePointerAPointAWindowsCentreAndAnElement) {
    // Empty arguments scroll wherever the pointer is, so it has to be over the scroll area.
    mac.user_move_pointer(centre("scroller"));
    EXPECT_EQ(said(decode<ScrollArgs>("{}").execute(call(true))), "Scrolled -5");
    // The default amount is -5, and one unit moves the content 10 points, with negative amounts
    // going down.
    EXPECT_EQ(mac.scroll_offset("scroller").y, 50);

    base::Point area = centre("scroller");
    auto at = fmt::format(R"({{"x":{},"y":{},"window":"w10","amount":2}})", area.x, area.y);
    EXPECT_EQ(said(decode<ScrollArgs>(at).execute(call(true))), "Scrolled 2");
    // A positive amount goes back up: 50 - 20 = 30.
    EXPECT_EQ(mac.scroll_offset("scroller").y, 30);

    // The query matches the area's description. From 30 the scroll would reach 1030 but stops at
    // 1000 - 200 = 800.
    EXPECT_EQ(said(decode<ScrollArgs>(R"({"query":"History","amount":-100})").execute(call(true))),
              "Scrolled -100");
    EXPECT_EQ(mac.scroll_offset("scroller").y, 800) << "stops at the end of the content";

    // Pixels-only mode still scrolls at a window's centre (here the board's, off the area).
    app::macos::PIXELS_ONLY = true;
    // The board's centre is (400,350), while the scroll area ends at y 340, so only the text is
    // checked.
    EXPECT_EQ(said(decode<ScrollArgs>(R"({"window":"w10","horizontal":true,"amount":-3})")
                       .execute(call(true))),
              "Scrolled -3");
}

TEST_F(Pointer, EndpointsAreAnIdAloneOrAFinitePair) {
    using app::macos::pointer::endpoint;
    EXPECT_TRUE(endpoint(std::string("10.1"), std::nullopt, std::nullopt));
    EXPECT_TRUE(endpoint(std::nullopt, 1.5, -2));
    // Half a pair and nothing at all get the same sentence, as do an ID with one or both
    // coordinates.
    for (auto [x, y] : std::vector<std::pair<std::optional<double>, std::optional<double>>>{
             {1, std::nullopt}, {std::nullopt, 1}, {std::nullopt, std::nullopt}})
        EXPECT_EQ(refusal(endpoint(std::nullopt, x, y)), ENDPOINT);
    EXPECT_EQ(refusal(endpoint(std::string("10.1"), 1, 2)), ENDPOINT);
    EXPECT_EQ(refusal(endpoint(std::string("10.1"), 1, std::nullopt)), ENDPOINT);
    EXPECT_EQ(refusal(endpoint(std::nullopt, std::nan(""), 2)),
              "Coordinates must be finite screen points");
    // Only the ID depends on element mapping; a pair of coordinates goes on working without it.
    app::macos::PIXELS_ONLY = true;
    EXPECT_EQ(refusal(endpoint(std::string("10.1"), std::nullopt, std::nullopt)), PIXELS_ONLY);
    EXPECT_TRUE(endpoint(std::nullopt, 1, 2));
}

TEST(DragSpan, TwoIdsInDifferentWindowsSpanWindows) {
    struct Case {
        std::string args;
        bool spans;
    };
    // The leading w is optional, so w3.1 and 3.2 are in one window, and an ID with a v names its
    // window as well. Both ends must be IDs for the answer to be true: coordinates or a plain word
    // such as "Save" say nothing about a window.
    for (const Case& c : {
             Case{R"({"from_target":"w3.1","to_target":"3.2"})", false},
             Case{R"({"from_target":"w3.1","to_target":"w4.2"})", true},
             Case{R"({"from_target":"3.v1","to_target":"4.2"})", true},
             Case{R"({"from_target":"3.1","x2":1,"y2":2})", false},
             Case{R"({"from_target":"Save","to_target":"4.2"})", false},
             Case{R"({})", false},
         })
        EXPECT_EQ(decode<DragArgs>(c.args).spans_windows(), c.spans) << c.args;
}

TEST_F(Pointer, DragRefusalsComeInOrderAndPressNothing) {
    struct Case {
        std::string args;
        bool takeover;
        bool pixels_only;
        std::string sentence;
    };
    // An endpoint's own refusal is prefixed with the end it belongs to. Button names are matched
    // exactly, so "Middle" is refused, and ends half a point apart count as the same point. The
    // line from (200,400) to (1100,150) starts and ends outside the game, but at x 800 it is at
    // about y 233, inside the window that spans y 100 to 300.
    const std::vector<Case> cases = {
        {R"({"x1":1,"y1":1,"x2":5,"y2":5})", false, false, REFUSED_TAKEOVER},
        {R"({"from_target":"$OK","x1":1,"x2":5,"y2":5})", true, false, "Drag source: " + ENDPOINT},
        {R"({"x1":1,"y1":1,"x2":5})", true, false, "Drag destination: " + ENDPOINT},
        {R"({"from_target":"$OK","x2":5,"y2":5})", true, true, "Drag source: " + PIXELS_ONLY},
        {R"({"x1":200,"y1":400,"x2":205,"y2":400,"button":"Middle"})", true, false,
         "button must be left, right or middle"},
        {R"({"x1":200,"y1":400,"x2":200.5,"y2":400})", true, false,
         "Drag endpoints must be at different points"},
        {R"({"x1":200,"y1":400,"x2":1100,"y2":150})", true, false,
         "The drag path crosses a blocked application"},
        {R"({"x1":200,"y1":400,"x2":300,"y2":400,"window":"w99"})", true, false,
         R"(Visible window "w99" was not found)"},
    };
    for (const Case& c : cases) {
        app::macos::PIXELS_ONLY = c.pixels_only;
        EXPECT_EQ(refusal(decode<DragArgs>(ids(c.args)).execute(call(c.takeover))), c.sentence)
            << c.args;
    }
    app::macos::PIXELS_ONLY = false;
    // These arguments would pass the endpoint checks, so the permission is the only thing left to
    // refuse them for.
    mac.permission_state().accessibility = false;
    EXPECT_EQ(refusal(decode<DragArgs>(R"({"x1":1,"y1":1,"x2":5,"y2":5})").execute(call(true))),
              NOT_TRUSTED);
    EXPECT_EQ(posted(), 0u);
}

TEST_F(Pointer, ADragCarriesTheCardIntoTheColumnAndReportsItsEnds) {
    base::Point card = centre("card");
    // The destination is inside the Done column, which covers x 400 to 600 and y 360 to 560 on the
    // screen. The text names the point that the ID stood for, the card's centre.
    auto result =
        decode<DragArgs>(ids(R"({"from_target":"$Card","x2":500.5,"y2":450})")).execute(call(true));
    EXPECT_EQ(result, fmt::format("dragged ({}, {}) -> (500.5, 450)", card.x, card.y));
    // Reads the parent through accessibility, which shows that the card really changed columns and
    // not just that a drag was reported.
    auto dropped = engine::macos::ax::Element(mac.element("card")).element("AXParent");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->string("AXTitle"), "Done");
    // A button left down would turn later pointer moves into a drag.
    EXPECT_FALSE(mac.button_down(0));
}

TEST_F(Pointer, MoveMouseRefusalsAndTheReachedPoint) {
    struct Case {
        std::string args;
        bool takeover;
        bool pixels_only;
        std::string sentence;
    };
    // Unlike click, this tool needs takeover even for a plain pair of coordinates, with a sentence
    // of its own. A target together with coordinates is a bad endpoint, while a target together
    // with a query is reported as a bad choice. The wait may be at most 10 seconds, so 10.5 is
    // refused.
    const std::vector<Case> cases = {
        {R"({"x":150,"y":150})", false, false, REFUSED_TAKEOVER},
        {R"({"target":"$OK","x":150,"y":150})", true, false, ENDPOINT},
        {R"({"query":"OK","target":"$OK"})", true, false, EITHER_QUERY},
        {R"({"query":"OK"})", true, true, PIXELS_ONLY},
        {R"({"query":"OK","wait":10.5})", true, false, DURATION},
        {R"({"y":150})", true, false, ENDPOINT},
    };
    for (const Case& c : cases) {
        app::macos::PIXELS_ONLY = c.pixels_only;
        EXPECT_EQ(refusal(decode<MoveMouseArgs>(ids(c.args)).execute(call(c.takeover))), c.sentence)
            << c.args;
    }
    app::macos::PIXELS_ONLY = false;
    EXPECT_EQ(posted(), 0u);

    // Half points are kept, in the text as well as in the pointer's position.
    EXPECT_EQ(said(decode<MoveMouseArgs>(R"({"x":640,"y":400.5})").execute(call(true))),
              "mouse @640,400.5");
    EXPECT_EQ(mac.pointer().x, 640);
    EXPECT_EQ(mac.pointer().y, 400.5);
    base::Point ok = centre("ok");
    EXPECT_EQ(said(decode<MoveMouseArgs>(R"({"query":"OK","window":"Board"})").execute(call(true))),
              fmt::format("mouse @{},{}", ok.x, ok.y));
}

// The flags a call finds when it starts, and the guard in front of the body: each refusal
// posts nothing.
TEST_F(Pointer, ToolsRefuseWithTheFlagsTheCallFoundAndPostNothing) {
    base::Point box = centre("remember");
    auto at = fmt::format(R"({{"x":{},"y":{}}})", box.x, box.y);

    // Each block sets one flag and puts it back before the next, so every refusal has a single
    // cause.
    app::macos::set_allow_takeover(false);
    // Click has no early takeover check for coordinates, as a press by ID could do without it; the
    // three tools below refuse at once.
    EXPECT_EQ(text_of(server.click(decode<ClickArgs>(at))),
              "Enable mouse/focus takeover to use the pointer");
    EXPECT_EQ(text_of(server.drag(decode<DragArgs>(R"({"x1":1,"y1":1})"))), REFUSED_TAKEOVER)
        << "refused before the arguments are looked at";
    EXPECT_EQ(text_of(server.move_mouse(decode<MoveMouseArgs>("{}"))), REFUSED_TAKEOVER);
    EXPECT_EQ(text_of(server.scroll(decode<ScrollArgs>("{}"))), REFUSED_TAKEOVER);
    app::macos::set_allow_takeover(true);

    app::macos::READ_ONLY = true;
    EXPECT_EQ(text_of(server.click(decode<ClickArgs>(at))), app::macos::READ_ONLY_TEXT);
    EXPECT_EQ(text_of(server.ui_action(decode<UiActionArgs>(R"({"query":"OK"})"))),
              app::macos::READ_ONLY_TEXT);
    app::macos::READ_ONLY = false;

    // The stop is tried on a click that succeeds further down, so nothing but the stopped state
    // can be what refuses it.
    app::macos::activity::stop();
    EXPECT_EQ(text_of(server.click(decode<ClickArgs>(at))), STOPPED);
    app::macos::activity::resume();

    EXPECT_EQ(posted(), 0u);
    EXPECT_EQ(mac.stored_value("remember").as_int64(), 0);
    // The same click goes through once all flags are back. The tool may add an observation after
    // "Clicked", so only those seven characters are compared.
    EXPECT_EQ(text_of(server.click(decode<ClickArgs>(at))).substr(0, 7), "Clicked");
    EXPECT_EQ(mac.stored_value("remember").as_int64(), 1);
}

TEST_F(Pointer, UiActionRefusalsComeInOrder) {
    struct Case {
        std::string args;
        bool pixels_only;
        std::string sentence;
    };
    // The mode comes first, then the value: a value given with anything but set_value is refused,
    // also when the action is left out. Action names are matched exactly, so "Invoke" is unknown.
    // Unlike in click, a target together with a window gets the same sentence as no target at all.
    // The last two cases pass every argument check and are refused by what a button can do.
    const std::vector<Case> cases = {
        {R"({"target":"$OK"})", true, "Enable element mapping in Pavonix before using ui_action"},
        {R"({"target":"$OK","value":"x"})", false, "Only set_value accepts a value"},
        {R"({"target":"$OK","value":"x","action":"press"})", false,
         "Only set_value accepts a value"},
        {R"({"target":"$OK","action":"Invoke"})", false,
         R"(Unknown Accessibility action "Invoke")"},
        {R"({"target":"$OK","action":"set_value"})", false, "set_value requires a value"},
        {R"({"target":"$OK","window":"w10"})", false, UI_TARGET},
        {R"({"target":"$OK","query":"OK"})", false, UI_TARGET},
        {R"({"window":"w10"})", false, UI_TARGET},
        {R"({})", false, UI_TARGET},
        {R"({"query":"OK","wait":11})", false, DURATION},
        {R"({"target":"$OK","action":"toggle"})", false, "AXButton does not expose a toggle"},
        {R"({"target":"$OK","action":"select"})", false, "AXButton does not support AXPick"},
    };
    for (const Case& c : cases) {
        app::macos::PIXELS_ONLY = c.pixels_only;
        EXPECT_EQ(refusal(decode<UiActionArgs>(ids(c.args)).execute(call(true))), c.sentence)
            << c.args;
    }
    app::macos::PIXELS_ONLY = false;

    struct Named {
        std::string element;
        std::string action;
        std::string sentence;
    };
    // These pass the argument checks and are refused by the element itself: the secure field, the
    // disabled button and the one whose press the scene makes fail.
    for (const Named& c : {
             Named{"PIN", "focus", "Accessibility actions on secure fields are unavailable"},
             Named{"Later", "invoke", "The selected element is disabled"},
             Named{"Stuck", "invoke", "macOS Accessibility rejected AXPress (-25204)"},
         }) {
        UiActionArgs args;
        args.target = id(c.element);
        args.action = c.action;
        EXPECT_EQ(refusal(std::move(args).execute(call(true))), c.sentence) << c.element;
    }

    mac.permission_state().accessibility = false;
    EXPECT_EQ(refusal(decode<UiActionArgs>(R"({"query":"OK"})").execute(call(true))), NOT_TRUSTED);
    mac.permission_state().accessibility = true;
    // The permit was issued for generation 2. When the number has become 3 the refusal says the
    // user stopped it, and with 4 that the state changed in between, so a call from before a stop
    // cannot go on afterwards.
    for (auto [moved, sentence] : {std::pair{3, STOPPED}, std::pair{4, CHANGED}}) {
        generation = moved;
        EXPECT_EQ(refusal(decode<UiActionArgs>(R"({"query":"OK"})").execute(call(true))), sentence);
    }
    EXPECT_EQ(mac.press_count("ok"), 0);
    // A press that the app rejected is not counted either.
    EXPECT_EQ(mac.press_count("stuck"), 0);
}

TEST_F(Pointer, UiActionsReportTheWindowAndTheActionAsGiven) {
    // With no action given, invoke is used, and the text names it as if it had been passed.
    EXPECT_EQ(said(decode<UiActionArgs>(R"({"query":"OK"})").execute(call(true))),
              "Accessibility action sent to w10 (invoke)");
    EXPECT_EQ(mac.press_count("ok"), 1);
    EXPECT_EQ(said(decode<UiActionArgs>(R"({"query":"Send","window":"Inbox","action":"invoke"})")
                       .execute(call(true))),
              "Accessibility action sent to w30 (invoke)")
        << "a window behind others";
    EXPECT_EQ(mac.press_count("send"), 1);
    EXPECT_EQ(said(decode<UiActionArgs>(ids(R"({"target":"$Remember","action":"toggle"})"))
                       .execute(call(true))),
              "Accessibility action sent to w10 (toggle)");
    EXPECT_EQ(mac.stored_value("remember").as_int64(), 1);

    // A disabled element may still be scrolled into view; the board's button has no such
    // action, so the app's own answer comes back.
    UiActionArgs later;
    later.target = id("Later");
    later.action = "scroll_into_view";
    EXPECT_EQ(refusal(std::move(later).execute(call(true))),
              "AXButton does not support AXScrollToVisible");
    // Every action here went through accessibility, so no pointer or key event was posted even for
    // the window in the back.
    EXPECT_EQ(posted(), 0u);
}

} // namespace
