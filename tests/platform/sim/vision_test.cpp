#include "pixels.h"
#include "sim/vision.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <stop_token>
#include <thread>

namespace {

namespace vision = platform::vision;
using namespace std::chrono_literals;

TEST(TesseractRecognition, ReadsLinesInBothLanguagesWithBottomLeftBoxes) {
    auto tesseract = sim::tesseract_recognition();
    ASSERT_TRUE(tesseract->available());
    auto languages = tesseract->supported_languages();
    ASSERT_TRUE(languages);
    std::sort(languages->begin(), languages->end());
    EXPECT_EQ(*languages, (std::vector<std::string>{"en-US", "ru-RU"}));

    auto image = test::text_image(
        640, 200, {{{20, 20}, "Open the settings"}, {{320, 130}, "Сохранить файл"}});
    auto seen = tesseract->recognize(image, {{"ru-RU", "en-US"}});
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->size(), 2u);
    for (const auto& o : *seen) {
        ASSERT_TRUE(o.top_candidate);
        if (*o.top_candidate == "Open the settings") {
            // Drawn from (20,20) downwards, in the upper part: a box high above the origin.
            EXPECT_NEAR(o.box.x, 20.0 / 640, 0.02);
            EXPECT_GT(o.box.y, 0.6);
            EXPECT_LT(o.box.y + o.box.height, 0.92);
        } else {
            EXPECT_EQ(*o.top_candidate, "Сохранить файл");
            EXPECT_NEAR(o.box.x, 320.0 / 640, 0.02);
            EXPECT_LT(o.box.y, 0.3);
        }
    }
}

TEST(TesseractRecognition, ABlankImageHoldsNoText) {
    auto seen = sim::tesseract_recognition()->recognize(test::plain_image(300, 100, 255, 255, 255),
                                                        {{"en-US"}});
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->empty());
}

// Two blocks of lines in English and Russian, with a blank of two lines between them: a picture
// that pays to read in two parts side by side.
struct Stacked {
    std::vector<test::Text> lines;
    platform::Image image = test::plain_image(1, 1, 255, 255, 255);

    Stacked() {
        const char* texts[] = {"Open the settings and save the file", "Сохранить файл",
                               "The quick brown fox jumps", "Проверить перевод настроек"};
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 20; ++i)
                lines.push_back({{20.0, 20.0 + (b * 22 + i) * 28.0},
                                 fmt::format("{} {}", texts[i % 4], b * 20 + i),
                                 18});
        draw();
    }
    void draw() { image = test::text_image(720, 40 + 44 * 28, lines); }
};

// Tesseract's reading of every drawn line, by its text: where its box starts, in pixels from
// the top-left corner.
std::map<std::string, base::Point>
read(const platform::Image& image,
     std::shared_ptr<vision::TextRecognition> recognizer = sim::tesseract_recognition()) {
    auto seen = recognizer->recognize(image, {{"ru-RU", "en-US"}});
    EXPECT_TRUE(seen);
    std::map<std::string, base::Point> out;
    for (const auto& o : seen.value_or(std::vector<vision::Observation>{}))
        if (o.top_candidate)
            out[*o.top_candidate] = {o.box.x * image.width(),
                                     (1 - o.box.y - o.box.height) * image.height()};
    return out;
}

