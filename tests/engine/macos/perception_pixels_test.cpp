// Perception on the simulated Mac's own pixels: text read back from what the compositor drew,
// and screenshots of the demo desktop.
#include "desktop_fixture.h"
#include "engine/blocklist.h"
#include "engine/macos/ocr.h"
#include "engine/macos/perception.h"
#include "engine/macos/read_text.h"
#include "engine/macos/screenshot.h"
#include "pixels.h"
#include "sim/vision.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <semaphore>

namespace {

namespace ocr = engine::macos::ocr;
using engine::macos::ShotTarget;

// A report window in front of a notes window that it half covers; both at 1×.
sim::Scene reports() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1280, 800}, 1}, {2, {1280, 0, 800, 600}, 1}};
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Shopping", {100, 100, 500, 300});
    w.number = 10;
    w.add(sim::static_text("Quarterly report", {20, 40, 300, 24}));
    w.add(sim::static_text("Send the invoice", {20, 200, 300, 24}));
    w.add(sim::button("Archive", {380, 40, 90, 28}));
    auto& viewer = s.app("Viewer", "com.example.Viewer");
    viewer.pid = 601;
    auto& v = viewer.window("Cover", {90, 260, 520, 200});
    v.number = 11;
    auto& game = s.app("Game", "com.example.Game");
    game.pid = 700;
    game.window("Raid", {900, 500, 200, 200}).number = 20;
    s.frontmost = "Viewer";
    s.order = {11, 10};
    return s;
}

class PixelsTest : public test::SimMacTest {
  protected:
    PixelsTest() : SimMacTest(reports()) {}
    void SetUp() override { engine::blocklist::set_blocked({"Game"}); }

    static bool read(const std::vector<ocr::Line>& lines, std::string_view text) {
        return std::any_of(lines.begin(), lines.end(), [&](const ocr::Line& l) {
            return l.text.find(text) != std::string::npos;
        });
    }
};

TEST_F(PixelsTest, RecognitionReadsBackWhatTheCompositorDrewEvenWhereCovered) {
    const auto notes = window(10);
    auto lines = ocr::read(notes, notes.bounds);
    ASSERT_TRUE(lines) << lines.error();
    int compared = 0;
    for (const sim::TextRun& run : mac.painted_text(10)) {
        if (run.text != "Quarterly report" && run.text != "Send the invoice") continue;
        ++compared;
        auto line = std::find_if(lines->begin(), lines->end(),
                                 [&](const ocr::Line& l) { return l.text == run.text; });
        ASSERT_NE(line, lines->end()) << run.text << " not read back";
        // Where it was drawn, in screen points.
        EXPECT_TRUE(base::intersection({line->x, line->y, line->width, line->height}, run.rect))
            << run.text;
        EXPECT_TRUE(
            run.rect.contains(base::Point{line->x + line->width / 2, line->y + line->height / 2}))
            << run.text;
    }
    EXPECT_EQ(compared, 2);
    // The screen shows the cover over the second line.
    auto screen = ocr::read(std::nullopt, notes.bounds);
    ASSERT_TRUE(screen) << screen.error();
    EXPECT_TRUE(read(*screen, "Quarterly report"));
    EXPECT_FALSE(read(*screen, "invoice"));
}

TEST_F(PixelsTest, RecognitionThatCannotRunIsReportedNotTakenForNoText) {
    auto folder = std::filesystem::path(testing::TempDir()) / "pixels-tessdata-empty";
    std::filesystem::create_directories(folder);
    mac.set_text_recognition(sim::tesseract_recognition(folder));
    engine::macos::Desktop desk;
    using engine::macos::ReadTarget;
    auto text =
        desk.read_text(ReadTarget{ReadTarget::Area{std::nullopt, base::Rect{100, 100, 300, 100}}},
                       engine::macos::OcrMode::on, false);
    EXPECT_EQ(refusal(text), "Apple Vision text recognition is unavailable");
}

// Reads nothing until it is stopped, then says it was.
class UntilStopped final : public platform::vision::TextRecognition {
  public:
    // Released once for each recognition that was stopped.
    std::counting_semaphore<> stopped{0};

    bool available() override { return true; }
    bool image_handling_available() override { return true; }
    std::optional<std::vector<std::string>> supported_languages() override {
        return std::vector<std::string>{"en-US"};
    }
    std::expected<std::vector<platform::vision::Observation>, platform::vision::Failure>
    recognize(const platform::Image&, const platform::vision::Options& options) override {
        std::mutex mutex;
        std::condition_variable_any told;
        std::unique_lock lock(mutex);
        told.wait(lock, options.stop, [] { return false; });
        stopped.release();
        return std::unexpected(
            platform::vision::Failure{platform::vision::Failure::Kind::cancelled, std::nullopt});
    }
};

