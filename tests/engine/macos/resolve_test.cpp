#include "desktop_fixture.h"
#include "platform/window_server.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace std::chrono_literals;
using engine::macos::UiTarget;
using engine::macos::pointer::PointerTarget;
using platform::Value;

const std::string NOT_AN_ID = "Use an element ID returned by screen";
const std::string EXPIRED = "Element ID expired. Run screen again";
const std::string CHANGED = "Element changed. Run screen again";
const std::string AMBIGUOUS = "Multiple Accessibility elements match the query. Use an element ID";
const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";
const std::string NOT_A_POINTER_TARGET =
    "Cannot use this element as a pointer target in the requested window";
const std::string NO_VISIBLE_BOUNDS = "Element has no visible bounds inside its window";

// Notes in front with buttons that share words, a status text, fields and a scroll area;
// Mail behind it; Big with a tree too large to search.
sim::Scene desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1600, 1000}, 2}};
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Notes", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::button("Save", {10, 10, 80, 30}).named("save"));
    w.add(sim::button("Save As", {100, 10, 80, 30}).named("save_as"));
    w.add(sim::button("Autosave", {190, 10, 80, 30}).named("autosave"));
    w.add(sim::button("OK", {280, 10, 40, 30}).named("ok1"));
    w.add(sim::button("OK", {330, 10, 40, 30}).named("ok2"));
    w.add(sim::static_text("Status: idle", {10, 50, 200, 20}).named("status"));
    sim::ElementSpec field = sim::text_field("draft", {10, 80, 200, 24}).named("field");
    field.title = "Draft";
    w.add(field);
    sim::ElementSpec password = sim::text_field("", {10, 110, 200, 24}, true).named("password");
    password.title = "Password";
    w.add(password);
    sim::ElementSpec send = sim::button("", {220, 80, 60, 24}).named("send");
    send.description = "Send";
    send.identifier = "send-button";
    w.add(send);
    w.add(sim::scroll_area({10, 150, 300, 100}, {300, 1000})
              .named("scroller")
              .with_child(sim::button("Far row", {0, 500, 100, 20}).named("far")));
    w.add(sim::button("Edge", {550, 390, 100, 20}).named("edge"));
    w.add(sim::button("Later", {400, 300, 80, 30}).named("later"));

    auto& mail = s.app("Mail", "com.example.Mail");
    mail.pid = 800;
    auto& inbox = mail.window("Inbox", {800, 100, 400, 300});
    inbox.number = 30;
    inbox.add(sim::button("Reply", {10, 10, 60, 24}).named("reply"));
    inbox.add(sim::button("Save", {80, 10, 60, 24}).named("mail_save"));

    auto& big = s.app("Big", "com.example.Big");
    big.pid = 900;
    auto& huge = big.window("Huge", {800, 500, 400, 400});
    huge.number = 50;
    huge.add(sim::button("Wanted", {0, 0, 50, 20}).named("wanted"));
    huge.add(sim::button("Twin", {60, 0, 50, 20}));
    huge.add(sim::button("Twin", {120, 0, 50, 20}));
    sim::ElementSpec rows = sim::element("AXGroup").at({0, 30, 400, 300});
    for (int i = 0; i < 400; ++i)
        rows.with_child(sim::element("AXRow").with_child(
            sim::static_text("row " + std::to_string(i), {0, 0, 10, 10})));
    huge.add(std::move(rows));

    // Buttons titled in Cyrillic letters drawn as Latin ones: "ОК", "Сом".
    auto& print = s.app("Print", "com.example.Print");
    print.pid = 1000;
    auto& dialog = print.window("Print", {100, 600, 400, 200});
    dialog.number = 60;
    dialog.add(sim::button("Bookmarks", {10, 10, 100, 20}).named("bookmarks"));
    dialog.add(sim::button("Modem", {10, 40, 80, 30}).named("modem"));
    dialog.add(sim::button("Coffee", {100, 40, 80, 30}).named("coffee"));
    dialog.add(sim::button("\u0421\u043e\u043c", {190, 40, 80, 30}).named("som"));
    dialog.add(sim::button("\u041e\u041a", {280, 40, 80, 30}).named("ok_cyrillic"));
    auto& both = print.window("Both", {100, 820, 400, 100});
    both.number = 61;
    both.add(sim::button("\u041e\u041a", {10, 10, 80, 30}).named("ok_ru"));
    both.add(sim::button("OK", {100, 10, 80, 30}).named("ok_en"));

    s.order = {10, 30, 50, 60, 61};
    s.frontmost = "Notes";
    s.pointer = {1500, 50};
    return s;
}

