#include "engine/cv/resize.h"
#include "engine/detector.h"
#include "engine/macos/icons.h"
#include "onnx_model.h"
#include "platform/system.h"
#include "sim/mac.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;
using engine::detector::Detection;
using engine::detector::Detector;
using engine::detector::Hit;

const fs::path RUNTIME = PAVONIX_ONNXRUNTIME_LIBRARY;
const fs::path RUNTIME_FOLDER = RUNTIME.parent_path();

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/pavonix-detector-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::vector<std::uint8_t> solid(std::uint64_t w, std::uint64_t h, std::uint8_t v) {
    return std::vector<std::uint8_t>(w * h * 4, v);
}

TEST(DetectorTables, AreaTabsAverageWholeAndPartCells) {
    using Taps = engine::cv::AreaTaps;
    EXPECT_EQ(engine::cv::area_tab(4, 2),
              (std::vector<Taps>{{{0, 0.5}, {1, 0.5}}, {{2, 0.5}, {3, 0.5}}}));
    auto thirds = engine::cv::area_tab(3, 2);
    ASSERT_EQ(thirds.size(), 2u);
    ASSERT_EQ(thirds[0].size(), 2u);
    ASSERT_EQ(thirds[1].size(), 2u);
    EXPECT_EQ(thirds[0][0].first, 0u);
    EXPECT_DOUBLE_EQ(thirds[0][0].second, 2.0 / 3);
    EXPECT_EQ(thirds[0][1].first, 1u);
    EXPECT_DOUBLE_EQ(thirds[0][1].second, 1.0 / 3);
    EXPECT_EQ(thirds[1][0].first, 1u);
    EXPECT_DOUBLE_EQ(thirds[1][0].second, 1.0 / 3);
    EXPECT_EQ(thirds[1][1].first, 2u);
    EXPECT_DOUBLE_EQ(thirds[1][1].second, 2.0 / 3);
}

TEST(DetectorTables, ShrinkingAveragesAndGrowingInterpolates) {
    // 4 × 1 pixels of 0, 100, 200, 255 in every byte, halved: (0 + 100) / 2 and (200 + 255) / 2,
    // the latter 227.5 rounded to even.
    std::vector<std::uint8_t> row;
    for (std::uint8_t v : {0, 100, 200, 255})
        row.insert(row.end(), 4, v);
    auto half = engine::cv::resize(row, 4, 1, 2, 1);
    EXPECT_EQ(half, (std::vector<std::uint8_t>{50, 50, 50, 50, 228, 228, 228, 228}));
    // Growing uses the linear taps on both axes.
    auto grown = engine::cv::resize(row, 4, 1, 8, 2);
    EXPECT_EQ(grown.size(), 8u * 2 * 4);
    auto taps = engine::cv::linear_tab(4, 8);
    EXPECT_EQ(taps.back().first, 3u);
    EXPECT_EQ(taps.back().second, 3u);
}

TEST(DetectorInput, ScaleAndPadding) {
    struct Case {
        std::uint64_t w, h, nw, nh, pw, ph;
    };
    for (const Case& c : {Case{1200, 800, 960, 640, 960, 640}, Case{500, 300, 500, 300, 512, 320},
                          Case{961, 10, 960, 10, 960, 32}, Case{1, 1, 1, 1, 32, 32}}) {
        auto size = engine::detector::input_size(c.w, c.h);
        EXPECT_EQ(size.nw, c.nw) << c.w;
        EXPECT_EQ(size.nh, c.nh) << c.w;
        EXPECT_EQ(size.pw, c.pw) << c.w;
        EXPECT_EQ(size.ph, c.ph) << c.w;
    }

    // A 500 × 300 capture sits in the top-left corner; the rest is 114/255.
    auto pixels = solid(500, 300, 0);
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = 255, pixels[i + 2] = 51;
    auto size = engine::detector::input_size(500, 300);
    auto tensor = engine::detector::input_tensor({pixels, 500, 300}, size);
    ASSERT_EQ(tensor.size(), 3u * 512 * 320);
    const std::size_t plane = 512 * 320;
    EXPECT_FLOAT_EQ(tensor[0], 51.0f / 255); // red from byte 2
    EXPECT_FLOAT_EQ(tensor[plane], 0.0f);
    EXPECT_FLOAT_EQ(tensor[2 * plane + 299 * 512 + 499], 1.0f); // blue from byte 0
    EXPECT_EQ(tensor[500], 114.0f / 255);
    EXPECT_EQ(tensor[2 * plane + 319 * 512], 114.0f / 255);
}

