#include "desktop_fixture.h"
#include "engine/blocklist.h"
#include "engine/macos/highlight.h"
#include "platform/window_server.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using base::Rect;
using engine::macos::UiTarget;

const std::string NOT_FOUND_NEEDLE = "No visible Accessibility element matching \"needle\" in w10";

// Notes in front, partly covered by a palette; a grid of 13 cells; a window too large to walk.
sim::Scene desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1600, 1000}, 2}};
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Notes", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::button("Save", {10, 10, 80, 30}));
    w.add(sim::button("Save As", {100, 10, 80, 30}));
    w.add(sim::button("OK", {200, 10, 40, 30}));
    w.add(sim::button("OK", {250, 10, 40, 30}));
    // Under the palette.
    w.add(sim::button("Print", {520, 20, 60, 30}));
    w.add(sim::static_text("Hello world", {10, 60, 200, 20}));
    w.add(sim::text_field("a needle in the field", {10, 90, 200, 24}));
    sim::ElementSpec secret = sim::text_field("", {10, 120, 200, 24}, true);
    secret.title = "Secret";
    w.add(secret);
    // A card whose only child fills it, within 2 points.
    sim::ElementSpec card = sim::element("AXGroup").at({10, 160, 200, 50});
    card.description = "Card";
    card.with_child(sim::static_text("Card", {1, -1, 201, 51}));
    w.add(card);
    // Scrolled out of the window, and without bounds.
    w.add(sim::button("Far", {10, 900, 80, 30}));
    w.add(sim::element("AXButton", "Nowhere"));
    // Half outside: highlighted over the half inside.
    w.add(sim::button("Edge", {550, 390, 100, 20}));

    auto& palette = s.app("Palette", "com.example.Palette");
    palette.pid = 650;
    palette.window("Colours", {600, 100, 200, 100}).number = 15;

    auto& grid = s.app("Grid", "com.example.Grid");
    grid.pid = 700;
    auto& cells = grid.window("Cells", {100, 550, 800, 300});
    cells.number = 20;
    for (int i = 0; i < 13; ++i)
        cells.add(sim::button(fmt::format("Cell {}", i), {10.0 + 60 * i, 10, 50, 30})
                      .named(fmt::format("cell{}", i)));

    auto& big = s.app("Big", "com.example.Big");
    big.pid = 900;
    auto& huge = big.window("Huge", {1000, 100, 500, 400});
    huge.number = 50;
    huge.add(sim::button("Wanted", {0, 0, 50, 20}));
    sim::ElementSpec rows = sim::element("AXGroup").at({0, 30, 400, 300});
    for (int i = 0; i < 400; ++i)
        rows.with_child(sim::element("AXRow").with_child(sim::element("AXCell")));
    huge.add(std::move(rows));

    s.order = {15, 10, 20, 50};
    s.frontmost = "Notes";
    return s;
}

class Highlight : public test::DesktopTest {
  protected:
    Highlight() : DesktopTest(desktop()) {}

    base::Result<engine::macos::highlight::Areas>
    query(std::string_view text, bool all = false, std::optional<std::string> window = std::nullopt,
          base::Duration timeout = 0ms) {
        return desk.highlight_query(permit, UiTarget::Query{window, text, timeout}, all);
    }
    std::vector<Rect> areas(std::string_view text, bool all = false,
                            std::optional<std::string> window = std::nullopt) {
        auto r = query(text, all, std::move(window));
        EXPECT_TRUE(r) << text << ": " << r.error();
        return r ? r->areas : std::vector<Rect>{};
    }
};

const Rect SAVE{110, 110, 80, 30};
const Rect SAVE_AS{200, 110, 80, 30};

