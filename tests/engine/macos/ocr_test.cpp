/*
 * Checks how the recogniser's raw answers become lines of text placed on the screen, and how its
 * failures become error messages. Most tests put an answer into a scripted recogniser, run the
 * recognition on a blank picture, then compare the lines or the error that come back. Others look
 * the opposite way, at the options the script recorded when it was asked. One test swaps the
 * script for a Tesseract recogniser, and the last needs no recogniser, as it only prints lines.
 */
#include "engine/macos/ocr.h"
#include "pixels.h"
#include "platform/backend.h"
#include "sim/mac.h"
#include "sim/vision.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stop_token>

namespace {

namespace ocr = engine::macos::ocr;
namespace vision = platform::vision;
using Kind = vision::Failure::Kind;

// The box is in fractions of the picture, with y counted up from the bottom edge, while screen
// points count down from the top.
vision::Observation seen(std::optional<std::string> text, base::Rect box) {
    return {std::move(text), box};
}

class OcrTest : public testing::Test {
  protected:
    sim::Mac mac;
    base::Scoped<platform::Backend> installed{mac};
    // Shared with the simulated Mac, so a test can change the answer, the languages or the
    // failures after the constructor has run.
    std::shared_ptr<sim::ScriptedRecognition> script = std::make_shared<sim::ScriptedRecognition>();
    // Half as many pixels as `shown` has points each way. The scripted answers do not depend on
    // what is painted here, only the size matters.
    platform::Image image = test::plain_image(200, 100, 255, 255, 255);
    // The image shows these screen points.
    base::Rect shown{100, 50, 400, 200};

    OcrTest() { mac.set_text_recognition(script); }

    // Replaces whatever answer was set before. A failed recognition is recorded and gives an empty
    // list, so callers check the size before they index.
    std::vector<ocr::Line> lines(std::vector<vision::Observation> observations) {
        script->answer = std::move(observations);
        auto r = ocr::recognize(image, shown);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(std::vector<ocr::Line>{});
    }
};

// The top of a line is shown.y + (1 - y - height) × shown.height: "Wide" gets 50 + (1 - 0.2 - 0.1)
// × 200 = 190. Tops are compared exactly, not grouped in rows: "Higher" at 129.5 comes before
// "Left" at 130 although it lies further right.
TEST_F(OcrTest, LinesAreTrimmedMappedOntoTheScreenAndSortedTopDownThenLeftToRight) {
    auto got = lines({
        seen("  Save ", {0.5, 0.5, 0.25, 0.1}),       // y = 50 + 0.4 × 200 = 130
        seen("   ", {0, 0.9, 0.1, 0.1}),              // only spaces: dropped
        seen(std::nullopt, {0, 0.9, 0.1, 0.1}),       // no candidate: dropped
        seen("Bottom", {0.1, 0, 0.2, 0.05}),          // touches the bottom
        seen("Top", {0.6, 0.9, 0.2, 0.1}),            // touches the top
        seen("Left", {0.1, 0.5, 0.1, 0.1}),           // same top as Save, further left
        seen("Higher", {0.9, 0.5025, 0.05, 0.1}),     // half a point higher, further right
        seen("\u3000Wide\u00a0\n", {0, 0.2, 1, 0.1}), // Unicode white space around it
    });
    std::vector<ocr::Line> want = {
        {"Top", 340, 50, 80, 20},    {"Higher", 460, 129.5, 20, 20}, {"Left", 140, 130, 40, 20},
        {"Save", 300, 130, 100, 20}, {"Wide", 100, 190, 400, 20},    {"Bottom", 140, 240, 80, 10},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << want[i].text;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << want[i].text;
        EXPECT_NEAR(got[i].width, want[i].width, 1e-9) << want[i].text;
        EXPECT_NEAR(got[i].height, want[i].height, 1e-9) << want[i].text;
    }
    // Compared without tolerance: 240 + 10 must be 250, so that a line touching the picture's
    // bottom does not stick out of it.
    EXPECT_EQ(got.back().y + got.back().height, shown.bottom());
}

TEST_F(OcrTest, EqualPlacesKeepTheRecognisersOrder) {
    auto got = lines({seen("second", {0.1, 0.1, 0.1, 0.1}), seen("first", {0.1, 0.1, 0.1, 0.1})});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "second");
    EXPECT_EQ(got[1].text, "first");
}

// The limit applies before sorting: the late line has its top at 50, above the others at about
// 150, and would come first had it been read. The thousand share one place, so they keep their
// order.
TEST_F(OcrTest, OnlyTheFirstThousandObservationsAreRead) {
    std::vector<vision::Observation> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(seen("line " + std::to_string(i), {0, 0.5, 0.1, 0.0001}));
    many.push_back(seen("topmost but late", {0, 0.99, 0.1, 0.01}));
    auto got = lines(std::move(many));
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got.front().text, "line 0");
    for (const auto& l : got)
        EXPECT_NE(l.text, "topmost but late");
}