class Resolve : public test::DesktopTest {
  protected:
    Resolve() : DesktopTest(desktop()) {}
    void SetUp() override { scan(std::nullopt); }

    base::Result<engine::macos::Resolved>
    query(std::string_view text, base::Duration timeout = 0ms,
          std::optional<std::string_view> window = std::nullopt) {
        return desk.resolve_ui_target(permit, UiTarget{UiTarget::Query{window, text, timeout}});
    }
};

TEST_F(Resolve, ElementIdGrammar) {
    std::uint64_t save = number(10, "Save");
    for (std::string text : {fmt::format("w10.{}", save), fmt::format("10.{}", save),
                             fmt::format("10.+{}", save), fmt::format("Notes.{}", save)}) {
        auto r = desk.resolve(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(r->first.number, 10u);
        EXPECT_EQ(r->second, el("save")) << text;
    }
    for (std::string text :
         {"10.v3", "10.", "10", "10.-5", "10.+", "10.++5", "10.5x", "10. 5", "10.5.1", "w", "+",
          ".", "", "10.99999999999999999999", "10.18446744073709551616", "w12"})
        EXPECT_EQ(refusal(desk.resolve(text)), NOT_AN_ID) << text;
    // Well formed, but never issued.
    EXPECT_EQ(refusal(desk.resolve("10.18446744073709551615")), EXPIRED);
    EXPECT_EQ(refusal(desk.resolve("10.0")), EXPIRED);
    // The window part goes to the window selector.
    EXPECT_EQ(refusal(desk.resolve(fmt::format("w99.{}", save))),
              "Visible window \"w99\" was not found");
    EXPECT_EQ(refusal(desk.resolve(fmt::format(".{}", save))), "Visible window \"\" was not found");
}

TEST_F(Resolve, IdsOfOtherWindowsSessionsAndProcessesExpire) {
    std::uint64_t save = number(10, "Save");
    // Mail was not scanned by this session.
    EXPECT_EQ(refusal(desk.resolve(fmt::format("30.{}", save))), EXPIRED);
    // Another session never issued the ID.
    engine::macos::Desktop other;
    EXPECT_EQ(refusal(other.resolve(id(10, "Save"))), EXPIRED);
    scan(other, "Inbox");
    EXPECT_EQ(refusal(other.resolve(id(10, "Save"))), EXPIRED);
    // The locator belongs to another process than the window now.
    mac.set_window_entry(10, std::string(platform::window_key::owner_pid), Value::integer(800));
    EXPECT_EQ(refusal(desk.resolve(id(10, "Save"))), EXPIRED);
}

TEST_F(Resolve, IdsResolveOnlyWhileTheElementStaysTheSame) {
    std::string save = id(10, "Save"), status = id(10, "Status: idle"), field = id(10, "Draft");
    ASSERT_TRUE(desk.resolve(save));

    // Moved by 2 points on every edge: still the same; by 2.5 or 3: changed.
    mac.app_set_frame("save", base::Rect{12, 12, 80, 30});
    EXPECT_TRUE(desk.resolve(save));
    mac.app_set_frame("save", base::Rect{8, 8, 84, 34});
    EXPECT_TRUE(desk.resolve(save));
    mac.app_set_frame("save", base::Rect{12.5, 10, 80, 30});
    EXPECT_EQ(refusal(desk.resolve(save)), CHANGED);
    mac.app_set_frame("save", base::Rect{10, 10, 83, 30});
    EXPECT_EQ(refusal(desk.resolve(save)), CHANGED);
    // Bounds that cannot be read now are not compared.
    mac.app_set_frame("save", std::nullopt);
    EXPECT_TRUE(desk.resolve(save));
    mac.app_set_frame("save", base::Rect{10, 10, 80, 30});

    // A static text is its text; a field stored without a value is not compared by value.
    mac.app_set_attribute("status", "AXValue", Value::string("Status: busy"));
    EXPECT_EQ(refusal(desk.resolve(status)), CHANGED);
    mac.app_set_attribute("field", "AXValue", Value::string("changed"));
    EXPECT_TRUE(desk.resolve(field));
    // A renamed element is another element.
    mac.app_set_attribute("save", "AXTitle", Value::string("Store"));
    EXPECT_EQ(refusal(desk.resolve(save)), CHANGED);

    // The last element taken out of the window: its path leads nowhere.
    std::string later = id(10, "Later");
    mac.app_set_hidden("later", true);
    EXPECT_EQ(refusal(desk.resolve(later)), "Element moved. Run screen again");
}

TEST_F(Resolve, QueriesPreferTheExactMatch) {
    auto found = query("  Save ");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->second, el("save"));
    EXPECT_EQ(found->first.number, 10u);
    EXPECT_EQ(query("SAVE AS")->second, el("save_as"));
    EXPECT_EQ(query("save a")->second, el("save_as"));   // the one partial match
    EXPECT_EQ(query("send-button")->second, el("send")); // the identifier
    EXPECT_EQ(query("send")->second, el("send"));        // the description, as the label
    EXPECT_EQ(query("button")->second, el("send"));      // in the identifier
    EXPECT_EQ(query("Save", 0ms, "Inbox")->second, el("mail_save"));

    EXPECT_EQ(refusal(query("ok")), AMBIGUOUS);
    EXPECT_EQ(refusal(query("sav")), AMBIGUOUS);
    for (std::string_view blank : {"", "   ", "\t\n\u3000"})
        EXPECT_EQ(refusal(query(blank)), "The Accessibility query cannot be empty");
    EXPECT_EQ(refusal(query("Save", 0ms, "Calendar")), "Visible window \"Calendar\" was not found");
    EXPECT_TRUE(mac.event_log().empty());
}

