#include "pixels.h"
#include "sim/vision.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

namespace vision = platform::vision;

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

// The lines drawn in each quarter of a picture, four to a quarter, far apart enough to be read
// as four parts side by side.
struct Quarters {
    std::vector<test::Text> lines;
    platform::Image image = test::plain_image(1, 1, 255, 255, 255);

    Quarters() {
        const char* names[] = {"North west", "North east", "South west", "South east"};
        for (int q = 0; q < 4; ++q)
            for (int i = 0; i < 4; ++i)
                lines.push_back({{20.0 + (q % 2) * 560, 20.0 + (q / 2) * 380 + i * 30},
                                 std::string(names[q]) + " line " + std::to_string(i + 1),
                                 18});
        image = test::text_image(1000, 700, lines);
    }
};

// Tesseract's reading of every drawn line, by its text: where its box starts, in pixels from
// the top-left corner.
std::map<std::string, base::Point> read(const platform::Image& image) {
    auto seen = sim::tesseract_recognition()->recognize(image, {{"ru-RU", "en-US"}});
    EXPECT_TRUE(seen);
    std::map<std::string, base::Point> out;
    for (const auto& o : seen.value_or(std::vector<vision::Observation>{}))
        if (o.top_candidate)
            out[*o.top_candidate] = {o.box.x * image.width(),
                                     (1 - o.box.y - o.box.height) * image.height()};
    return out;
}

TEST(TesseractRecognition, APictureReadInPartsGivesEveryLineWhereItIs) {
    Quarters q;
    std::vector<std::uint8_t> grey(1000 * 700);
    for (std::uint32_t y = 0; y < 700; ++y)
        for (std::uint32_t x = 0; x < 1000; ++x)
            grey[y * 1000 + x] = q.image.row(y)[x * 4 + 1];
    ASSERT_EQ(sim::text_parts({grey.data(), 1000, 700, 1000}).size(), 4u);

    const auto lines = read(q.image);
    EXPECT_EQ(lines.size(), q.lines.size());
    for (const test::Text& t : q.lines) {
        SCOPED_TRACE(t.text);
        auto it = lines.find(t.text);
        ASSERT_NE(it, lines.end());
        EXPECT_NEAR(it->second.x, t.at.x, 4);
        EXPECT_NEAR(it->second.y, t.at.y, 8);
    }
    // Read again by the engines the first reading left, the same.
    EXPECT_EQ(read(q.image), lines);
}

// Engines let go while others read: every reading still finds all its lines, whether it took
// an engine that was kept, one loaded afresh, or one given back during the letting go.
TEST(TesseractRecognition, EnginesLetGoWhileOthersReadLeaveEveryReadingWhole) {
    Quarters q;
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

} // namespace
