#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Where the window lies.
constexpr base::Point corner{40, 40};

// The painted text of the window's title bar.
std::optional<sim::TextRun> title_of(const sim::Mac& mac, platform::WindowNumber window) {
    for (const sim::TextRun& run : mac.painted_text(window))
        if (run.rect.y < corner.y + platform::appkit::title_bar::HEIGHT) return run;
    return std::nullopt;
}

// A title is centred in its window and drawn whole while it fits between the buttons and the
// right edge, moved right to clear the buttons in a narrow window, and shortened with an
// ellipsis only when it does not fit.
TEST(SimWindowTitles, AreCentredAndShortenedOnlyWhenTheyDoNotFit) {
    namespace bar = platform::appkit::title_bar;
    const std::string long_title = "Quarterly budget review for the design team";
    struct Case {
        const char* what;
        std::string title;
        double width;
        bool whole;
    } cases[] = {
        {"a wide window", "June", 600, true},
        {"a narrow window", "June", 150, true},
        {"a long title in a narrow window", long_title, 300, false},
        {"a long title in a wide window", long_title, 800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Scene scene;
        scene.app("Calendar").window(c.title, {corner.x, corner.y, c.width, 160}).number = 7;
        sim::Mac mac{scene};
        base::Scoped<platform::Backend> installed{mac};
        auto run = title_of(mac, 7);
        ASSERT_TRUE(run);
        EXPECT_TRUE(run->whole);
        const double left = run->rect.x - corner.x, right = run->rect.right() - corner.x;
        EXPECT_GE(left, bar::TITLE_START);
        EXPECT_LE(right, c.width - bar::TITLE_END);
        if (c.whole) {
            EXPECT_EQ(run->text, c.title);
            // Centred, unless that would put it over the buttons.
            if ((c.width - run->rect.width) / 2 >= bar::TITLE_START) {
                EXPECT_NEAR(left + run->rect.width / 2, c.width / 2, 1);
            }
        } else {
            EXPECT_TRUE(run->text.ends_with("\u2026")) << run->text;
            EXPECT_TRUE(c.title.starts_with(run->text.substr(0, run->text.size() - 3)))
                << run->text;
        }
    }
}

} // namespace
