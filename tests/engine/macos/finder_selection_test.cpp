#include "base/clock.h"
#include "engine/macos/emergency.h"
#include "engine/macos/workflow.h"
#include "platform/backend.h"
#include "platform/workspace.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::Value;
namespace workflow = engine::macos::workflow;

const std::string NOT_VISIBLE = "Finder selection is not visible";

// Finder's Downloads window (w30 at [100,100,500,300]) lists files in a scroll area from
// y 140, behind Mail's window; a floating palette covers the row "Hidden.pdf".
sim::Scene scene() {
    sim::Scene s;
    auto& finder = s.app("Finder", "com.apple.finder");
    finder.bundle_path = "/System/Library/CoreServices/Finder.app";
    auto& w = finder.window("Downloads", {100, 100, 500, 300});
    w.number = 30;
    sim::ElementSpec list = sim::scroll_area({0, 40, 500, 260}, {500, 1000});
    auto row = [&](std::string file, double y) {
        list.children.push_back(sim::static_text(file, {0, y, 500, 30})
                                    .named(file)
                                    .with_attribute("AXSelected", Value::boolean(false)));
    };
    row("notes.txt", 0);
    row("Report.pdf", 30);
    row("Hidden.pdf", 60);
    row("Partly.pdf", 250); // 390 to 420: its lower part lies below the window
    row("Outside.pdf", 400);
    w.add(list);
    s.app("Mail").window("Inbox", {700, 100, 300, 300}).number = 32;
    auto& panel = s.app("Palette").window("Colours", {300, 195, 150, 40});
    panel.number = 31;
    panel.layer = 3;
    s.order = {31, 32, 30};
    s.frontmost = "Mail";
    s.pointer = {900, 700};
    return s;
}

class FinderSelection : public testing::Test {
  protected:
    void reveal(const std::string& file) {
        platform::backend().workspace().activate_file_viewer_selecting(
            {"file:///Users/me/Downloads/" + file});
    }
    std::string find(std::string_view name, base::Duration timeout = 1s) {
        auto r = workflow::finder_selection(permit, name, timeout);
        if (!r) return r.error();
        return fmt::format("[{},{},{},{}]", r->x, r->y, r->width, r->height);
    }

    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
    sim::Timeline timeline{clock};
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};
};

TEST_F(FinderSelection, TheSelectedRowClippedToTheWindow) {
    struct Case {
        const char* revealed;
        const char* name;
        const char* result;
    } cases[] = {
        {"Report.pdf", "Report.pdf", "[100,170,500,30]"},
        {"Partly.pdf", "Partly.pdf", "[100,390,500,10]"}, // only its visible part
        {"Outside.pdf", "Outside.pdf", NOT_VISIBLE.c_str()},
        {"Report.pdf", "report.pdf", NOT_VISIBLE.c_str()}, // names compare exactly
        {"Report.pdf", "notes.txt", NOT_VISIBLE.c_str()},  // not selected
        {"Hidden.pdf", "Hidden.pdf", NOT_VISIBLE.c_str()}, // its centre is covered
    };
    for (const Case& c : cases) {
        reveal(c.revealed);
        EXPECT_EQ(find(c.name), c.result) << c.revealed << " as " << c.name;
    }
}

TEST_F(FinderSelection, WaitsForFinderToCatchUp) {
    base::Instant begin = clock.now();
    timeline.after(250ms, [&] { reveal("Report.pdf"); });
    EXPECT_EQ(find("Report.pdf", 2s), "[100,170,500,30]");
    EXPECT_EQ(clock.now() - begin, 300ms); // found on the pass after the reveal

    // Finder not in front: no window to look at until the deadline.
    mac.user_activate(mac.pid_of("Mail"));
    begin = clock.now();
    EXPECT_EQ(find("Report.pdf", 2s), NOT_VISIBLE);
    EXPECT_EQ(clock.now() - begin, 2s);

    // A zero timeout makes one pass.
    begin = clock.now();
    EXPECT_EQ(find("Report.pdf", 0s), NOT_VISIBLE);
    EXPECT_EQ(clock.now(), begin);
    reveal("Report.pdf");
    EXPECT_EQ(find("Report.pdf", 0s), "[100,170,500,30]");
}

TEST_F(FinderSelection, StopsAndRefusals) {
    base::Instant begin = clock.now();
    timeline.after(150ms, [&] { generation = 3; });
    EXPECT_EQ(find("Report.pdf", 2s),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    EXPECT_LE(clock.now() - begin, 158ms);
    generation = 2;

    mac.set_window_list_available(false);
    EXPECT_EQ(find("Report.pdf"), "Cannot enumerate windows in this macOS session");
    mac.permission_state().accessibility = false;
    EXPECT_EQ(find("Report.pdf"), "Allow Pavonix in macOS Privacy & Security \u2192 Accessibility");
}

} // namespace
