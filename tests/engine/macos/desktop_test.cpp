#include "base/clock.h"
#include "engine/macos/desktop.h"
#include "engine/macos/timing.h"
#include "map_fixture.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::ScanOptions;
using engine::macos::snapshot::Row;

std::string text_of(const engine::macos::snapshot::Map& map) {
    return engine::macos::snapshot::full(map.rows);
}

std::size_t count(const engine::macos::snapshot::Map& map, Row::Kind kind) {
    return static_cast<std::size_t>(std::count_if(map.rows.begin(), map.rows.end(),
                                                  [&](const Row& r) { return r.kind == kind; }));
}

ScanOptions limit(std::uint64_t n) {
    ScanOptions o;
    o.limit = n;
    return o;
}

const std::string SHOPPING_LIST = "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                                  "  10.1 AXButton \"Save\" [120,140,200,164]\n"
                                  "  10.2 AXButton \"\" [210,140,234,164]\n"
                                  "  10.3 AXGroup \"Toolbar\" [400,140,600,170]\n"
                                  "  10.4 AXButton \"Share\" [410,140,440,170]\n"
                                  "  10.5 AXStaticText \"\" = \"Milk\" [120,180,220,200]\n"
                                  "  10.6 AXTextField \"Item\" = \"Bread\" [120,210,320,234]\n"
                                  "  10.7 AXTextField \"Password\" [secure] [120,240,320,264]\n"
                                  "  10.8 AXStaticText \"\" = \"" +
                                  std::string(180, 'x') +
                                  "\"\u2026 [120,270,620,290]\n"
                                  "  10.9 AXStaticText \"\" = \"no bounds\" \n"
                                  "  10.10 AXCheckBox \"Done\" = \"1\" [120,300,200,320]\n"
                                  "  10.11 AXButton \"OK\" [120,330,200,354]";

struct MapTest : ::testing::Test {
    sim::Mac mac{test::map_desktop()};
    base::Scoped<platform::Backend> installed{mac};
    test::FakePerception pixels;
    base::Scoped<engine::macos::Perception> perceiving{pixels};
    engine::macos::Desktop desk;
};

TEST_F(MapTest, ListsEveryWindowAndWalksTheFocusedOne) {
    auto map = desk.scan(limit(100));
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), SHOPPING_LIST + "\nw11 \"Inbox\" Mail [700,100,1200,600]");
    // Elements with content: automatic recognition reads nothing.
    EXPECT_TRUE(pixels.reads.empty());
    engine::macos::snapshot::View view;
    view.limit = 100;
    EXPECT_EQ(map->view, view);
    EXPECT_FALSE(map->chromium_ready_at);

    // Every listed element can be found again, here and in the shared cache.
    ASSERT_EQ(desk.locators().size(), 1u);
    const engine::macos::LocatorTable& table = desk.locators().at(10);
    EXPECT_EQ(table.size(), 11u);
    EXPECT_EQ(table.at(4).identity.identifier, "share");
    EXPECT_EQ(table.at(4).path, (engine::macos::Path{4, 0}));
    EXPECT_EQ(table.at(5).value, "Milk");
    EXPECT_EQ(table.at(1).pid, 600);
    EXPECT_EQ(desk.recent()->entries.size(), 11u);

    // Rescanning the unchanged screen gives the same map.
    auto again = desk.scan(limit(100));
    EXPECT_EQ(again->rows, map->rows);
}

TEST_F(MapTest, AllWindowsOrOneSelectedWindow) {
    ScanOptions all = limit(100);
    all.all = true;
    auto map = desk.scan(all);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map),
              SHOPPING_LIST + "\nw11 \"Inbox\" Mail [700,100,1200,600]\n"
                              "  11.12 AXButton \"Reply\" [710,110,770,134]\n"
                              "  11.13 AXStaticText \"\" = \"Hello from Bob\" [710,150,910,170]");
    EXPECT_TRUE(map->view.all);
    EXPECT_EQ(map->view.window, std::nullopt);

    // A selector names one window, even in all-window mode.
    ScanOptions inbox = all;
    inbox.window = "inbox";
    map = desk.scan(inbox);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w11 \"Inbox\" Mail [700,100,1200,600]\n"
                             "  11.12 AXButton \"Reply\" [710,110,770,134]\n"
                             "  11.13 AXStaticText \"\" = \"Hello from Bob\" [710,150,910,170]");
    EXPECT_FALSE(map->view.all);
    EXPECT_EQ(map->view.window, 11u);

    inbox.window = "Calendar";
    EXPECT_EQ(desk.scan(inbox).error(), "Visible window \"Calendar\" was not found");
    mac.set_window_list_available(false);
    EXPECT_EQ(desk.scan(all).error(), "Cannot enumerate windows in this macOS session");
}