TEST_F(Highlight, ExactMatchesComeFirst) {
    EXPECT_EQ(areas("  SAVE "), std::vector{SAVE});
    EXPECT_EQ(areas("save", true), (std::vector{SAVE, SAVE_AS}));
    EXPECT_EQ(areas("save a"), std::vector{SAVE_AS});
    // Two exact matches need `all`.
    EXPECT_EQ(refusal(query("ok")),
              "Multiple visible areas match the query. Use all=true or pass element IDs");
    EXPECT_EQ(areas("ok", true), (std::vector{Rect{300, 110, 40, 30}, Rect{350, 110, 40, 30}}));
    // Twin letters of another alphabet (Cyrillic "А"): the whole title still comes first.
    EXPECT_EQ(areas("S\u0410VE"), std::vector{SAVE});
    EXPECT_EQ(areas("s\u0430ve", true), (std::vector{SAVE, SAVE_AS}));
    // Half outside the window: the half inside.
    EXPECT_EQ(areas("edge"), (std::vector{Rect{650, 490, 50, 10}}));
    auto found = query("save");
    EXPECT_FALSE(found->truncated);
}

TEST_F(Highlight, TextsMatchByValueFieldsDoNot) {
    EXPECT_EQ(areas("hello world"), (std::vector{Rect{110, 160, 200, 20}}));
    EXPECT_EQ(areas("hello"), (std::vector{Rect{110, 160, 200, 20}}));
    // The field's value is what the user typed; the password field is never shown.
    EXPECT_EQ(refusal(query("needle")), NOT_FOUND_NEEDLE);
    EXPECT_EQ(refusal(query("secret")),
              "No visible Accessibility element matching \"secret\" in w10");
    // An element and its only child with the same rectangle give one area.
    EXPECT_EQ(areas("card", true), (std::vector{Rect{110, 260, 200, 50}}));
}

TEST_F(Highlight, HiddenMatchesWaitUntilTheDeadline) {
    for (std::string_view hidden : {"print", "far", "nowhere"}) {
        base::Instant start = clock.now();
        EXPECT_EQ(refusal(query(hidden, false, std::nullopt, 300ms)),
                  fmt::format("No visible Accessibility element matching \"{}\" in w10", hidden));
        EXPECT_EQ(clock.now() - start, 300ms);
    }
    // The palette goes away while the query waits: the button shows and is found.
    sim::Timeline timeline(clock);
    timeline.after(130ms,
                   [&] { mac.set_window_entry(15, "kCGWindowAlpha", platform::Value::real(0)); });
    base::Instant start = clock.now();
    auto found = query("print", false, std::nullopt, 1s);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->areas, (std::vector{Rect{620, 120, 60, 30}}));
    EXPECT_EQ(clock.now() - start, 240ms);
}

TEST_F(Highlight, AtMostTwelveAreas) {
    auto twelve_or_more = query("cell", true, "Cells");
    EXPECT_EQ(refusal(twelve_or_more),
              "More than 12 visible areas match the query. Narrow it or pass element IDs");
    mac.app_set_hidden("cell12", true);
    auto found = query("cell", true, "Cells");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->areas.size(), 12u);
    EXPECT_EQ(found->areas.front(), (Rect{110, 560, 50, 30}));
}

TEST_F(Highlight, TruncatedWalks) {
    auto found = query("wanted", false, "Huge", 5s);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->areas, (std::vector{Rect{1000, 100, 50, 20}}));
    EXPECT_TRUE(found->truncated);

    base::Instant start = clock.now();
    EXPECT_EQ(refusal(query("missing", false, "Huge", 5s)),
              "Accessibility search was truncated. Narrow the window or pass regions to highlight");
    EXPECT_EQ(clock.now(), start);
}

