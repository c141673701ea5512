// The monitor the text recogniser hands Tesseract, held against Tesseract itself.
#include "pixels.h"
#include "stop_monitor.h"

#include <gtest/gtest.h>
#include <memory>
#include <stop_token>
#include <string>
#include <tesseract/baseapi.h>
#include <vector>

namespace {

// Tesseract told to stop before its first line leaves the page unread and fails; the same
// engine then reads the next page whole.
TEST(StopMonitor, EndsTesseractsReadingAndLeavesTheEngineToReadTheNextPage) {
    const platform::Image image =
        test::text_image(400, 120, {{{20, 20}, "Open the settings"}, {{20, 70}, "Save the file"}});
    std::vector<std::uint8_t> grey(std::size_t{image.width()} * image.height());
    for (std::uint32_t y = 0; y < image.height(); ++y)
        for (std::uint32_t x = 0; x < image.width(); ++x)
            grey[std::size_t{y} * image.width() + x] = image.row(y)[x * 4 + 1];

    tesseract::TessBaseAPI engine;
    ASSERT_EQ(engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY), 0);
    const auto read = [&](std::stop_token stop) {
        engine.SetImage(grey.data(), static_cast<int>(image.width()),
                        static_cast<int>(image.height()), 1, static_cast<int>(image.width()));
        sim::detail::StopMonitor monitor(std::move(stop));
        return engine.Recognize(monitor.get());
    };

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_NE(read(stopped.get_token()), 0);
    engine.Clear();

    EXPECT_EQ(read(std::stop_source().get_token()), 0);
    std::unique_ptr<char[]> text(engine.GetUTF8Text());
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get()), "Open the settings\nSave the file\n");
}

} // namespace