TEST_F(MapTest, RegionsQueriesAndInteractiveFilters) {
    auto full = desk.scan(limit(100));
    ASSERT_TRUE(full);

    ScanOptions o = limit(100);
    o.region = *engine::macos::region(150, 170, 250, 215); // Milk and the top of Bread
    auto map = desk.scan(o);
    ASSERT_TRUE(map) << map.error();
    // Mail does not meet the region: not even its header.
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  10.5 AXStaticText \"\" = \"Milk\" [120,180,220,200]\n"
                             "  10.6 AXTextField \"Item\" = \"Bread\" [120,210,320,234]");
    EXPECT_EQ(map->view.region, (std::array<double, 4>{150, 170, 250, 215}));
    // A filtered scan keeps the elements it did not list resolvable.
    EXPECT_EQ(desk.locators().at(10).size(), 11u);

    o = limit(100);
    o.query = "SAVE";
    map = desk.scan(o);
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  10.1 AXButton \"Save\" [120,140,200,164]\n"
                             "w11 \"Inbox\" Mail [700,100,1200,600]");
    EXPECT_EQ(map->view.query, "save");

    // A query also finds values and roles.
    o.query = "checkbox";
    EXPECT_EQ(desk.scan(o)->rows.at(1).text,
              "  10.10 AXCheckBox \"Done\" = \"1\" [120,300,200,320]");
    // Twin letters of another alphabet (Cyrillic "М"), never shapes of the same one.
    o.query = "\u041cilk";
    EXPECT_EQ(desk.scan(o)->rows.at(1).text,
              "  10.5 AXStaticText \"\" = \"Milk\" [120,180,220,200]");
    o.query = "rnilk";
    o.ocr = false;
    EXPECT_EQ(text_of(*desk.scan(o)), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                                      "w11 \"Inbox\" Mail [700,100,1200,600]");

    o = limit(100);
    o.interactive = true;
    map = desk.scan(o);
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  10.1 AXButton \"Save\" [120,140,200,164]\n"
                             "  10.2 AXButton \"\" [210,140,234,164]\n"
                             "  10.4 AXButton \"Share\" [410,140,440,170]\n"
                             "  10.6 AXTextField \"Item\" = \"Bread\" [120,210,320,234]\n"
                             "  10.7 AXTextField \"Password\" [secure] [120,240,320,264]\n"
                             "  10.10 AXCheckBox \"Done\" = \"1\" [120,300,200,320]\n"
                             "  10.11 AXButton \"OK\" [120,330,200,354]\n"
                             "w11 \"Inbox\" Mail [700,100,1200,600]");
    EXPECT_TRUE(pixels.reads.empty()); // never text recognition with `interactive`

    // Windows that left the list lose their tables at the next scan.
    o = limit(100);
    o.window = "Inbox";
    ASSERT_TRUE(desk.scan(o));
    ASSERT_TRUE(desk.locators().contains(11));
    mac.user_quit(601);
    ASSERT_TRUE(desk.scan(limit(0)));
    EXPECT_FALSE(desk.locators().contains(11));
    EXPECT_TRUE(desk.locators().contains(10)); // listed but not walked: kept
}

// A focused window of 250 buttons; the pixels hold 40 icons and a line of text.
struct LimitTest : ::testing::Test {
    LimitTest() {
        sim::Scene s;
        auto& app = s.app("Grid", "com.example.Grid");
        app.pid = 700;
        auto& w = app.window("Grid", {0, 0, 1000, 800});
        w.number = 20;
        for (int i = 0; i < 250; ++i)
            w.add(sim::button("b" + std::to_string(i), {10.0 * (i % 50), 30.0 * (i / 50), 8, 20}));
        mac.emplace(s);
        installed.emplace(*mac);
        for (int i = 0; i < 40; ++i)
            pixels.icons.push_back(
                test::icon({20.0 * i, 700, 16, 16}, static_cast<std::uint8_t>(i)));
        pixels.lines.push_back(test::line("Status", {0, 760, 50, 16}));
    }
    std::optional<sim::Mac> mac;
    std::optional<base::Scoped<platform::Backend>> installed;
    test::FakePerception pixels;
    base::Scoped<engine::macos::Perception> perceiving{pixels};
    engine::macos::Desktop desk;
};

