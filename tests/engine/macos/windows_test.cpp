/*
 * Tests how windows on screen are listed, filtered, labelled, chosen by a selector and paired with
 * their accessibility counterparts. A snapshot reads the window server's list and drops malformed
 * entries; the public list builds on it by removing blocked apps and marking the focused window.
 * Selection then works on such a list alone, by number or by name, and a chosen window finds its
 * accessibility element by process, bounds and title. Text and geometry rules are checked in
 * tables, the rest against simulated desktops, with a manual clock where timeouts or repeat
 * intervals matter.
 */
#include "base/clock.h"
#include "engine/blocklist.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "platform/window_server.h"
#include "sim/mac.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::windows::Window;
using platform::Value;
namespace key = platform::window_key;
namespace windows = engine::macos::windows;

// Keeps the order of the list, so comparing the result checks order as well as membership.
std::vector<platform::WindowNumber> numbers(const std::vector<Window>& list) {
    std::vector<platform::WindowNumber> out;
    for (const Window& w : list)
        out.push_back(w.number);
    return out;
}

// Builds a record by hand, without a simulator. The process id is not set, so a test that looks up
// the accessibility element must fill it in.
Window window(platform::WindowNumber number, std::string title, std::string owner) {
    Window w;
    w.number = number;
    w.title = std::move(title);
    w.owner = std::move(owner);
    w.bounds = {0, 0, 100, 100};
    return w;
}

TEST(WindowList, SnapshotKeepsOnlyWellFormedApplicationWindows) {
    sim::Scene s;
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    notes.window("Today", {100, 100, 400, 300}).number = 10;
    notes.window("", {120, 120, 300, 200}).number = 11;       // untitled
    notes.window("Palette", {0, 0, 50, 50}).layer = 3;        // not layer 0
    notes.window("Thin", {0, 0, 0, 300}).number = 13;         // zero width
    notes.window("No number", {0, 0, 50, 50}).number = 14;    // entry loses its number
    notes.window("No pid", {0, 0, 50, 50}).number = 15;       // entry loses its owner pid
    notes.window("Text pid", {0, 0, 50, 50}).number = 16;     // owner pid of another type
    notes.window("Hidden", {0, 0, 50, 50}).on_screen = false; // not on screen
    notes.window("Float layer", {5, 5, 50, 50}).number = 17;  // layer 0.5 reads as 0
    sim::Mac mac(s);
    base::Scoped<platform::Backend> installed(mac);
    // The scene yields complete entries, so they are damaged afterwards, one key at a time,
    // addressed by window number.
    mac.set_window_entry(14, std::string(key::number), Value());
    mac.set_window_entry(15, std::string(key::owner_pid), Value());
    mac.set_window_entry(16, std::string(key::owner_pid), Value::string("600"));
    mac.set_window_entry(17, std::string(key::layer), Value::real(0.5));
    // An unreadable owner name, unlike an unreadable process id, does not cost the window its
    // place; it is listed with an empty owner.
    mac.set_window_entry(11, std::string(key::owner_name), Value::integer(3));

    auto list = windows::snapshot();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(numbers(*list), (std::vector<platform::WindowNumber>{10, 11, 17}));
    EXPECT_EQ((*list)[0].owner, "Notes");
    EXPECT_EQ((*list)[0].pid, 600);
    EXPECT_EQ((*list)[0].bounds, (base::Rect{100, 100, 400, 300}));
    // A snapshot marks no focus, even for the window of a running app; that is added by the public
    // list.
    EXPECT_FALSE((*list)[0].focused);
    // The label shows corners rather than a size: 120 + 300 = 420 and 120 + 200 = 320. The two
    // spaces surround the missing owner.
    EXPECT_EQ((*list)[1].label(), "w11 \"\"  [120,120,420,320]"); // no title, owner unreadable

    // An unavailable list is an error, not an empty result, and the public list passes the
    // snapshot's message on unchanged.
    mac.set_window_list_available(false);
    EXPECT_EQ(windows::snapshot().error(), "Cannot enumerate windows in this macOS session");
    EXPECT_EQ(windows::windows().error(), "Cannot enumerate windows in this macOS session");
}

