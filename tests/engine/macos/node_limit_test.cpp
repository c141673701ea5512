// Every reader of a window's tree must agree on when a walk missed nodes: a walk that reached
// the node limit is cut even when nothing is left on its stack, since children are read only
// as far as the walk can still yield them.
#include "base/clock.h"
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/read_text.h"
#include "engine/macos/scan.h"
#include "engine/macos/workflow.h"
#include "map_fixture.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::ReadTarget;
using engine::macos::Scan;
using engine::macos::UiTarget;
namespace workflow = engine::macos::workflow;

// Flat windows of buttons "b0", "b1", ...: the window itself and `buttons` children.
struct Flat {
    platform::WindowNumber number;
    int buttons;
    bool cut;
};
constexpr Flat WINDOWS[] = {
    {10, 698, false}, // 699 nodes: one short of the limit
    {20, 699, true},  // exactly 700 nodes
    {30, 1000, true}, // 1,001 nodes
};

sim::Scene desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1600, 1000}, 2}};
    for (const Flat& f : WINDOWS) {
        auto& app = s.app(fmt::format("App{}", f.number));
        auto& w = app.window(fmt::format("W{}", f.number), {20.0 * f.number, 0, 600, 600});
        w.number = f.number;
        for (int i = 0; i < f.buttons; ++i)
            w.add(sim::button(fmt::format("b{}", i), {10.0 * (i % 50), 20.0 * (i / 50), 8, 16})
                      .named(fmt::format("w{}b{}", f.number, i)));
    }
    return s;
}

class NodeLimit : public testing::Test {
  protected:
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};
    sim::Mac mac{desktop()};
    base::Scoped<platform::Backend> installed{mac};
    sim::Timeline timeline{clock};
    test::FakePerception pixels;
    base::Scoped<engine::macos::Perception> perceiving{pixels};
    engine::macos::Desktop desk;
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};

    template <class T> static std::string text(const base::Result<T>& r) {
        return r ? "ok" : r.error();
    }
};

TEST_F(NodeLimit, EveryReaderTreatsAWalkThatReachedTheLimitAsCut) {
    // The 900th button is beyond the walk of the long window and absent from the others.
    const std::string needle = "b900";
    struct Mode {
        const char* name;
        std::function<std::string(const std::string& window)> run;
        // The outcome for a window walked whole, and for one the walk cut.
        const char* whole;
        const char* cut;
    } modes[] = {
        {"scan",
         [&](const std::string& window) {
             auto list = engine::macos::windows::windows();
             auto w = engine::macos::windows::select(*list, window);
             Scan scan = Scan::begin(*w->element());
             while (scan.next()) {
             }
             return std::string(scan.cut() ? "cut" : "whole");
         },
         "whole", "cut"},
        {"screen",
         [&](const std::string& window) {
             engine::macos::ScanOptions o;
             o.limit = 2000;
             o.window = window;
             o.ocr = false;
             o.icons = false;
             auto map = desk.scan_map(o);
             if (!map) return map.error();
             const auto& last = map->rows.back();
             return last.kind == engine::macos::snapshot::Row::Kind::text ? last.text : "elements";
         },
         "elements", "  [Accessibility map truncated. Narrow by window, region or query.]"},
        {"query",
         [&](const std::string& window) {
             return text(
                 desk.resolve_ui_target(permit, UiTarget{UiTarget::Query{window, needle, 1s}}));
         },
         "No Accessibility element matching \"b900\" in w{w}",
         "Accessibility search was truncated. Use screen with a query and pass an element ID"},
        {"read",
         [&](const std::string& window) {
             auto r = desk.read_text(ReadTarget{ReadTarget::Area{window, std::nullopt}},
                                     engine::macos::OcrMode::off, false);
             if (!r) return r.error();
             return std::string(r->ends_with(engine::macos::READ_TRUNCATED) ? "marked"
                                                                            : "unmarked");
         },
         "unmarked", "marked"},
        {"highlight",
         [&](const std::string& window) {
             return text(desk.highlight_query(permit, UiTarget::Query{window, needle, 1s}, false));
         },
         "No visible Accessibility element matching \"b900\" in w{w}",
         "Accessibility search was truncated. Narrow the window or pass regions to highlight"},
        {"wait gone",
         [&](const std::string& window) {
             auto r = workflow::wait(permit, window, needle, true, 1s);
             return r ? *r : r.error();
         },
         "\"b900\" is no longer present in w{w}",
         "TIMEOUT: condition did not occur in w{w} within 1.00 s"},
        {"wait change",
         [&](const std::string& window) {
             // The first button changes while the wait watches: only a whole walk sees it.
             timeline.after(200ms, [this, window] {
                 mac.app_set_attribute(fmt::format("{}b0", window), "AXTitle",
                                       platform::Value::string("renamed"));
             });
             auto r = workflow::wait(permit, window, std::nullopt, false, 1s);
             return r ? *r : r.error();
         },
         "Accessibility content changed in w{w}",
         "TIMEOUT: condition did not occur in w{w} within 1.00 s"},
    };
    for (const Flat& f : WINDOWS) {
        const std::string window = fmt::format("w{}", f.number);
        for (const Mode& mode : modes) {
            std::string expected =
                fmt::format(fmt::runtime(f.cut ? mode.cut : mode.whole), fmt::arg("w", f.number));
            EXPECT_EQ(mode.run(window), expected) << mode.name << " in " << window;
        }
    }
}

} // namespace
