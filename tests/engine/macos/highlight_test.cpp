#include "desktop_fixture.h"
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
