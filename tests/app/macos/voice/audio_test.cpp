#include "app/macos/voice/audio.h"
#include "app/macos/voice/voice.h"
#include "fake_audio.h"
#include "sim/mac.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace audio = app::macos::voice::audio;
namespace pa = platform::audio;
using app::macos::voice::KEY_HELD;
using audio::Recording;
using testing_support::FakeAudio;

struct Capture : testing::Test {
    sim::Mac mac;
    std::shared_ptr<FakeAudio> layer = std::make_shared<FakeAudio>();
    base::Scoped<platform::Backend> backend{mac};

    void SetUp() override {
        mac.use_audio(layer);
        layer->devices_list = {{"usb", "USB Mic", true},
                               {"out", "Speakers", false},
                               {"odd", std::nullopt, true},
                               {"usb2", "USB Mic", true},
                               {"a", "AirPods", true}};
        layer->default_device = pa::Device{"built-in", "Built-in", true};
        layer->configs["built-in"] = {1, 16'000, pa::SampleFormat::f32};
        layer->configs["usb"] = {2, 48'000, pa::SampleFormat::i16};
        KEY_HELD = true;
    }
};

TEST_F(Capture, FramesBecomeMonoFloats) {
    struct Case {
        pa::SampleFormat format;
        std::uint16_t channels;
        std::function<void(FakeAudio&)> deliver;
        std::vector<float> expected;
    } cases[] = {
        {pa::SampleFormat::f32,
         2,
         [](FakeAudio& a) {
             a.deliver(std::vector<float>{0.5f, -0.5f, 0.25f, 0.75f, 0.9f});
         },
         {0.0f, 0.5f}}, // the half frame at the end is dropped
        {pa::SampleFormat::i16,
         2,
         [](FakeAudio& a) {
             a.deliver(std::vector<std::int16_t>{16384, 16384, -32768, 0});
         },
         {0.5f, -0.5f}},
        {pa::SampleFormat::u16,
         1,
         [](FakeAudio& a) {
             a.deliver(std::vector<std::uint16_t>{32768, 0, 49152});
         },
         {0.0f, -1.0f, 0.5f}},
        {pa::SampleFormat::i32,
         1,
         [](FakeAudio& a) {
             a.deliver(
                 std::vector<std::int32_t>{1 << 30, std::numeric_limits<std::int32_t>::min()});
         },
         {0.5f, -1.0f}},
    };
    for (const auto& c : cases) {
        layer->configs["built-in"] = {c.channels, 16'000, c.format};
        auto recording = Recording::open("");
        ASSERT_TRUE(recording) << recording.error();
        ASSERT_TRUE(recording->begin());
        c.deliver(*layer);
        auto samples = std::move(*recording).finish();
        ASSERT_TRUE(samples) << samples.error();
        EXPECT_EQ(*samples, c.expected) << pa::short_name(c.format);
        EXPECT_TRUE(layer->last->dropped);
    }
}

TEST_F(Capture, OpenRefusals) {
    struct Case {
        const char* microphone;
        std::function<void(FakeAudio&)> setup;
        std::string error;
    } cases[] = {
        {"usb mic", {}, "The selected microphone is unavailable"},  // letter case counts
        {"Speakers", {}, "The selected microphone is unavailable"}, // not an input
        {"", [](FakeAudio& a) { a.default_device.reset(); },
         "The selected microphone is unavailable"},
        {"USB Mic", [](FakeAudio& a) { a.list_error = "no devices"; },
         "A backend-specific error has occurred: no devices"},
        {"", [](FakeAudio& a) { a.configs["built-in"].sample_rate = 7'999; },
         "Unsupported microphone sample rate or channel count"},
        {"", [](FakeAudio& a) { a.configs["built-in"].sample_rate = 192'001; },
         "Unsupported microphone sample rate or channel count"},
        {"", [](FakeAudio& a) { a.configs["built-in"].channels = 0; },
         "Unsupported microphone sample rate or channel count"},
        {"", [](FakeAudio& a) { a.configs["built-in"].format = pa::SampleFormat::u8; },
         "Unsupported microphone sample format: u8"},
        {"", [](FakeAudio& a) { a.configs["built-in"].format = pa::SampleFormat::f64; },
         "Unsupported microphone sample format: f64"},
        {"", [](FakeAudio& a) { a.build_error = "busy"; }, "busy"},
    };
    for (const auto& c : cases) {
        SetUp();
        layer->list_error.reset();
        layer->build_error.reset();
        if (c.setup) c.setup(*layer);
        auto recording = Recording::open(c.microphone);
        ASSERT_FALSE(recording) << c.error;
        EXPECT_EQ(recording.error(), c.error);
    }
    // Both ends of the rate range are accepted; a named device is watched for unplugging.
    layer->build_error.reset();
    for (std::uint32_t rate : {8'000u, 192'000u}) {
        layer->configs["built-in"] = {1, rate, pa::SampleFormat::f32};
        EXPECT_TRUE(Recording::open(""));
        EXPECT_FALSE(layer->last->watched);
    }
    ASSERT_TRUE(Recording::open("USB Mic"));
    EXPECT_TRUE(layer->last->watched);
    EXPECT_EQ(layer->last->config.sample_rate, 48'000u);
}

TEST_F(Capture, KeepsOnlyWhatComesWhileTheKeyIsHeldUpToThirtySeconds) {
    layer->configs["built-in"] = {1, 8'000, pa::SampleFormat::f32};
    auto recording = Recording::open("");
    ASSERT_TRUE(recording);
    ASSERT_TRUE(recording->begin());
    KEY_HELD = false;
    layer->deliver(std::vector<float>(100, 0.5f));
    KEY_HELD = true;
    std::vector<float> second(8'000, 0.25f);
    for (int i = 0; i < 29; ++i)
        layer->deliver(second);
    EXPECT_FALSE(recording->at_limit());
    layer->deliver(std::vector<float>(12'000, 0.25f)); // crosses the 30 s line
    EXPECT_TRUE(recording->at_limit());
    layer->deliver(second);
    auto samples = std::move(*recording).finish();
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 30u * 16'000);
}

// The voice thread watches the recording's length all along; a buffer that arrives meanwhile
// is still kept, since the watch never takes the lock the callback only tries.
TEST_F(Capture, WatchingTheLengthNeverCostsABuffer) {
    layer->configs["built-in"] = {1, 16'000, pa::SampleFormat::f32};
    auto recording = Recording::open("");
    ASSERT_TRUE(recording);
    ASSERT_TRUE(recording->begin());
    std::atomic<bool> watching = false, done = false;
    std::thread watcher([&] {
        while (!done.load()) {
            if (recording->at_limit()) break;
            watching = true;
        }
    });
    while (!watching.load())
        std::this_thread::yield();
    constexpr std::size_t buffers = 100'000, frames = 4;
    for (std::size_t i = 0; i < buffers; ++i)
        layer->deliver(std::vector<float>(frames, 0.25f));
    done = true;
    watcher.join();
    EXPECT_EQ(recording->recorded(), buffers * frames);
}

TEST_F(Capture, AStreamErrorReplacesTheRecording) {
    auto recording = Recording::open("USB Mic");
    ASSERT_TRUE(recording);
    ASSERT_TRUE(recording->begin());
    layer->deliver(std::vector<std::int16_t>(960, 100));
    layer->last->on_error("first");
    layer->last->on_error(std::string(pa::DEVICE_GONE));
    auto samples = std::move(*recording).finish();
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error(),
              "The requested device is no longer available. For example, it has been unplugged.");
}

TEST(Resample, IntegerPositionsTo16kHz) {
    struct Case {
        std::vector<float> in;
        std::uint32_t rate;
        std::vector<float> out;
    } cases[] = {
        {{0.1f, 0.2f, 0.3f}, 16'000, {0.1f, 0.2f, 0.3f}},
        {{0.5f, 0.7f, 0.9f}, 48'000, {0.5f}},
        {{}, 44'100, {}},
        {{0.25f}, 8'000, {0.25f, 0.25f}},                        // j stops at n - 1
        {{0.0f, 1.0f}, 8'000, {0.0f, 0.5f, 1.0f, 1.0f}},         // halfway, then the last sample
        {{0.0f, 1.0f, 0.0f}, 12'000, {0.0f, 0.75f, 0.5f, 0.0f}}, // p = 12,000: k 0, f 0.75
    };
    for (const auto& c : cases) {
        auto out = audio::resample(c.in, c.rate);
        EXPECT_EQ(out, c.out) << c.rate;
    }
    // 44,100 Hz: the fraction of output 1 is 12,100 / 16,000.
    std::vector<float> ramp = {0.0f, 1.0f, 2.0f};
    auto out = audio::resample(ramp, 44'100);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(audio::resample(std::vector<float>(441, 0.0f), 44'100).size(), 160u);
    std::vector<float> two = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    auto r = audio::resample(two, 44'100);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], 2.0f + (12'100.0f / 16'000.0f) * (3.0f - 2.0f));
}

TEST_F(Capture, MicrophoneNamesSortedOnce) {
    EXPECT_EQ(audio::microphones(), (std::vector<std::string>{"AirPods", "USB Mic"}));
    layer->list_error = "gone";
    EXPECT_TRUE(audio::microphones().empty());
}

} // namespace