TEST_F(LimitTest, TheRowLimitHoldsBackAReserveForIcons) {
    const std::string truncated =
        "  [Accessibility map truncated. Narrow by window, region or query.]";
    struct Case {
        std::uint64_t limit;
        std::optional<bool> icons;
        std::size_t elements;
        std::size_t icon_rows;
        bool truncated;
    } cases[] = {
        {0, true, 0, 0, false},          {1, true, 0, 1, true},      {2, true, 1, 1, true},
        {10, true, 7, 3, true},          {200, true, 168, 32, true}, {300, true, 250, 40, false},
        {10, std::nullopt, 10, 0, true}, {10, false, 10, 0, true},
    };
    for (const auto& c : cases) {
        ScanOptions o = limit(c.limit);
        o.icons = c.icons;
        auto map = desk.scan_map(o);
        ASSERT_TRUE(map) << map.error();
        std::string what = fmt::format("limit {} icons {}", c.limit, c.icons.value_or(false));
        EXPECT_EQ(map->rows.front().text, "w20 \"Grid\" Grid [0,0,1000,800]") << what;
        EXPECT_EQ(count(*map, Row::Kind::numbered), c.elements) << what;
        EXPECT_EQ(count(*map, Row::Kind::icon), c.icon_rows) << what;
        bool has_note = std::any_of(map->rows.begin(), map->rows.end(),
                                    [&](const Row& r) { return r.text == truncated; });
        EXPECT_EQ(has_note, c.truncated) << what;
        // No automatic recognition: the buttons have content.
        EXPECT_EQ(count(*map, Row::Kind::text), has_note ? 1u : 0u) << what;
        // Nothing is captured without rows left.
        if (c.limit == 0) {
            EXPECT_TRUE(pixels.reads.empty());
        }
    }
}

TEST_F(LimitTest, IconRowsFollowTheWindowsElementRows) {
    ScanOptions o = limit(10);
    o.icons = true;
    o.ocr = true;
    auto map = desk.scan_map(o);
    ASSERT_TRUE(map) << map.error();
    ASSERT_EQ(map->rows.size(), 12u);
    EXPECT_EQ(map->rows[7].text, "  20.7 AXButton \"b6\" [60,0,68,20]");
    EXPECT_EQ(map->rows[8].text,
              "  [Accessibility map truncated. Narrow by window, region or query.]");
    EXPECT_EQ(map->rows[9].text, "  20.v1 icon \"\" [0,700,16,716]");
    EXPECT_EQ(map->rows[11].text, "  20.v3 icon \"\" [40,700,56,716]");
    EXPECT_EQ(pixels.reads, (std::vector<std::string>{"icons w20 [0,0,1000,800] text"}));

    // Forced recognition with room left: the text after the icons.
    o.limit = 300;
    map = desk.scan_map(o);
    EXPECT_EQ(map->rows.back().text, "  OCR \"Status\" [0,760,50,776]");
    EXPECT_EQ(map->rows.back().kind, Row::Kind::text);
}

TEST_F(MapTest, UntrustedAccessibilityFallsBackToRecognisedText) {
    pixels.lines = {test::line("Shopping list", {120, 110, 100, 16}),
                    test::line("Milk", {120, 180, 40, 16})};
    mac.permission_state().accessibility = false;

    // Without accessibility no window is known to have the focus: name one.
    EXPECT_EQ(desk.scan(limit(100)).error(),
              "No accessible foreground window. Pass window=w<number> from windows");
    ScanOptions notes = limit(100);
    notes.window = "w10";
    auto map = desk.scan(notes);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  [Accessibility permission is unavailable]\n"
                             "  OCR \"Shopping list\" [120,110,220,126]\n"
                             "  OCR \"Milk\" [120,180,160,196]");
    EXPECT_EQ(pixels.reads, (std::vector<std::string>{"text w10 [100,100,700,500]"}));

    // Every window gets the note; recognition stays with the window looked at.
    ScanOptions all = limit(100);
    all.all = true;
    map = desk.scan(all);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  [Accessibility permission is unavailable]\n"
                             "w11 \"Inbox\" Mail [700,100,1200,600]\n"
                             "  [Accessibility permission is unavailable]");
    EXPECT_EQ(pixels.reads.size(), 1u);

    // A query filters recognised lines too.
    notes.query = "MILK";
    EXPECT_EQ(text_of(*desk.scan(notes)), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                                          "  [Accessibility permission is unavailable]\n"
                                          "  OCR \"Milk\" [120,180,160,196]");

    notes.ocr = false;
    EXPECT_EQ(desk.scan(notes).error(),
              "Allow Pavonix in macOS Privacy & Security \u2192 Accessibility");
}