TEST(TesseractRecognition, APictureReadInPartsReadsAsOneEngineReadsItWhole) {
    Stacked q;
    std::vector<std::uint8_t> grey(std::size_t{q.image.width()} * q.image.height());
    for (std::uint32_t y = 0; y < q.image.height(); ++y)
        for (std::uint32_t x = 0; x < q.image.width(); ++x)
            grey[y * q.image.width() + x] = q.image.row(y)[x * 4 + 1];
    ASSERT_EQ(sim::text_parts({grey.data(), q.image.width(), q.image.height(), q.image.width()}, 4)
                  .size(),
              2u);

    const auto whole = read(q.image, sim::tesseract_recognition(std::nullopt, 1));
    EXPECT_EQ(whole.size(), q.lines.size());
    for (const test::Text& t : q.lines) {
        SCOPED_TRACE(t.text);
        auto it = whole.find(t.text);
        ASSERT_NE(it, whole.end());
        EXPECT_NEAR(it->second.x, t.at.x, 4);
        EXPECT_NEAR(it->second.y, t.at.y, 8);
    }
    EXPECT_EQ(read(q.image), whole);
    // The same picture reads the same again. Changed in one line, it is read anew, by the
    // engines the first reading left: the same but for that line, as it now stands.
    EXPECT_EQ(read(q.image), whole);
    Stacked changed;
    changed.lines[3].text = "Проверить перевод 33";
    changed.draw();
    std::vector<std::string> expected, seen;
    for (const test::Text& t : changed.lines)
        expected.push_back(t.text);
    for (const auto& [text, at] : read(changed.image))
        seen.push_back(text);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

// Words of letters both scripts draw ("Вес", "кг", "Anna") after lines that leave the recogniser
// trying the other language first ("Bec 300 kr" and "Caxap" alone): each comes back in the
// script it is written in, Russian beside English and English beside Russian.
TEST(TesseractRecognition, WordsOfLettersBothScriptsDrawReadInTheirOwnScript) {
    const std::vector<std::string> texts = {
        "Words",          "Срок",  "Anna Smith", "Вес 300 кг",    "Tom Baker",        "Курс",
        "Total: 42 руб.", "Сахар", "The kr",     "Привет, Anna!", "Сохранить как PDF"};
    std::vector<test::Text> lines;
    for (std::size_t i = 0; i < texts.size(); ++i)
        lines.push_back({{80.0, 80.0 + 60.0 * double(i)}, texts[i], 26});
    const auto image = test::text_image(800, 120 + 60 * int(texts.size()), lines);
    const auto seen =
        sim::tesseract_recognition(std::nullopt, 1)->recognize(image, {{"ru-RU", "en-US"}, 2});
    ASSERT_TRUE(seen);
    std::vector<std::string> read;
    for (const vision::Observation& o : *seen)
        read.push_back(o.top_candidate.value_or(""));
    EXPECT_EQ(read, texts);
}

// Pictures read together, side by side, read as each reads alone.
TEST(TesseractRecognition, PicturesReadTogetherReadAsEachAlone) {
    Stacked tall;
    const std::vector<platform::Image> images = {
        tall.image,
        test::text_image(400, 90, {{{10, 10}, "Сохранить файл"}, {{10, 50}, "Open the file"}}),
        test::plain_image(200, 60, 255, 255, 255),
        test::text_image(300, 60, {{{10, 10}, "Вес 300 кг"}})};
    std::vector<vision::Request> requests;
    for (const platform::Image& image : images)
        requests.push_back({image, {{"ru-RU", "en-US"}}});
    sim::release_idle_text_engines();
    const std::vector<vision::Outcome> together =
        sim::tesseract_recognition()->recognize_each(requests);
    ASSERT_EQ(together.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        // Not answered from the pictures just read.
        sim::release_idle_text_engines();
        const vision::Outcome alone =
            sim::tesseract_recognition()->recognize(images[i], requests[i].options);
        ASSERT_TRUE(together[i]);
        ASSERT_TRUE(alone);
        ASSERT_EQ(together[i]->size(), alone->size());
        for (std::size_t k = 0; k < alone->size(); ++k) {
            EXPECT_EQ((*together[i])[k].top_candidate, (*alone)[k].top_candidate);
            EXPECT_EQ((*together[i])[k].box, (*alone)[k].box);
        }
    }
    EXPECT_EQ(together[2]->size(), 0u);
}

// The lines wanted within a part of a picture are read whole, with the boxes the whole picture's
// reading gives them; a word whose script only the picture's other lines tell reads as it reads
// among them; and once the whole picture is read, its parts answer from that reading.
TEST(TesseractRecognition, APartsLinesReadWholeAndAsAmongThePicturesOtherLines) {
    const std::vector<test::Text> lines = {{{20, 20}, "Open the settings and save the file", 20},
                                           {{20, 70}, "Please review the installer text", 20},
                                           {{20, 120}, "Numbers from the last test run", 20},
                                           {{300, 170}, "OK", 20}};
    const platform::Image image = test::text_image(600, 220, lines);
    const auto within = [&](double x, double y, double w, double h) {
        vision::Options o{{"ru-RU", "en-US"}, 1};
        o.lines_within = base::Rect{x / 600, 1 - (y + h) / 220, w / 600, h / 220};
        return o;
    };
    const auto texts = [](const vision::Outcome& seen) {
        std::vector<std::string> out;
        for (const vision::Observation& o : seen.value())
            out.push_back(o.top_candidate.value_or(""));
        return out;
    };
    auto tesseract = sim::tesseract_recognition();
    sim::release_idle_text_engines();
    // Through the middle of the second line's words: that line, whole.
    const vision::Outcome second = tesseract->recognize(image, within(120, 78, 60, 6));
    EXPECT_EQ(texts(second), std::vector<std::string>{"Please review the installer text"});
    // "OK" alone in its part reads as it does among the English lines above it.
    sim::release_idle_text_engines();
    EXPECT_EQ(texts(tesseract->recognize(image, within(290, 160, 60, 40))),
              std::vector<std::string>{"OK"});
    // The whole picture read, a part answers with its lines as the whole reading has them.
    const vision::Outcome whole = tesseract->recognize(image, {{"ru-RU", "en-US"}, 1});
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), lines.size());
    const vision::Outcome part = tesseract->recognize(image, within(10, 60, 500, 30));
    ASSERT_EQ(texts(part), std::vector<std::string>{"Please review the installer text"});
    EXPECT_EQ(part->front().box, (*whole)[1].box);
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->front().box.x, (*whole)[1].box.x, 2.0 / 600);
    EXPECT_NEAR(second->front().box.width, (*whole)[1].box.width, 4.0 / 600);
}