TEST(DetectorOutput, DecodesAnchorsAtTheThreshold) {
    // Two classes, three anchors: best scores 0.15 (kept), 0.1499 (skipped), 0.9.
    const std::vector<float> data = {
        10,    20,      30,   // centre x
        10,    20,      30,   // centre y
        4,     4,       8,    // width
        2,     2,       6,    // height
        0.15f, 0.1f,    0.2f, // class 0
        0.0f,  0.1499f, 0.9f,
    };
    const std::int64_t shape[] = {1, 6, 3};
    auto found = engine::detector::decode(shape, data, 0.15f);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<Detection>{{8, 9, 4, 2, 0.15f}, {26, 27, 8, 6, 0.9f}}));

    for (auto bad : {std::vector<std::int64_t>{1, 4, 8400}, {2, 84, 8400}, {1, 84}, {1, 6, 0}}) {
        auto r = engine::detector::decode(bad, data, 0.15f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Unexpected output shape from the detector model");
    }
}

TEST(DetectorOutput, SuppressionIsStableAndStrict) {
    // Box b overlaps a by exactly 0.5 (kept); c overlaps a by a little more (dropped); d ties
    // a's score and comes later, so a is walked first.
    const std::vector<Detection> boxes = {
        {0, 0, 10, 10, 0.9f},     // a
        {0, 0, 10, 5, 0.8f},      // b: inter 50, union 100
        {0, 0, 10, 5.001f, 0.7f}, // c
        {50, 50, 10, 10, 0.9f},   // d
    };
    EXPECT_EQ(engine::detector::nms(boxes, 0.5f), (std::vector<std::size_t>{0, 3, 1}));
}

class RealRuntime : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path model(const std::string& bytes, const std::string& name = "model.onnx") {
        fs::path p = dir.path / name;
        test::onnx::write(p, bytes);
        return p;
    }
};

TEST_F(RealRuntime, RunsATinyModelAndMapsBoxesBack) {
    // One anchor at centre (100, 50), 40 × 20, score 0.9; one below the threshold.
    const std::vector<float> det = {100, 5, 50, 5, 40, 2, 20, 2, 0.9f, 0.1f};
    auto loaded = Detector::load(model(test::onnx::detections_model({1, 5, 2}, det)), RUNTIME,
                                 RUNTIME_FOLDER);
    ASSERT_TRUE(loaded) << loaded.error();
    const Detector& d = **loaded;
    EXPECT_EQ(d.input(), "pixels");
    EXPECT_EQ(d.provider(), "CPUExecutionProvider");

    // A black 1200 × 800 capture is shrunk by 0.8: boxes come back divided by it.
    auto black = solid(1200, 800, 0);
    auto hits = d.infer({black, 1200, 800});
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].box, (std::array<std::int64_t, 4>{100, 50, 150, 75}));
    EXPECT_NEAR((*hits)[0].score, 0.9, 1e-6);
    EXPECT_GE(engine::detector::last_inference_ms(), 0.0);

    // The model adds the mean of its input: a white 960 × 640 capture (no padding) adds 1.
    auto white = solid(960, 640, 255);
    hits = d.infer({white, 960, 640});
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_NEAR((*hits)[0].score, 1.9, 1e-5);
    EXPECT_EQ((*hits)[0].box, (std::array<std::int64_t, 4>{80, 40, 121, 61}));
}

TEST_F(RealRuntime, ModelsTheDetectorCannotUse) {
    // No declared input: fed as "images", which this model does not take.
    auto no_input =
        Detector::load(model(test::onnx::detections_model({1, 5, 1}, {1, 1, 1, 1, 1}, false)),
                       RUNTIME, RUNTIME_FOLDER);
    ASSERT_TRUE(no_input) << no_input.error();
    EXPECT_EQ((*no_input)->input(), "images");
    auto pixels = solid(64, 64, 9);
    EXPECT_FALSE((*no_input)->infer({pixels, 64, 64}));

    // An output of four rows is no detection list.
    auto narrow =
        Detector::load(model(test::onnx::detections_model({1, 4, 2}, std::vector<float>(8, 1))),
                       RUNTIME, RUNTIME_FOLDER);
    ASSERT_TRUE(narrow) << narrow.error();
    auto r = (*narrow)->infer({pixels, 64, 64});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unexpected output shape from the detector model");

    // Not a model at all: the runtime's own message.
    auto junk = Detector::load(model("not a model"), RUNTIME, RUNTIME_FOLDER);
    ASSERT_FALSE(junk);
    EXPECT_FALSE(junk.error().empty());
}

TEST_F(RealRuntime, LoadsTheRuntimeOnlyFromAPrivateResourceFolder) {
    const fs::path m = model(test::onnx::detections_model({1, 5, 1}, {1, 1, 1, 1, 1}));
    // A copy elsewhere is refused, even through a link placed in the resource folder.
    const fs::path other = dir.path / "libonnxruntime.so";
    fs::copy_file(RUNTIME, other);
    auto r = Detector::load(m, other, RUNTIME_FOLDER);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ONNX Runtime is loaded only from the app's own resources");

    const fs::path shared = dir.path / "shared";
    fs::create_directory(shared);
    fs::copy_file(RUNTIME, shared / "libonnxruntime.so");
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    r = Detector::load(m, shared / "libonnxruntime.so", shared);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ONNX Runtime or its folder is writable by other users");

    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod((shared / "libonnxruntime.so").c_str(), 0666), 0);
    r = Detector::load(m, shared / "libonnxruntime.so", shared);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ONNX Runtime or its folder is writable by other users");
}