TEST_F(Highlight, RefusalsAndStops) {
    EXPECT_EQ(refusal(query(" \t")), "The Accessibility query cannot be empty");
    EXPECT_EQ(refusal(query("save", false, "Calendar")),
              "Visible window \"Calendar\" was not found");

    // The window's number now belongs to another process.
    sim::Timeline timeline(clock);
    timeline.after(50ms, [&] {
        mac.set_window_entry(10, "kCGWindowOwnerPID", platform::Value::integer(900));
    });
    EXPECT_EQ(refusal(query("needle", false, std::nullopt, 1s)),
              "The target window changed while searching");

    mac.set_window_entry(10, "kCGWindowOwnerPID", platform::Value::integer(600));
    timeline.after(50ms, [&] { generation = 3; });
    base::Instant start = clock.now();
    EXPECT_EQ(refusal(query("needle", false, std::nullopt, 5s)),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    EXPECT_LE(clock.now() - start, 58ms);

    mac.permission_state().accessibility = false;
    EXPECT_EQ(refusal(query("save")),
              "Allow Pavonix in macOS Privacy & Security \u2192 Accessibility");
}

TEST_F(Highlight, VisibleBoundsOfOneElement) {
    engine::macos::windows::Window notes = window(10);
    EXPECT_EQ(engine::macos::highlight::visible_bounds(notes, {550, 390, 200, 20}).value(),
              (Rect{550, 390, 150, 20}));
    EXPECT_EQ(refusal(engine::macos::highlight::visible_bounds(notes, {100, 600, 50, 50})),
              "The highlighted element is outside its window");
    EXPECT_EQ(refusal(engine::macos::highlight::visible_bounds(notes, {620, 120, 60, 30})),
              "The highlighted element is covered. Bring its window to the front");
    EXPECT_EQ(
        engine::macos::Desktop::element_error("w10.7", "Element ID expired. Run screen again"),
        "Element w10.7: Element ID expired. Run screen again");
}

} // namespace

namespace {

// Notes with labelled controls, a text, a password field and an unlabelled button; a palette
// that covers part of it; a game whose app is blocked.
sim::Scene marked_desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1600, 1000}, 2}};
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Notes", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::button("Save", {10, 10, 80, 30}).named("save"));
    w.add(sim::button("Open", {100, 10, 80, 30}).named("open"));
    w.add(sim::button("Open", {100, 300, 80, 30}).named("open2"));
    w.add(sim::static_text("Ready", {10, 60, 200, 20}).named("status"));
    sim::ElementSpec secret = sim::text_field("", {10, 120, 200, 24}, true);
    secret.title = "Password";
    w.add(secret);
    w.add(sim::element("AXButton").at({300, 200, 40, 40}).named("picture"));
    w.elements[2].hidden = true;
    auto& palette = s.app("Palette", "com.example.Palette");
    palette.pid = 650;
    palette.window("Colours", {600, 300, 200, 100}).number = 15;
    auto& game = s.app("Game", "com.example.game");
    game.pid = 700;
    game.window("Game", {900, 500, 300, 200}).number = 20;
    game.windows.back().add(sim::button("Play", {10, 10, 80, 30}));
    s.order = {15, 10, 20};
    s.frontmost = "Notes";
    return s;
}

class HighlightIds : public test::DesktopTest {
  protected:
    HighlightIds() : DesktopTest(marked_desktop()) {
        scan(std::string("w10"));
        scan(std::string("w20"));
    }
    ~HighlightIds() override { engine::blocklist::reset_for_tests(); }

    base::Result<std::vector<Rect>> ids(std::vector<std::string> list,
                                        std::optional<std::string_view> window = std::nullopt) {
        return desk.highlight_elements(permit, window, list);
    }
    // The ID of the unlabelled button.
    std::string image() const {
        for (const auto& [n, locator] : desk.locators().at(10))
            if (locator.identity.role == "AXButton" && locator.identity.title.empty())
                return fmt::format("10.{}", n);
        ADD_FAILURE() << "the picture has no ID";
        return "";
    }
};

TEST_F(HighlightIds, IdsOfAnySessionResolveWhileFresh) {
    const std::string save = id(10, "Save"), open = id(10, "Open");
    EXPECT_EQ(ids({save, "w" + open}).value(),
              (std::vector{Rect{110, 110, 80, 30}, Rect{200, 110, 80, 30}}));
    // The same element twice is one area.
    EXPECT_EQ(ids({save, "w" + save}).value(), std::vector{(Rect{110, 110, 80, 30})});
    // Another session on the same cache.
    engine::macos::Desktop other(desk.recent());
    EXPECT_EQ(other.highlight_elements(permit, "Notes", {save}).value(),
              std::vector{(Rect{110, 110, 80, 30})});

    clock.advance(120s);
    EXPECT_TRUE(ids({save}));
    clock.advance(1ms);
    EXPECT_EQ(refusal(ids({save})),
              fmt::format("Element ID {} is unknown or expired. Run screen again in w10", save));
}