TEST_F(MapTest, AWindowThatCannotBeOpened) {
    mac.inject_app_ax_error(601, platform::ax::Error::failure);
    ScanOptions o = limit(100);
    o.window = "w11";
    auto map = desk.scan(o);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w11 \"Inbox\" Mail [700,100,1200,600]\n"
                             "  [Accessibility window w11 is unavailable]");
    EXPECT_EQ(pixels.reads, (std::vector<std::string>{"text w11 [700,100,1200,600]"}));
    // With recognition switched off the window's error is the scan's.
    o.ocr = false;
    EXPECT_EQ(desk.scan(o).error(), "Accessibility window w11 is unavailable");
}

TEST_F(MapTest, FailedPixelRowsBecomeANoteOrEndTheScan) {
    pixels.error = "Screen Recording permission is required";
    ScanOptions o = limit(100);
    o.window = "w11";
    o.query = "nothing matches this";
    auto map = desk.scan(o);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w11 \"Inbox\" Mail [700,100,1200,600]\n"
                             "  [OCR unavailable: Screen Recording permission is required]");
    o.ocr = true;
    EXPECT_EQ(desk.scan(o).error(), "Screen Recording permission is required");
    o.ocr.reset();
    o.icons = true;
    EXPECT_EQ(desk.scan(o).error(), "Screen Recording permission is required");
    // Not counted.
    EXPECT_EQ(engine::macos::scan_stats().scans, 1u);
}

TEST_F(MapTest, PixelsOnlyMapsHaveHeadersAndPixelRows) {
    ASSERT_TRUE(desk.scan(limit(100)));
    pixels.icons = {test::icon({150, 150, 16, 16}, 1)};
    pixels.labels[1] = "Trash";
    pixels.lines = {test::line("Milk", {120, 180, 40, 16})};
    ScanOptions o = limit(100);
    o.pixels_only = true;
    auto map = desk.scan(o);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  10.v1 icon \"Trash\" [150,150,166,166]\n"
                             "  OCR \"Milk\" [120,180,160,196]");
    EXPECT_TRUE(desk.locators().empty());
    EXPECT_TRUE(map->view.pixels_only);
    EXPECT_EQ(pixels.reads.back(), "icons w10 [100,100,700,500] text");

    o.all = true;
    o.icons = false;
    o.interactive = true;
    map = desk.scan(o);
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "w11 \"Inbox\" Mail [700,100,1200,600]");
    // The selected window's pixel rows stand under its own header, not under the last one.
    o.interactive = false;
    map = desk.scan(o);
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  OCR \"Milk\" [120,180,160,196]\n"
                             "w11 \"Inbox\" Mail [700,100,1200,600]");
    o.ocr = true;
    o.interactive = false;
    o.all = false;
    o.window = "w11";
    map = desk.scan(o);
    EXPECT_EQ(text_of(*map), "w11 \"Inbox\" Mail [700,100,1200,600]\n"
                             "  OCR \"Milk\" [120,180,160,196]");
    EXPECT_EQ(map->view.window, 11u);
    pixels.error = "Screen Recording permission is required";
    EXPECT_EQ(desk.scan(o).error(), "Screen Recording permission is required");
}