// A recognition that outlasts the capture deadline is stopped when the caller gives up, and
// every way of reading text reports the deadline, not "no text".
TEST_F(PixelsTest, RecognitionPastTheDeadlineIsStoppedAndReportedNotTakenForNoText) {
    mac.set_capture_answers(sim::CaptureAnswers::later);
    auto recognizer = std::make_shared<UntilStopped>();
    mac.set_text_recognition(recognizer);
    const auto notes = window(10);
    const std::string window_text = "ScreenCaptureKit did not complete the window capture";
    const std::string screen_text = "ScreenCaptureKit did not complete the screenshot";
    engine::macos::Desktop desk;
    using engine::macos::ReadTarget;
    struct Case {
        std::string name;
        std::function<std::string()> read;
        std::string text;
    };
    const Case cases[] = {
        {"window", [&] { return refusal(ocr::read(notes, notes.bounds)); }, window_text},
        {"screen", [&] { return refusal(ocr::read(std::nullopt, notes.bounds)); }, screen_text},
        {"icons and text",
         [&] { return refusal(engine::macos::perception().read_icons(notes, notes.bounds, true)); },
         window_text},
        {"region text",
         [&] {
             return refusal(desk.read_text(ReadTarget{ReadTarget::Area{std::nullopt, notes.bounds}},
                                           engine::macos::OcrMode::on, false));
         },
         screen_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(), c.text);
        EXPECT_TRUE(recognizer->stopped.try_acquire_for(std::chrono::seconds(60)));
    }
}

TEST_F(PixelsTest, ScreenshotRegionsAreCheckedAgainstTheDisplays) {
    engine::macos::Desktop desk;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        base::Rect region;
        std::string text;
    };
    const Case refused[] = {
        {{3000, 0, 100, 100}, "Screenshot region is outside the active displays"},
        {{100, 100, 0, 50}, "Screenshot region is outside the active displays"},
        {{nan, 100, 50, 50}, "Screenshot region is outside the active displays"},
        {{850, 450, 100, 100}, "Screenshot region intersects a blocked application"},
    };
    for (const Case& c : refused) {
        auto shot =
            desk.screenshot_with_annotations(ShotTarget::of({}, {}, c.region), 1280, 70, false);
        EXPECT_EQ(refusal(shot), c.text) << c.text;
    }
    // Across both displays: the bounding box of the parts, the corner below the second one
    // included; off-screen parts are cut away.
    auto wide = desk.screenshot_with_annotations(
        ShotTarget::of({}, {}, base::Rect{1200, 500, 200, 400}), 2560, 70, false);
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(wide->bounds, (base::Rect{1200, 500, 200, 300}));
    EXPECT_EQ(wide->width, 200u);
    EXPECT_EQ(wide->height, 300u);
}

TEST(DemoDesktop, AnnotatedScreenshotForAPersonToLookAt) {
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(mac) << mac.error();
    base::Scoped<platform::Backend> installed(**mac);
    engine::macos::Desktop desk;
    engine::macos::ScanOptions all;
    all.all = true;
    all.limit = 400;
    all.ocr = false;
    all.icons = false;
    ASSERT_TRUE(desk.scan(all));
    auto shot = desk.screenshot_with_annotations({}, 1280, 70, true);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, 1280u);
    EXPECT_EQ(shot->height, 800u);
    auto decoded = test::decode_jpeg(shot->jpeg);
    EXPECT_EQ(decoded.width, 1280);

    // Each label's box is drawn where its element starts.
    auto items = desk.annotations(std::nullopt).value();
    ASSERT_FALSE(items.empty());
    const double sx = 1280 / shot->bounds.width, sy = 800 / shot->bounds.height;
    for (const auto& item : items) {
        if (item.rect.x + 60 > shot->bounds.right() || item.rect.y + 20 > shot->bounds.bottom())
            continue;
        const std::uint8_t* p = decoded.at(int(item.rect.x * sx) + 1, int(item.rect.y * sy) + 1);
        EXPECT_LT(p[0] + p[1] + p[2], 200) << item.label << ": no dark label box";
    }
    auto path = std::filesystem::path(testing::TempDir()) / "pavonix-demo-annotated.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(shot->jpeg.data()),
               std::streamsize(shot->jpeg.size()));
    std::printf("demo desktop, annotated: %s\n", path.c_str());
}

} // namespace