TEST_F(Resolve, QueriesFindTwinLettersOfOtherAlphabets) {
    const struct {
        std::string_view query;
        std::string_view window;
        std::string_view element;
    } cases[] = {
        // The whole title with twin letters beats a part as typed.
        {"OK", "w60", "ok_cyrillic"},
        {" ok ", "w60", "ok_cyrillic"},
        // Cyrillic "О" is the twin of the digit as well.
        {"0K", "w60", "ok_cyrillic"},
        // A part as typed beats a part with twin letters.
        {"co", "w60", "coffee"},
        {"\u0441\u043e", "w60", "som"},
        // As typed beats twin letters.
        {"OK", "w61", "ok_en"},
        {"\u041e\u041a", "w61", "ok_ru"},
    };
    for (const auto& c : cases) {
        auto found = query(c.query, 0ms, c.window);
        ASSERT_TRUE(found) << c.query << ": " << found.error();
        EXPECT_EQ(found->second, el(c.element)) << c.query;
    }
    // Never a shape of the same alphabet.
    EXPECT_EQ(refusal(query("Modern", 0ms, "w60")),
              "No Accessibility element matching \"modern\" in w60");
    EXPECT_EQ(refusal(query("0K", 0ms, "Notes")),
              "No Accessibility element matching \"0k\" in w10");
    // Two whole titles with twin letters and none as typed: no guess.
    EXPECT_EQ(refusal(query("\u041e\u041a", 0ms, "Notes")), AMBIGUOUS);
}

TEST_F(Resolve, TwoExactMatchesEndTheWalkAtOnce) {
    // Had the walk gone on, it would have been cut by the size of the tree after them.
    EXPECT_EQ(refusal(query("Twin", 0ms, "Huge")), AMBIGUOUS);
}

