#include "pixels.h"
#include "sim/vision.h"

#include <algorithm>
#include <gtest/gtest.h>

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

} // namespace