TEST(ScreenMapTime, WindowsReachedAfterTheBudgetGetTheirHeaderOnly) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed_clock(clock);
    sim::Mac mac(test::map_desktop());
    base::Scoped<platform::Backend> installed(mac);
    mac.set_response_delay(600, 50ms); // every call into Notes takes 50 ms
    engine::macos::Desktop desk;
    ScanOptions all = limit(100);
    all.all = true;
    auto map = desk.scan(all);
    ASSERT_TRUE(map) << map.error();
    // The walk of Notes stops at the deadline after three nodes; Mail is reached too late.
    EXPECT_EQ(text_of(*map), "w10 \"Shopping list\" Notes [100,100,700,500]\n"
                             "  10.1 AXButton \"Save\" [120,140,200,164]\n"
                             "  [Accessibility map truncated. Narrow by window, region or query.]\n"
                             "w11 \"Inbox\" Mail [700,100,1200,600]");
    EXPECT_GE(*engine::macos::scan_stats().last, 1500ms);
}

// Chromium-family apps build their tree only when asked.
struct ChromiumTest : ::testing::Test {
    explicit ChromiumTest(std::optional<base::Duration> tree_on_request = std::nullopt) {
        sim::Scene s;
        auto& chrome = s.app("Google Chrome", "com.google.Chrome");
        chrome.pid = 800;
        chrome.tree_on_request = tree_on_request;
        auto& w = chrome.window("Docs", {0, 0, 800, 600});
        w.number = 30;
        w.add(sim::web_area({0, 80, 800, 520})
                  .with_child(sim::static_text("Welcome", {10, 10, 100, 20})));
        mac.emplace(s);
        installed.emplace(*mac);
    }
    base::ManualClock clock;
    base::Scoped<base::Clock> installed_clock{clock};
    std::optional<sim::Mac> mac;
    std::optional<base::Scoped<platform::Backend>> installed;
    // The page's pixels hold no text either.
    test::FakePerception pixels;
    base::Scoped<engine::macos::Perception> perceiving{pixels};
    engine::macos::Desktop desk;
};

const std::string CHROMIUM_NOTE =
    "  [Chromium has not exposed the page's Accessibility tree. Use OCR or retry screen.]";

TEST_F(ChromiumTest, AWindowWithAWebAreaNeedsNoNote) {
    auto map = desk.scan(limit(100));
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w30 \"Docs\" Google Chrome [0,0,800,600]\n"
                             "  30.1 AXStaticText \"\" = \"Welcome\" [10,90,110,110]");
}

struct LateChromiumTest : ChromiumTest {
    LateChromiumTest() : ChromiumTest(2s) {}
};

TEST_F(LateChromiumTest, ThePendingMarkTellsWhenToLookAgain) {
    base::Instant start = clock.now();
    auto map = desk.scan(limit(100));
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(text_of(*map), "w30 \"Docs\" Google Chrome [0,0,800,600]\n" + CHROMIUM_NOTE);
    EXPECT_EQ(map->chromium_ready_at, start + 2600ms);

    clock.advance(1s);
    map = desk.scan(limit(100));
    EXPECT_EQ(text_of(*map), "w30 \"Docs\" Google Chrome [0,0,800,600]\n" + CHROMIUM_NOTE);
    EXPECT_EQ(map->chromium_ready_at, start + 2600ms);

    clock.advance(1600ms);
    map = desk.scan(limit(100));
    EXPECT_EQ(text_of(*map), "w30 \"Docs\" Google Chrome [0,0,800,600]\n"
                             "  30.1 AXStaticText \"\" = \"Welcome\" [10,90,110,110]");
    EXPECT_FALSE(map->chromium_ready_at);
}

TEST_F(LateChromiumTest, NoMarkOnceTheWaitIsOverAndNoneInAllWindowMode) {
    {
        std::lock_guard lock(engine::macos::windows::CHROMIUM_AX_REQUESTS.mutex);
        engine::macos::windows::CHROMIUM_AX_REQUESTS.at[800] =
            clock.now() - 1s; // an earlier request
    }
    base::Instant request = clock.now() - 1s;
    auto map = desk.scan(limit(100));
    EXPECT_EQ(map->chromium_ready_at, request + 2600ms); // 1.6 s from now
    clock.advance(2s);
    map = desk.scan(limit(100));
    EXPECT_EQ(text_of(*map), "w30 \"Docs\" Google Chrome [0,0,800,600]\n" + CHROMIUM_NOTE);
    EXPECT_FALSE(map->chromium_ready_at);
    // In all-window mode nothing is pending.
    ScanOptions all = limit(100);
    all.all = true;
    map = desk.scan(all);
    EXPECT_EQ(text_of(*map), "w30 \"Docs\" Google Chrome [0,0,800,600]");
}