TEST(WindowList, LabelsAndBoundsText) {
    Window w = window(4187, "Draft \"1\"\n", "Text Edit");
    // Edges are added first and rounded after: 10.5 gives 10, 10.5 + 100.25 = 110.75 gives 111,
    // and -0.4 + 20 = 19.6 gives 20. A small negative number keeps its sign as -0. Quotes and line
    // breaks in the title are escaped, so a label stays on one line.
    w.bounds = {10.5, -0.4, 100.25, 20};
    EXPECT_EQ(w.label(), "w4187 \"Draft \\\"1\\\"\\n\" Text Edit [10,-0,111,20]");
    // The texts read left, top, right, bottom. In the second case -0.5 + 1 = 0.5 rounds to 0 and
    // -1.5 + 1 = -0.5 to -0. The third shows that large coordinates are written out without an
    // exponent.
    struct Case {
        base::Rect r;
        const char* text;
    } cases[] = {
        {{0.5, 1.5, 2, 1}, "[0,2,2,2]"}, // ties to even: 0.5 → 0, 1.5 → 2, 2.5 → 2
        {{-0.5, -1.5, 1, 1}, "[-0,-2,0,-0]"},
        {{1e9, 0, 0.4, 0}, "[1000000000,0,1000000000,0]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows::format_bounds(c.r), c.text) << c.text;
}

TEST(WindowList, SameBoundsWithinTwoPoints) {
    base::Rect r{100, 100, 400, 300};
    EXPECT_TRUE(windows::same_bounds(r, {102, 98, 400, 300}));
    // The width differs by 4, yet this matches because edges are compared, not sizes: left 98
    // against 100, right 502 against 500.
    EXPECT_TRUE(windows::same_bounds(r, {98, 98, 404, 304}));
    EXPECT_FALSE(windows::same_bounds(r, {102.5, 100, 400, 300}));
    EXPECT_FALSE(windows::same_bounds(r, {100, 100, 400, 302.5}));
    // NaN fails every comparison of distance, so a bound that is not a number can never match.
    EXPECT_FALSE(windows::same_bounds(r, {NAN, 100, 400, 300}));
}

TEST(WindowList, TitleMatching) {
    // The first title comes from the window server, the second from accessibility. An empty first
    // title matches anything. Otherwise the titles must agree, possibly after a separator and the
    // owner's name are cut from the end of one of them, or through an ellipsis in the first. For
    // "Ab…cd" the other title must start with "Ab", end with "cd" and be longer than those 4
    // characters together, so "Abxcd" matches and "Abcd" does not.
    struct Case {
        const char* window;
        const char* ax;
        const char* owner;
        bool match;
    } cases[] = {
        {"", "Anything", "App", true},
        {"Same", "Same", "", true},
        {"Project — Code", "Project", "Code", true},
        {"Project - Code", "Project", "Code", true},
        {"Project – Code", "Project", "Code", true},
        {"Project", "Project — Code", "Code", true},
        {"Project — Code", "Project", "Slack", false},
        {"Project — Code", "Project", "", false},
        {"a - b - Code", "a - b", "Code", true}, // split at the last separator
        {"Very long docum… notes", "Very long document notes", "", true},
        {"Very long… notes — Code", "Very long document notes", "Code", true},
        {"Very long docum… — Code", "Very long document", "Code", false}, // empty suffix
        {"Ab…cd", "Abxcd", "", true},
        {"Ab…cd", "Abcd", "", false}, // not longer than prefix and suffix
        {"…", "…", "", true},
        {"…", "x…y", "", false},
        {"Ab…", "Abc", "", false},      // empty suffix
        {"Abcdef", "Ab…ef", "", false}, // only the window-server title may be shortened
        {"A…b…c", "Axb…c", "", true},   // only the first ellipsis counts
        {"Other", "Title", "App", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows::title_matches(c.window, c.ax, c.owner), c.match)
            << c.window << " | " << c.ax << " | " << c.owner;
}

TEST(WindowList, Selectors) {
    // The titles are chosen to collide: one contains 12 followed by letters, one looks like the ID
    // w12, and others carry accents, an emoji, right-to-left text and a separate combining mark.
    std::vector<Window> list = {
        window(4187, "Meeting notes", "Notes"), window(12, "Inbox window", "Mail"),
        window(99, "Report 12abc", "Pages"),    window(7, "L'École — 🎉", "Finder"),
        window(8, "שלום עולם", "Safari"),       window(9, "Cafe\u0301 menu", "Maps"),
        window(10, "w12 plan", "Preview"),
    };
    // This is what a missing selector resolves to.
    list[1].focused = true;
    struct Case {
        std::optional<std::string> selector;
        // A number is the window that must be chosen; a string is the exact error text.
        std::variant<platform::WindowNumber, std::string> result;
    } cases[] = {
        {std::nullopt, 12u},
        {"w12", 12u},
        {"12", 12u},
        {"+12", 12u},
        {"w+12", 12u},
        {"w4187", 4187u}, // a number never matches by title
        {"4187", 4187u},
        {"12abc", 99u},
        {"NOTES", 4187u},
        {"inbox", 12u},
        {"mail", 12u}, // owner
        {"école", 7u},
        {"ÉCOLE", 7u},
        {"🎉", 7u},
        {"עולם", 8u},
        {"CAFE\u0301", 9u},
        {"W12", 10u}, // upper case: a name
        {"w", "Window \"w\" is ambiguous. Use its w<number> ID"},
        {"e", "Window \"e\" is ambiguous. Use its w<number> ID"},
        {"w13", "Visible window \"w13\" was not found"},
        {"-12", "Visible window \"-12\" was not found"},
        {"4294967296", "Visible window \"4294967296\" was not found"},
        {"w 12", "Visible window \"w 12\" was not found"},
        {"", "Visible window \"\" was not found"},
        {"a\"b\tc", "Visible window \"a\\\"b\\tc\" was not found"},
        {"\u0301", 9u}, // a lone combining mark is a name like any other
        {"x\u0301", "Visible window \"x\\u{301}\" was not found"},
    };
    // A selector is first read as a number, with an optional lower-case w and plus sign; anything
    // else is searched for in titles and owners, ignoring case. 4294967296 is one more than 32
    // bits can hold, so it names no window. "NOTES" occurs in both the title and the owner of
    // w4187, which still counts as one match. Control characters and lone combining marks are
    // escaped when quoted in an error.
    for (const auto& c : cases) {
        auto got = windows::select(list, c.selector);
        std::string label = c.selector.value_or("<none>");
        if (auto* number = std::get_if<platform::WindowNumber>(&c.result)) {
            ASSERT_TRUE(got) << label << ": " << got.error();
            EXPECT_EQ(got->number, *number) << label;
        } else {
            ASSERT_FALSE(got) << label;
            EXPECT_EQ(got.error(), std::get<std::string>(c.result)) << label;
        }
    }
    // Without a focused window a missing selector is an error; the first window in the list is not
    // used instead.
    list[1].focused = false;
    EXPECT_EQ(windows::select(list, std::nullopt).error(),
              "No accessible foreground window. Pass window=w<number> from windows");
    // An exact match in case gets no preference: "Notes" and "notes" match equally, so the caller
    // has to use the number.
    EXPECT_EQ(windows::select({window(1, "Notes", "A"), window(2, "notes", "B")}, "Notes").error(),
              "Window \"Notes\" is ambiguous. Use its w<number> ID");
}

// One desktop for the tests on blocking, focus and lookup. The simulator is declared before the
// scope that installs it, so it outlives its use as the backend.
class Desktop : public testing::Test {
  protected:
    static sim::Scene scene() {
        sim::Scene s;
        auto& code = s.app("Code", "com.microsoft.VSCode");
        code.pid = 701;
        auto& main = code.window("main.cpp — Code", {0, 0, 800, 600});
        main.number = 20;
        // The window server's title carries the app name and the accessibility title does not, so
        // pairing the two needs the title rules as well as the bounds.
        main.ax_title = "main.cpp";
        // Two windows of one app with equal title and bounds: nothing that the lookup compares can
        // tell them apart.
        auto& stacked1 = code.window("Twin", {50, 50, 300, 200});
        stacked1.number = 21;
        auto& stacked2 = code.window("Twin", {50, 50, 300, 200});
        stacked2.number = 22;
        // Only the bundle identifier can give this app away, while the next one can be recognised
        // only by its owner name. Together they show that either is enough to block an app.
        auto& game = s.app("Raid Client", "com.example.tarkov.exe");
        game.pid = 702;
        game.window("Raid", {100, 100, 500, 400}).number = 30;
        auto& shooter = s.app("Tarkov", "com.example.shooter");
        shooter.pid = 703;
        shooter.window("Lobby", {0, 0, 300, 300}).number = 31;
        auto& notes = s.app("Notes", "com.example.Notes");
        notes.pid = 704;
        notes.window("Today", {900, 100, 300, 300}).number = 40;
        s.app("Menu Extra"); // no windows
        s.frontmost = "Code";
        s.order = {20, 21, 22, 30, 31, 40};
        return s;
    }
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};

    // Searches the snapshot rather than the public list, so that blocked windows can be examined
    // too. When the number is missing the failure is recorded, but the test goes on with an empty
    // record.
    Window listed(platform::WindowNumber number) {
        auto list = windows::snapshot();
        for (const Window& w : *list)
            if (w.number == number) return w;
        ADD_FAILURE() << "no window " << number;
        return {};
    }
};

TEST_F(Desktop, BlockedAppsAreSeenOnlyBySnapshot) {
    engine::blocklist::set_blocked({"com.example.tarkov.exe"}); // listed by bundle identifier
    // "Tarkov" is built in: blocked by its owner name.
    EXPECT_EQ(numbers(*windows::snapshot()),
              (std::vector<platform::WindowNumber>{20, 21, 22, 30, 31, 40}));
    auto visible = windows::windows();
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_EQ(numbers(*visible), (std::vector<platform::WindowNumber>{20, 21, 22, 40}));
    EXPECT_FALSE(listed(30).allowed());
    EXPECT_FALSE(listed(31).allowed());
    EXPECT_TRUE(listed(40).allowed());
    EXPECT_EQ(listed(30).bundle_identifier(), "com.example.tarkov.exe");
    // Selection sees only the list it is given. A blocked window is therefore reported as not
    // found, by number as well as by title, and the message does not mention the block.
    EXPECT_EQ(windows::select(*visible, "w30").error(), "Visible window \"w30\" was not found");
    EXPECT_EQ(windows::select(*visible, "Raid").error(), "Visible window \"Raid\" was not found");

    // The frontmost app here is Code, which is not blocked. The two activations that follow bring
    // forward one app blocked by identifier and one blocked by name.
    EXPECT_FALSE(windows::foreground_blocked());
    mac.user_activate(702);
    EXPECT_TRUE(windows::foreground_blocked());
    mac.user_activate(703);
    EXPECT_TRUE(windows::foreground_blocked());
}

TEST_F(Desktop, TheFocusedWindowCarriesItsAccessibilityTitle) {
    auto list = windows::windows();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ((*list)[0].number, 20u);
    EXPECT_TRUE((*list)[0].focused);
    // The focused window takes the accessibility title in place of the longer "main.cpp — Code"
    // from the window server.
    EXPECT_EQ((*list)[0].title, "main.cpp");
    // One app owns three windows here, but only the one that has focus may be marked.
    EXPECT_EQ(std::count_if(list->begin(), list->end(), [](const Window& w) { return w.focused; }),
              1);
    EXPECT_EQ(windows::select(*list, std::nullopt)->number, 20u);

    auto front = windows::front_window();
    ASSERT_TRUE(front);
    EXPECT_TRUE(listed(20).matches_ax(*front));
    EXPECT_FALSE(listed(40).matches_ax(*front));

    // Moved by more than 2 points since it was listed: no longer the same window.
    Window moved = listed(20);
    moved.bounds.x += 2.5;
    EXPECT_FALSE(moved.matches_ax(*front));

    // Nothing marked when the frontmost app has no window.
    mac.user_activate(mac.pid_of("Menu Extra"));
    // Confirms that the activation took effect; otherwise a missing mark below could have another
    // cause.
    ASSERT_EQ(mac.frontmost_pid(), mac.pid_of("Menu Extra"));
    list = windows::windows();
    EXPECT_EQ(std::count_if(list->begin(), list->end(), [](const Window& w) { return w.focused; }),
              0);
}

TEST_F(Desktop, AccessibilityWindowLookup) {
    // The lookup goes from a window server entry to the accessibility window of the same process.
    auto main = listed(20).element();
    ASSERT_TRUE(main) << main.error();
    EXPECT_EQ(main->string("AXTitle"), "main.cpp");

    // Two points off on every edge still match; 2.5 do not.
    mac.set_window_entry(40, std::string(key::bounds),
                         platform::rect_dictionary({898, 102, 304, 296}));
    EXPECT_TRUE(listed(40).element());
    mac.set_window_entry(40, std::string(key::bounds),
                         platform::rect_dictionary({897.5, 100, 300, 300}));
    EXPECT_EQ(listed(40).element().error(), "Accessibility window w40 is unavailable");

    // With two equal candidates the lookup refuses rather than pick one, since the caller might
    // otherwise act on the wrong window.
    EXPECT_EQ(listed(21).element().error(),
              "Accessibility cannot distinguish window w21 from an overlapping window");

    mac.inject_app_ax_error(704, platform::ax::Error::cannot_complete);
    // Built by hand because the listed entry still has the shifted bounds from above and would
    // fail for that reason. With matching bounds, only the injected error can cause the failure.
    Window notes = window(40, "Today", "Notes");
    notes.pid = 704;
    notes.bounds = {900, 100, 300, 300};
    EXPECT_EQ(notes.element().error(), "Accessibility window w40 is unavailable");
}

TEST(WindowLookup, ASlowAppFailsWithinTheMessagingTimeout) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Scene s;
    auto& app = s.app("Slow");
    app.pid = 800;
    app.window("Busy", {0, 0, 300, 300}).number = 50;
    sim::Mac mac(s);
    base::Scoped<platform::Backend> installed(mac);
    // Far longer than a request may take, so each request to this app runs into the timeout.
    mac.set_response_delay(800, 30s);
    Window w = window(50, "Busy", "Slow");
    w.pid = 800;
    w.bounds = {0, 0, 300, 300};

    base::Instant start = clock.now();
    EXPECT_EQ(w.element().error(), "Accessibility window w50 is unavailable");
    // One timeout of 0.3 s in all: the lookup gives up after the first unanswered request and does
    // not go on to ask for more.
    EXPECT_NEAR(base::seconds(clock.now() - start), 0.3, 1e-6);

    // The focused-window lookup asks twice (focused, then main window) and marks nothing.
    start = clock.now();
    auto list = engine::macos::windows::windows();
    // A silent app costs time and the focus mark, but does not make the listing fail. The delay is
    // two timeouts, 2 × 0.3 = 0.6 s.
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(numbers(*list), std::vector<platform::WindowNumber>{50});
    EXPECT_FALSE((*list)[0].focused);
    EXPECT_NEAR(base::seconds(clock.now() - start), 0.6, 1e-6);
}

// Some apps build their accessibility tree only on request. The requests are two attribute writes
// to the app, limited per process by the manual clock, so the test can step to either side of the
// eight-second mark.
TEST(WindowLookup, ChromiumAppsAreAskedForTheirTreeOnceEveryEightSeconds) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Scene s;
    auto& chrome = s.app("Google Chrome", "com.google.Chrome");
    chrome.pid = 900;
    chrome.window("Docs", {0, 0, 800, 600}).number = 60;
    auto& slack = s.app("Slack", "com.tinyspeck.slackmacgap");
    slack.pid = 901;
    slack.window("general", {0, 0, 800, 600}).number = 61;
    auto& notes = s.app("Notes");
    notes.pid = 902;
    notes.window("Today", {0, 0, 800, 600}).number = 62;
    sim::Mac mac(s);
    base::Scoped<platform::Backend> installed(mac);
    // Returns process and attribute for each write since the last call, in order, and clears the
    // log, so that successive checks do not overlap.
    auto writes = [&] {
        std::vector<std::pair<platform::Pid, std::string>> out;
        for (const auto& r : mac.ax_log())
            if (r.kind == sim::AxRecord::Kind::set) out.emplace_back(r.pid, r.name);
        mac.clear_logs();
        return out;
    };
    using Writes = std::vector<std::pair<platform::Pid, std::string>>;
    // Records are taken once and reused. Repeated lookups through the same record show that the
    // interval is kept outside it, under the process id.
    Window docs = *windows::select(*windows::snapshot(), "w60");
    Window general = *windows::select(*windows::snapshot(), "w61");
    Window today = *windows::select(*windows::snapshot(), "w62");
    EXPECT_TRUE(docs.uses_chromium());
    EXPECT_FALSE(today.uses_chromium());
    EXPECT_FALSE(window(1, "", "google chrome").uses_chromium()); // exact names only

    ASSERT_TRUE(docs.element());
    EXPECT_EQ(writes(), (Writes{{900, "AXManualAccessibility"}, {900, "AXEnhancedUserInterface"}}));
    // The time of the last request is stored by process id in a table shared by the whole
    // namespace, so it outlives any single window record.
    EXPECT_TRUE(windows::CHROMIUM_AX_REQUESTS.at.contains(900));

    // One millisecond short of the interval: Chrome is not asked again, Notes never qualifies, and
    // Slack, asked for the first time, gets both writes.
    clock.advance(7999ms);
    ASSERT_TRUE(docs.element());
    ASSERT_TRUE(today.element());
    ASSERT_TRUE(general.element()); // another process has its own interval
    EXPECT_EQ(writes(), (Writes{{901, "AXManualAccessibility"}, {901, "AXEnhancedUserInterface"}}));

    // Now exactly 8000 ms have passed since the first request, which is enough: the limit itself
    // counts as expired.
    clock.advance(1ms);
    ASSERT_TRUE(docs.element());
    EXPECT_EQ(writes(), (Writes{{900, "AXManualAccessibility"}, {900, "AXEnhancedUserInterface"}}));
}

} // namespace
