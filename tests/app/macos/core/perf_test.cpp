/*
 * Checks the log that gets one JSON line for each timed tool call. A call is started, spans closed
 * on the same thread add their time to a thread-local map, and finishing the call writes the line
 * and empties the map. The tests run against a temporary folder and cover the line's format, the
 * environment switch, rotation to a second file, concurrent writers and targets that cannot be
 * written. A failed write must stay invisible to the caller.
 */
#include "app/macos/core/perf.h"
#include "base/clock.h"
#include "engine/macos/timing.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace perf = app::macos::perf;
using engine::macos::timing::Span;

// A file that cannot be opened gives an empty list, just as an empty file does, so tests that care
// about the difference check for existence separately.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Gives each test an empty folder as the data root. The process id in its name keeps test
// processes that run side by side apart, and the switch is unset so that a value from an earlier
// test does not carry over.
class PerfLog : public ::testing::Test {
  protected:
    fs::path root;

    void SetUp() override {
        root = fs::path(::testing::TempDir()) / ("perf-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("PAVONIX_ROOT", root.c_str(), 1);
        ::unsetenv("PAVONIX_PERF");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path log() const { return root / "perf.log"; }

    // Writes one line of exactly the given size, newline included, so the size must be at least 1:
    // with 0 the subtraction would wrap around.
    void fill(const fs::path& path, std::size_t bytes) {
        std::ofstream out(path, std::ios::binary);
        out << std::string(bytes - 1, 'x') << '\n';
    }

    void record(std::string_view tool, bool ok = true) { perf::start(tool).finish(ok); }
};

TEST_F(PerfLog, LineFormat) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    perf::Call call = perf::start("screen");
    // The span covers the clock's advance because it is destroyed only when the lambda returns.
    auto stage = [&](std::string_view name, base::Duration d) {
        Span span(name);
        clock.advance(d);
    };
    stage("map.ocr", 3ms);
    stage("capture", 250us);
    stage("map.icons", 1ms);
    stage("capture", 250us);
    std::move(call).finish(false);
    EXPECT_FALSE(engine::macos::timing::SPANS.has_value());

    auto lines = lines_of(log());
    ASSERT_EQ(lines.size(), 1u);
    // Nothing moves the clock after the last stage, so a reading taken here matches the one in the
    // record.
    double t = std::chrono::duration<double>(clock.wall_now().time_since_epoch()).count();
    // The total is 3 + 0.25 + 1 + 0.25 = 4.5 ms, and the two captures add up to 0.5. Spans come
    // sorted by name, not in the order they ran; comparing the dumped text checks the key order
    // too.
    auto expected = nlohmann::ordered_json{
        {"t", t},
        {"tool", "screen"},
        {"ok", false},
        {"ms", 4.5},
        {"spans", {{"capture", 0.5}, {"map.icons", 1.0}, {"map.ocr", 3.0}}},
    };
    EXPECT_EQ(lines[0], expected.dump());
    EXPECT_EQ(lines[0].rfind(R"({"t":)", 0), 0u);
}

TEST_F(PerfLog, EmptySpansAndLeftoverMaps) {
    // A map left behind on a pooled thread does not reach the next record.
    engine::macos::timing::SPANS.emplace();
    (*engine::macos::timing::SPANS)["capture"] = 9;
    record("click");
    auto line = nlohmann::ordered_json::parse(lines_of(log()).at(0));
    EXPECT_EQ(line["spans"], nlohmann::ordered_json::object());
    EXPECT_EQ(line["tool"], "click");
    EXPECT_EQ(line["ok"], true);
}

TEST_F(PerfLog, TheSwitch) {
    // Of these values just the exact text 0 switches the log off; an empty value leaves it on.
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"0", false}, {"00", true}, {"false", true}, {"", true}};
    for (const auto& c : cases) {
        // Without this, a file from the previous case would make the existence check below
        // meaningless.
        fs::remove(log());
        ::setenv("PAVONIX_PERF", c.value, 1);
        perf::Call call = perf::start("click");
        EXPECT_EQ(call.start.has_value(), c.on) << c.value;
        { Span span("capture"); }
        std::move(call).finish(true);
        EXPECT_EQ(fs::exists(log()), c.on) << c.value;
        if (c.on) {
            EXPECT_EQ(lines_of(log()).size(), 1u);
        } else {
            EXPECT_FALSE(engine::macos::timing::SPANS.has_value());
        }
    }
}