TEST_F(RealRuntime, TheProcessDetectorIsBuiltOnceFromTheInstallsFrameworks) {
    namespace icons = engine::macos::icons;
    // Not configured: nothing to build. Missing files leave it so.
    EXPECT_EQ(icons::neural_detector(), nullptr);
    EXPECT_TRUE(std::holds_alternative<icons::Unbuilt>(icons::detector_state()));
    icons::configure(dir.path / "missing.onnx", RUNTIME);
    EXPECT_FALSE(std::get<icons::Unbuilt>(icons::detector_state()).configured);

    // The install's Frameworks folder is the test program's grandparent's.
    const fs::path runtime = fs::path(PAVONIX_FRAMEWORKS) / "libonnxruntime.dylib";
    const fs::path m = model("not a model");
    icons::configure(m, runtime);
    icons::configure(model(test::onnx::detections_model({1, 5, 1}, {1, 1, 1, 1, 1}), "good.onnx"),
                     runtime);
    EXPECT_TRUE(std::get<icons::Unbuilt>(icons::detector_state()).configured);

    EXPECT_EQ(icons::neural_detector(), nullptr);
    ASSERT_TRUE(std::holds_alternative<icons::Failed>(icons::detector_state()));
    // A valid model in its place is never tried: the failure stays.
    test::onnx::write(m, test::onnx::detections_model({1, 5, 1}, {1, 1, 1, 1, 1}));
    EXPECT_EQ(icons::neural_detector(), nullptr);
    EXPECT_TRUE(std::holds_alternative<icons::Failed>(icons::detector_state()));

    icons::reset_for_tests();
    icons::configure(m, runtime);
    auto built = icons::neural_detector();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(icons::neural_detector(), built);
    auto state = icons::detector_state();
    ASSERT_TRUE(std::holds_alternative<icons::Built>(state));
    EXPECT_EQ(std::get<icons::Built>(state).provider, "CPUExecutionProvider");
}

// A Mac whose first question from a detector build (where the install is) waits until the
// test lets it go on.
class HeldBuild : public sim::Mac {
  public:
    struct HeldSystem : platform::System {
        platform::System& real;
        std::promise<void> asked;
        std::promise<void> go;
        std::shared_future<void> going = go.get_future().share();
        bool once = true;

        explicit HeldSystem(platform::System& r) : real(r) {}
        platform::Pid process_id() override { return real.process_id(); }
        base::Result<fs::path> executable_path() override {
            if (std::exchange(once, false)) asked.set_value();
            going.wait();
            return real.executable_path();
        }
        std::optional<std::string> read_global_default(std::string_view key) override {
            return real.read_global_default(key);
        }
        std::optional<std::string> bundle_identifier() override { return real.bundle_identifier(); }
        base::Result<ProgramEnd> reset_privacy_permissions(std::string_view id) override {
            return real.reset_privacy_permissions(id);
        }
        platform::ListenerOwner listener_owner(std::uint16_t port) override {
            return real.listener_owner(port);
        }
    } held{sim::Mac::system()};

    platform::System& system() override { return held; }
};

TEST_F(RealRuntime, TheDetectorsStateIsReadWhileItIsBeingBuilt) {
    namespace icons = engine::macos::icons;
    HeldBuild mac;
    base::Scoped<platform::Backend> installed(mac);
    icons::configure(model(test::onnx::detections_model({1, 5, 1}, {1, 1, 1, 1, 1})),
                     fs::path(PAVONIX_FRAMEWORKS) / "libonnxruntime.dylib");
    auto first = std::async(std::launch::async, [] { return icons::neural_detector(); });
    mac.held.asked.get_future().wait();
    // Another first caller waits for the one that builds; the status report, made on the
    // request's own thread, must not.
    auto second = std::async(std::launch::async, [] { return icons::neural_detector(); });
    auto state = std::async(std::launch::async, [] { return icons::detector_state(); });
    const bool answered = state.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    mac.held.go.set_value();
    ASSERT_TRUE(answered);
    auto unbuilt = state.get();
    ASSERT_TRUE(std::holds_alternative<icons::Unbuilt>(unbuilt));
    EXPECT_TRUE(std::get<icons::Unbuilt>(unbuilt).configured);
    auto built = first.get();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(second.get(), built);
    EXPECT_TRUE(std::holds_alternative<icons::Built>(icons::detector_state()));
}

} // namespace