// Engines let go while others read: every reading still finds all its lines, whether it took
// an engine that was kept, one loaded afresh, or one given back during the letting go.
TEST(TesseractRecognition, EnginesLetGoWhileOthersReadLeaveEveryReadingWhole) {
    Stacked q;
    const auto expected = read(q.image);
    ASSERT_EQ(expected.size(), q.lines.size());
    std::atomic<bool> done = false;
    std::thread letting_go([&] {
        while (!done)
            sim::release_idle_text_engines();
    });
    std::vector<std::thread> readers;
    std::atomic<int> whole = 0;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            for (int i = 0; i < 2; ++i)
                whole += read(q.image) == expected;
        });
    for (std::thread& t : readers)
        t.join();
    done = true;
    letting_go.join();
    EXPECT_EQ(whole, 6);
    // After a quiet spell let them all go, the next reading loads them again.
    sim::release_idle_text_engines();
    EXPECT_EQ(read(q.image), expected);
}

// A reading nobody waits for any more is reported stopped, whatever the picture holds: never as
// no text, nor as the lines read before the stop. One stopped while it reads leaves its engine
// to read the next picture whole.
TEST(TesseractRecognition, AStoppedReadingIsReportedStoppedNeverAsWhatItReadSoFar) {
    Stacked q;
    const auto expected = read(q.image);
    ASSERT_EQ(expected.size(), q.lines.size());
    std::stop_source before;
    before.request_stop();
    for (const platform::Image& image : {q.image, test::plain_image(300, 100, 255, 255, 255)}) {
        auto seen =
            sim::tesseract_recognition()->recognize(image, {{"en-US"}, 1, before.get_token()});
        ASSERT_FALSE(seen);
        EXPECT_EQ(seen.error().kind, vision::Failure::Kind::cancelled);
    }
    // Stopped at different moments of the reading: either it ended first and read every line,
    // or it says it was stopped.
    for (const auto after : {0ms, 1ms, 10ms, 50ms, 200ms}) {
        SCOPED_TRACE(after.count());
        std::stop_source stop;
        std::expected<std::vector<vision::Observation>, vision::Failure> seen;
        std::thread reading([&] {
            seen = sim::tesseract_recognition()->recognize(
                q.image, {{"ru-RU", "en-US"}, 1, stop.get_token()});
        });
        std::this_thread::sleep_for(after);
        stop.request_stop();
        reading.join();
        if (seen)
            EXPECT_EQ(seen->size(), q.lines.size());
        else
            EXPECT_EQ(seen.error().kind, vision::Failure::Kind::cancelled);
        EXPECT_EQ(read(q.image), expected);
    }
}

} // namespace