TEST(ScreenMapNumbers, ElementsKeepTheirNumbersAcrossRescans) {
    sim::Scene before = test::map_desktop();
    auto map_desk = std::make_unique<sim::Mac>(before);
    base::Installed<platform::Backend>::install(map_desk.get());
    engine::macos::Desktop desk;
    ScanOptions o = limit(100);
    std::optional<std::uint64_t> seq;
    engine::macos::snapshot::History history;
    auto first = desk.scan(o);
    ASSERT_TRUE(first) << first.error();
    seq = history.remember(*first);

    // Save moved by 20 points, Milk is gone (the paths after it shift), a new button came
    // last, and the toolbar moved with Share in it.
    sim::Scene after = test::map_desktop();
    auto& elements = after.apps[0].windows[0].elements;
    elements[1].frame->y += 20;
    elements.erase(elements.begin() + 5);
    elements[4].frame->x -= 100;
    elements.push_back(sim::button("Print", {20, 260, 80, 24}));
    auto changed = std::make_unique<sim::Mac>(after);
    base::Installed<platform::Backend>::install(changed.get());
    auto second = desk.scan(o);
    ASSERT_TRUE(second) << second.error();
    // Save keeps its number by its path, the toolbar too, Share by its identifier, the rest by
    // their unchanged places. The text without bounds has only its path, which now leads to
    // another text: it gets a new number.
    EXPECT_EQ(history.render(*second, seq),
              "[seq 2 | changes since seq 1]\n"
              "~ 10.1 AXButton \"Save\" [120,160,200,184]\n"
              "~ 10.3 AXGroup \"Toolbar\" [300,140,500,170]\n"
              "~ 10.4 AXButton \"Share\" [310,140,340,170]\n"
              "+ 10.12 AXStaticText \"\" = \"no bounds\" \n"
              "+ 10.13 AXButton \"Print\" [120,360,200,384]\n"
              "- 10.5 AXStaticText \"\" = \"Milk\" [120,180,220,200]\n"
              "- 10.9 AXStaticText \"\" = \"no bounds\" ");
    EXPECT_FALSE(desk.locators().at(10).contains(5));
    base::Installed<platform::Backend>::install(nullptr);
}

TEST(ScreenMapStats, CountsSuccessfulScansAndTimesThem) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed_clock(clock);
    sim::Mac mac(test::map_desktop());
    base::Scoped<platform::Backend> installed(mac);
    mac.set_response_delay(601, 10ms);
    engine::macos::Desktop desk;
    engine::macos::timing::SPANS.emplace();
    ScanOptions o = limit(100);
    o.window = "w11";
    ASSERT_TRUE(desk.scan(o));
    EXPECT_EQ(engine::macos::scan_stats().scans, 1u);
    base::Duration last = *engine::macos::scan_stats().last;
    EXPECT_GT(last, 0ms);
    EXPECT_EQ(engine::macos::timing::SPANS->at("map.scan"), base::millis(last));
    EXPECT_TRUE(engine::macos::timing::SPANS->contains("map.ocr"));
    engine::macos::timing::SPANS.reset();
}

TEST(Coordinates, RegionsAndPoints) {
    EXPECT_EQ(*engine::macos::region(10, 20, 110, 70), (base::Rect{10, 20, 100, 50}));
    EXPECT_EQ(engine::macos::region(10, 10, 10, 20).error(),
              "Region must be a positive rectangle in points: l,t,r,b");
    EXPECT_EQ(engine::macos::region(10, 30, 20, 20).error(),
              "Region must be a positive rectangle in points: l,t,r,b");
    EXPECT_EQ(engine::macos::region(-1.7e308, 0, 1.7e308, 10).error(),
              "Region must be a positive rectangle in points: l,t,r,b"); // width overflows
    EXPECT_EQ(engine::macos::region(0, 0, INFINITY, 10).error(),
              "Coordinates must be finite screen points");
    EXPECT_EQ(engine::macos::region(NAN, 0, 1, 10).error(),
              "Coordinates must be finite screen points");
    EXPECT_EQ(*engine::macos::point(-5, 3.5), (base::Point{-5, 3.5}));
    EXPECT_EQ(engine::macos::point(0, -INFINITY).error(),
              "Coordinates must be finite screen points");
}

} // namespace