TEST_F(PerfLog, RotatesAtFiveMebibytes) {
    // The size is compared before the line is added: one byte under the limit still appends,
    // although the file then ends up above it. At exactly the limit, as in the second half, the
    // file is moved aside first.
    fill(log(), perf::ROTATE_BYTES - 1);
    record("click");
    EXPECT_FALSE(fs::exists(root / "perf.log.1"));
    EXPECT_EQ(lines_of(log()).size(), 2u);

    fill(log(), perf::ROTATE_BYTES);
    fill(root / "perf.log.1", 10); // an older generation is replaced
    record("press");
    EXPECT_EQ(fs::file_size(root / "perf.log.1"), perf::ROTATE_BYTES);
    auto lines = lines_of(log());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[0])["tool"], "press");
}

TEST_F(PerfLog, ConcurrentWritersLoseNoLine) {
    // Starts just under the limit, so the writers rotate the file once among themselves.
    fill(log(), perf::ROTATE_BYTES - 2000);
    // The 800 short records far exceed the 2000 bytes left but come nowhere near filling a second
    // file. Another rotation would replace the older file and lose the records in it.
    constexpr int threads = 8, each = 100;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            for (int j = 0; j < each; ++j) {
                perf::Call call = perf::start("click");
                { Span span("capture"); }
                std::move(call).finish(true);
            }
        });
    for (auto& w : workers)
        w.join();

    auto old_lines = lines_of(root / "perf.log.1");
    auto new_lines = lines_of(log());
    ASSERT_FALSE(old_lines.empty());
    EXPECT_EQ(old_lines[0].size(), perf::ROTATE_BYTES - 2001); // the filler, whole
    std::size_t records = 0;
    // Index 0 of the older file is the filler, which is not JSON, so counting starts at 1 there.
    for (const auto* part : {&old_lines, &new_lines})
        for (std::size_t i = (part == &old_lines ? 1 : 0); i < part->size(); ++i) {
            // With exceptions off, a torn or interleaved line comes back as a discarded value, and
            // the assertion below can print it.
            auto line = nlohmann::ordered_json::parse((*part)[i], nullptr, false);
            ASSERT_FALSE(line.is_discarded()) << (*part)[i];
            EXPECT_TRUE(line["spans"].contains("capture"));
            ++records;
        }
    EXPECT_EQ(records, std::size_t{threads * each});
    EXPECT_FALSE(new_lines.empty());
}

TEST_F(PerfLog, WriteFailuresAreSwallowed) {
    // The rotation cannot replace a folder that holds something: the line is given up.
    fill(log(), perf::ROTATE_BYTES);
    // A rename cannot replace a folder that is not empty, so the rotation fails and the full log
    // must keep its size.
    fs::create_directories(root / "perf.log.1" / "x");
    record("click");
    EXPECT_EQ(fs::file_size(log()), perf::ROTATE_BYTES);

    // A data folder that does not exist is not created.
    ::setenv("PAVONIX_ROOT", (root / "missing").c_str(), 1);
    record("click");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(PerfLog, OnlyARegularFileIsWritten) {
    // A FIFO without a reader would hold every later call behind the lock; with one, the
    // lines would go where nobody keeps them.
    ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
    // No reader exists yet, so a plain blocking open for writing would hang the test here.
    record("click");
    // The non-blocking flag lets the reading end open without waiting for a writer.
    int reader = ::open(log().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    record("press");
    char byte;
    // Both 0 (no writer) and -1 (nothing to read yet) mean that no byte arrived.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the pipe";
    ::close(reader);
    fs::remove(log());

    // And the next regular file takes lines again.
    record("scroll");
    EXPECT_EQ(lines_of(log()).size(), 1u);
}

TEST_F(PerfLog, WithoutRootTheFileIsInTheHomeDataFolder) {
    ::unsetenv("PAVONIX_ROOT");
    ::setenv("HOME", root.c_str(), 1);
    fs::path data = root / "Library" / "Application Support" / "Pavonix";
    // The folder has to exist beforehand, since recording does not create it.
    fs::create_directories(data);
    record("click");
    EXPECT_EQ(lines_of(data / "perf.log").size(), 1u);
}

} // namespace