TEST_F(Resolve, QueriesRetryUntilTheirTimeout) {
    base::Instant start = clock.now();
    EXPECT_EQ(refusal(query("Missing")), "No Accessibility element matching \"missing\" in w10");
    EXPECT_EQ(clock.now(), start); // one attempt, no wait

    start = clock.now();
    EXPECT_EQ(refusal(query("Missing", 250ms)),
              "No Accessibility element matching \"missing\" in w10");
    EXPECT_EQ(clock.now() - start, 250ms); // 120, 120, then the 10 left

    // An element that shows up just before the deadline is found by the last attempt.
    mac.app_set_hidden("later", true);
    sim::Timeline timeline(clock);
    timeline.after(245ms, [&] { mac.app_set_hidden("later", false); });
    start = clock.now();
    auto found = query("Later", 250ms);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->second, el("later"));
    EXPECT_EQ(clock.now() - start, 250ms);
}

TEST_F(Resolve, StopDuringAQueryWaitEndsIt) {
    sim::Timeline timeline(clock);
    timeline.after(50ms, [&] { generation = 3; });
    base::Instant start = clock.now();
    EXPECT_EQ(refusal(query("Missing", 5s)), STOPPED);
    EXPECT_LE(clock.now() - start, 58ms);
    // Already moved: nothing is searched.
    EXPECT_EQ(refusal(query("Save", 5s)), STOPPED);
    generation = 4;
    EXPECT_EQ(refusal(query("Save")),
              "Pavonix state changed while this operation was running. Start a new call.");
    // An ID is resolved without looking at the permit.
    EXPECT_TRUE(desk.resolve_ui_target(permit, UiTarget{UiTarget::Id{id(10, "Save")}}));
}

TEST_F(Resolve, SearchOfAHugeTreeIsTruncated) {
    EXPECT_EQ(refusal(query("Wanted", 0ms, "Huge")),
              "Accessibility search was truncated. Use screen with a query and pass an element ID");
}

TEST_F(Resolve, PointerPoints) {
    auto aim = [&](PointerTarget target,
                   std::optional<engine::macos::windows::Window> required = std::nullopt) {
        return desk.pointer_point(permit, target, required);
    };
    auto ui = [](std::string_view text) {
        return PointerTarget{PointerTarget::Ui{UiTarget{UiTarget::Query{std::nullopt, text, 0ms}}}};
    };

    auto save = aim(ui("Save"));
    ASSERT_TRUE(save) << save.error();
    EXPECT_EQ(save->window.number, 10u);
    EXPECT_EQ(save->point, (base::Point{150, 125}));
    std::string by_id = id(10, "Save");
    EXPECT_EQ(aim(PointerTarget{PointerTarget::Ui{UiTarget{UiTarget::Id{by_id}}}})->point,
              (base::Point{150, 125}));
    // Partly outside the window: the centre of the part inside.
    EXPECT_EQ(aim(ui("Edge"))->point, (base::Point{675, 495}));
    EXPECT_EQ(aim(ui("Far row")).error(), NO_VISIBLE_BOUNDS);
    mac.app_set_frame("later", std::nullopt);
    EXPECT_EQ(aim(ui("Later")).error(), NO_VISIBLE_BOUNDS);
    EXPECT_EQ(aim(ui("Password")).error(), NOT_A_POINTER_TARGET);

    auto windows = *engine::macos::windows::windows();
    engine::macos::windows::Window inbox = windows.at(1);
    ASSERT_EQ(inbox.number, 30u);
    EXPECT_EQ(aim(ui("Save"), inbox).error(), NOT_A_POINTER_TARGET);

    // Bare points go through the hit test.
    auto point = aim(PointerTarget{PointerTarget::Point{850, 120}});
    ASSERT_TRUE(point) << point.error();
    EXPECT_EQ(point->window.number, 30u);
    EXPECT_EQ(point->point, (base::Point{850, 120}));
    EXPECT_EQ(aim(PointerTarget{PointerTarget::Point{850, 120}}, windows.at(0)).error(),
              "The point does not hit the requested accessible window");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (base::Point p : {base::Point{nan, 120}, base::Point{inf, inf}, base::Point{-3000, 50},
                          base::Point{1500, 50}})
        EXPECT_EQ(aim(PointerTarget{PointerTarget::Point{p.x, p.y}}).error(),
                  "Point is outside visible application windows");

    generation = 3;
    EXPECT_EQ(aim(PointerTarget{PointerTarget::Point{850, 120}}).error(), STOPPED);
    EXPECT_TRUE(mac.event_log().empty());
}

} // namespace