TEST_F(OcrTest, AsksForRussianThenEnglishAsFarAsSupported) {
    struct Case {
        std::optional<std::vector<std::string>> supported;
        std::vector<std::string> asked;
    };
    // Russian goes first whatever the order of the supported list, and other languages are not
    // asked for. With neither supported, or no list at all, the request names none.
    const std::vector<Case> cases = {
        {std::vector<std::string>{"en-US", "fr-FR", "ru-RU"}, {"ru-RU", "en-US"}},
        {std::vector<std::string>{"en-US"}, {"en-US"}},
        {std::vector<std::string>{"de-DE"}, {}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        script->languages = c.supported;
        lines({});
        EXPECT_EQ(script->asked().back().options.languages, c.asked);
    }
    // The picture's width in pixels, not the 400 points it covers.
    EXPECT_EQ(script->asked().back().width, 200u);
}

TEST_F(OcrTest, TellsTheRecogniserHowManyPixelsMakeAPoint) {
    lines({});
    // 200 pixels over 400 points; below, 800 pixels over the same 400 points give 2.
    EXPECT_EQ(script->asked().back().options.pixels_per_point, 0.5);
    // A capture of a Retina display.
    image = test::plain_image(800, 400, 255, 255, 255);
    lines({});
    EXPECT_EQ(script->asked().back().options.pixels_per_point, 2);
}

TEST_F(OcrTest, HandsTheRecogniserTheStopItWasGiven) {
    std::stop_source source;
    lines({});
    // Without a token the recogniser gets an empty one, which can never be stopped.
    EXPECT_FALSE(script->asked().back().options.stop.stop_possible());
    script->answer = std::vector<vision::Observation>{};
    ASSERT_TRUE(ocr::recognize(image, shown, source.get_token()));
    EXPECT_EQ(script->asked().back().options.stop, source.get_token());
}

TEST_F(OcrTest, RecognitionThatCannotRunSaysWhy) {
    struct Case {
        bool exists = true;
        bool handles_images = true;
        std::optional<vision::Failure> failure;
        std::string text;
    };
    // An empty failure message reads "unknown error", and a cancelled request is worded like a
    // failed one.
    const std::vector<Case> cases = {
        {false, true, std::nullopt, "Apple Vision text recognition is unavailable"},
        {true, false, std::nullopt, "Apple Vision image handling is unavailable"},
        {true, true, vision::Failure{Kind::request_not_created, {}},
         "Cannot create an Apple Vision request"},
        {true, true, vision::Failure{Kind::handler_not_created, {}},
         "Cannot create an Apple Vision image handler"},
        {true, true, vision::Failure{Kind::failed, "The image is too small"},
         "Apple Vision OCR failed: The image is too small"},
        {true, true, vision::Failure{Kind::failed, {}}, "Apple Vision OCR failed: unknown error"},
        {true, true, vision::Failure{Kind::cancelled, "The request was stopped"},
         "Apple Vision OCR failed: The request was stopped"},
    };
    for (const Case& c : cases) {
        script->exists = c.exists;
        script->handles_images = c.handles_images;
        if (c.failure)
            script->answer = std::unexpected(*c.failure);
        else
            script->answer = std::vector<vision::Observation>{seen("text", {0, 0, 1, 1})};
        auto r = ocr::recognize(image, shown);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.text);
    }
}

TEST_F(OcrTest, TesseractWithoutUsableLanguageDataIsNotAnEmptyResult) {
    auto folder = std::filesystem::path(testing::TempDir()) / "ocr-tessdata-broken";
    // A language file left by an earlier run would turn the first outcome into the second.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    mac.set_text_recognition(sim::tesseract_recognition(folder));
    auto none = ocr::recognize(image, shown);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Apple Vision text recognition is unavailable");

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next recognition looks in the folder.
    std::ofstream(folder / "eng.traineddata") << "not language data";
    auto broken = ocr::recognize(image, shown);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Cannot create an Apple Vision request");
}

TEST(OcrLine, DisplayQuotesTheTextAndRoundsTheRectangle) {
    EXPECT_EQ((ocr::Line{"Say \"hi\"", 10, 20, 100, 16}.display()),
              "  OCR \"Say \\\"hi\\\"\" [10,20,110,36]");
    // Prints left, top, right and bottom, with halves going to the even number: 0.5 gives 0, 1.5
    // gives 2, and the right edge 0.5 + 2 = 2.5 gives 2.
    EXPECT_EQ((ocr::Line{"tab\there", 0.5, 1.5, 2, 2.5}.display()),
              "  OCR \"tab\\there\" [0,2,2,4]");
}

} // namespace