TEST_F(HighlightIds, RefusalsBeforeAnyElementIsSought) {
    const std::string save = id(10, "Save");
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string_view> window;
        std::string refusal;
    };
    const Case cases[] = {
        {{"10.v3"}, std::nullopt, "Use an element ID returned by screen"},
        {{"w10"}, std::nullopt, "Use an element ID returned by screen"},
        {{"10."}, std::nullopt, "Use an element ID returned by screen"},
        {{"x10.5"}, std::nullopt, "Use an element ID returned by screen"},
        // Checked before the cache: this element number was never issued.
        {{"10.999999"}, "w15", "Element ID 10.999999 belongs to w10, outside the requested window"},
        {{"10.999999"},
         std::nullopt,
         "Element ID 10.999999 is unknown or expired. Run screen again in w10"},
        {{"33.1"}, std::nullopt, "Window w33 is no longer visible. Run screen again"},
        {{save, "10.v1"}, std::nullopt, "Use an element ID returned by screen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(ids(c.ids, c.window)), c.refusal) << c.ids.front();

    const std::string play = id(20, "Play");
    engine::blocklist::set_blocked({"com.example.game"});
    EXPECT_EQ(refusal(ids({play})), "Window w20 is no longer visible. Run screen again");
}

TEST_F(HighlightIds, ElementsThatMovedAreFoundAgainWhenUnambiguous) {
    const std::string open = id(10, "Open"), status = id(10, "Ready"), picture = image();
    // A small move keeps the path.
    mac.app_set_frame("open", Rect{101.5, 10, 80, 30});
    EXPECT_EQ(ids({open}).value(), std::vector{(Rect{201.5, 110, 80, 30})});
    // A far move behind a sibling that went away: the one element still called Open.
    mac.app_set_hidden("save", true);
    mac.app_set_frame("open", Rect{140, 50, 80, 30});
    EXPECT_EQ(ids({open}).value(), std::vector{(Rect{240, 150, 80, 30})});
    // The text keeps its place though its path changed.
    EXPECT_EQ(ids({status}).value(), std::vector{(Rect{110, 160, 200, 20})});

    // Two of them: no longer unique.
    mac.app_set_hidden("open2", false);
    const std::string moved =
        "Element {}: The Accessibility element moved, changed, or is no longer unique. Run screen "
        "again";
    EXPECT_EQ(refusal(ids({open})), fmt::format(fmt::runtime(moved), open));
    // A text whose value changed is another element.
    mac.app_set_attribute("status", "AXValue", platform::Value::string("Busy"));
    EXPECT_EQ(refusal(ids({status})), fmt::format(fmt::runtime(moved), status));
    // A button without any label is never guessed at.
    mac.app_set_frame("picture", Rect{340, 240, 40, 40});
    EXPECT_EQ(refusal(ids({picture})), fmt::format(fmt::runtime(moved), picture));
}

TEST_F(HighlightIds, WhatCannotBeFramed) {
    const std::string secret = id(10, "Password"), save = id(10, "Save"), open = id(10, "Open");
    EXPECT_EQ(refusal(ids({secret})),
              fmt::format("Element {}: Cannot highlight a secure text field", secret));
    // Scrolled out of its window.
    mac.app_set_frame("save", Rect{10, 900, 80, 30});
    EXPECT_EQ(refusal(ids({save})),
              fmt::format("Element {}: The highlighted element is outside its window", save));
    // Under the palette.
    mac.app_set_frame("open", Rect{520, 220, 60, 30});
    EXPECT_EQ(refusal(ids({open})),
              fmt::format("Element {}: The highlighted element is covered. Bring its window to "
                          "the front",
                          open));

    generation = 3;
    EXPECT_EQ(refusal(ids({save})),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    generation = 2;
    mac.permission_state().accessibility = false;
    EXPECT_EQ(refusal(ids({save})),
              "Allow Pavonix in macOS Privacy & Security \u2192 Accessibility");
}

} // namespace
