/*
 * Drives the tools that look at the screen through a Pavonix server on a simulated Mac: screen,
 * read_text, screenshot, windows and status. Arguments are decoded from JSON as a client would
 * send them, the server method is called directly, and the returned content blocks are compared
 * with exact text. The refusal tests pin which check speaks first when several would fail, and the
 * others follow one successful answer. PIXELS_ONLY and the stopped state are process-wide, so a
 * test that needs them sets them itself.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/tools/observe.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/picture_header.h"
#include "platform/threads.h"
#include "sim/mac.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using app::macos::Pavonix;
using app::macos::mcp::CallOutcome;
using app::macos::mcp::Json;
using app::macos::mcp::TextContent;

sim::Scene scene() {
    sim::Scene s;
    s.app("Notes", "com.example.notes").window("Shopping", {100, 80, 640, 420});
    // Below the window, which ends at y 80 + 420 = 500.
    s.pointer = {700, 700};
    return s;
}

// An outcome of another shape becomes a placeholder sentence, so it shows up in the failed
// comparison instead of being dereferenced.
std::string text_of(const CallOutcome& outcome) {
    if (!outcome || outcome->content.size() != 1) return "not one block";
    auto* text = std::get_if<TextContent>(&outcome->content.front());
    return text ? text->text : "not text";
}

template <class Args> Args decode(const char* json) {
    return *Args::deserialize(Json::parse(json));
}

class Observe : public ::testing::Test {
  protected:
    // The simulated Mac has to be installed before the server is constructed, and members are
    // built in this order.
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> backend{mac};
    Pavonix server;
};

// Each refusal is the first check that fails, in the body's order.
TEST_F(Observe, ScreenRefusesBadArgumentsInOrder) {
    struct Case {
        const char* args;
        const char* sentence;
    };
    // Words are matched exactly: a capital or a leading space is refused, and an empty filter does
    // not count as left out. The region "inf,0,5,5" also has its right edge left of its left edge,
    // yet the finite check answers first. In the last case both arguments are bad and scope wins.
    for (Case c : {
             Case{R"({"scope":"All"})", "scope must be active or all"},
             Case{R"({"scope":" all"})", "scope must be active or all"},
             Case{R"({"filter":""})", "filter must be all or interactive"},
             Case{R"({"region":"1,2,3"})", "Region must be l,t,r,b"},
             Case{R"({"region":"10,0,5,5"})",
                  "Region must be a positive rectangle in points: l,t,r,b"},
             Case{R"({"region":"inf,0,5,5"})", "Coordinates must be finite screen points"},
             Case{R"({"scope":"x","region":"x"})", "scope must be active or all"},
         }) {
        SCOPED_TRACE(c.args);
        auto outcome = server.screen(decode<app::macos::ScreenArgs>(c.args));
        EXPECT_EQ(text_of(outcome), c.sentence);
        EXPECT_TRUE(outcome->is_error);
    }
    // The refusals came before any scan, so the desktop has recorded nothing.
    EXPECT_TRUE(server.desktop->desktop.history().entries.empty());
}

// The maps are made without text recognition: under a sanitizer on a busy machine the first
// reading can overrun the capture deadline and the second one succeed, a change of its own.
TEST_F(Observe, ScreenMapsAndThenReportsNoChanges) {
    auto first =
        text_of(server.screen(decode<app::macos::ScreenArgs>(R"({"scope":"all","ocr":false})")));
    ASSERT_TRUE(first.starts_with("[seq ")) << first;
    // Takes the digits between "[seq " (five characters) and the next space: "[seq 7 | full map]"
    // gives "7".
    std::string seq = first.substr(5, first.find(' ', 5) - 5);
    EXPECT_TRUE(first.starts_with("[seq " + seq + " | full map]")) << first;
    EXPECT_NE(first.find("\nw100 \"Shopping\" Notes "), std::string::npos) << first;
    auto again = text_of(server.screen(decode<app::macos::ScreenArgs>(
        (R"({"scope":"all","ocr":false,"since":)" + seq + "}").c_str())));
    // A scan that finds nothing new keeps the old seq, so the same number stands in both places.
    EXPECT_EQ(again, "[seq " + seq + " | no changes since seq " + seq + "]");
    // Another view has no history to compare with.
    auto other = text_of(server.screen(decode<app::macos::ScreenArgs>(
        (R"({"filter":"interactive","ocr":false,"since":)" + seq + "}").c_str())));
    EXPECT_NE(other.find("full map; seq " + seq + " is unavailable for this view"),
              std::string::npos)
        << other;
}

// A seq this server never issued (one kept across a restart, or any other number) gets the full
// map, as an expired one does.
TEST_F(Observe, ScreenWithAnUnknownSeqGivesTheFullMap) {
    // The second value is 2^32, which would turn into 0 if it were cut to 32 bits, and the third
    // is the largest unsigned 64-bit number. Both must be read whole and repeated unchanged in the
    // answer.
    for (const char* since : {"1001", "4294967296", "18446744073709551615"}) {
        SCOPED_TRACE(since);
        auto outcome = server.screen(decode<app::macos::ScreenArgs>(
            (R"({"scope":"all","since":)" + std::string(since) + "}").c_str()));
        ASSERT_FALSE(outcome->is_error) << text_of(outcome);
        auto map = text_of(outcome);
        EXPECT_NE(map.find(" | full map; seq " + std::string(since) +
                           " is unavailable for this view]\nw"),
                  std::string::npos)
            << map;
    }
}

TEST_F(Observe, ReadTextChecksTheAreaBeforeThePixelsOnlyMode) {
    struct Case {
        bool pixels_only;
        const char* args;
        const char* sentence;
    };
    // An empty target still counts as passed, so it clashes with window. Two areas at once are
    // reported even in pixels-only mode; a single target then meets the mode check, and here an ID
    // with a v is refused just like a plain one.
    for (Case c : {
             Case{false, R"({"target":"","window":"w1"})",
                  "Pass at most one of target, window or region"},
             Case{true, R"({"target":"12.5","region":"1,2,3,4"})",
                  "Pass at most one of target, window or region"},
             Case{true, R"({"target":"12.5"})",
                  "Use screen coordinates or enable element mapping in Pavonix"},
             Case{true, R"({"target":"12.v3"})",
                  "Use screen coordinates or enable element mapping in Pavonix"},
             Case{false, R"({"region":"1,2"})", "Region must be l,t,r,b"},
         }) {
        SCOPED_TRACE(c.args);
        // The flag is global. The last case has it false, so the loop also ends with element
        // mapping back on.
        app::macos::PIXELS_ONLY = c.pixels_only;
        auto outcome = server.read_text(decode<app::macos::TargetArgs>(c.args));
        EXPECT_EQ(text_of(outcome), c.sentence);
        EXPECT_TRUE(outcome->is_error);
    }
}

TEST_F(Observe, ScreenshotRefusesBadArgumentsInOrder) {
    struct Case {
        bool pixels_only;
        const char* args;
        const char* sentence;
    };
    // The order is the reverse of read_text: in pixels-only mode "12.5" is refused for the mode
    // although window clashes with it. An ID with a v passes the mode check here, so for "12.v3"
    // the clash is what gets reported.
    for (Case c : {
             Case{true, R"({"target":"12.5","window":"w1"})",
                  "Use screen coordinates or enable element mapping in Pavonix"},
             Case{true, R"({"target":"12.v3","window":"w1"})",
                  "Pass at most one of target, window or region"},
             Case{false, R"({"window":"w1","region":"1,2,3,4"})",
                  "Pass at most one of target, window or region"},
             Case{false, R"({"region":"1,2,3"})", "Region must be l,t,r,b"},
             Case{false, R"({"region":"10,0,5,5"})",
                  "Region must be a positive rectangle in points: l,t,r,b"},
             Case{false, R"({"region":"0,0,nan,5"})", "Coordinates must be finite screen points"},
         }) {
        SCOPED_TRACE(c.args);
        app::macos::PIXELS_ONLY = c.pixels_only;
        auto outcome = server.screenshot(decode<app::macos::ScreenshotArgs>(c.args));
        EXPECT_EQ(text_of(outcome), c.sentence);
        EXPECT_TRUE(outcome->is_error);
    }
}

// The image comes first, then the caption that states its size and the area it shows.
TEST_F(Observe, ScreenshotGivesTheJpegThenItsCaption) {
    // The region is 400 by 200 points. Limiting the longer side to 200 halves both, which gives
    // the 200 by 100 picture checked below.
    auto outcome = server.screenshot(
        decode<app::macos::ScreenshotArgs>(R"({"region":"100,80,500,280","max_side":200})"));
    ASSERT_TRUE(outcome && !outcome->is_error && outcome->content.size() == 2) << text_of(outcome);
    auto* image = std::get_if<app::macos::mcp::ImageContent>(&outcome->content[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->mime_type, "image/jpeg");
    auto bytes = base::base64_decode(image->data);
    ASSERT_TRUE(bytes);
    // The size is read from the JPEG bytes themselves, so the caption is checked against a real
    // picture. The extra parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(base::picture::declared_size(*bytes), (base::picture::Size{200, 100}));
    auto* caption = std::get_if<TextContent>(&outcome->content[1]);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text, "200×100 JPEG, screen points [100,80,500,280]");
}

TEST_F(Observe, WindowsListsFrontToBackAndNothingIsNotAnError) {
    EXPECT_EQ(text_of(server.windows()), R"(w100 "Shopping" Notes [100,80,740,500])");
    // Replaces the fixture's Mac with one that has no windows until the end of the test.
    sim::Mac empty;
    base::Scoped<platform::Backend> none(empty);
    auto outcome = server.windows();
    // The answer is still one text block, only empty; no block at all would read "not one block".
    EXPECT_EQ(text_of(outcome), "");
    EXPECT_FALSE(outcome->is_error);
}

// Two samples a virtual second apart; thread 1003 is new in the second one.
class SampledThreads : public platform::ThreadList {
  public:
    int samples = 0;
    base::Result<std::size_t> list(std::span<std::uint64_t> ids) override {
        // The count tells info() which sample is being taken, so list() has to be called before
        // the threads of that sample are looked up.
        ++samples;
        std::size_t n = samples == 1 ? 3 : 4;
        for (std::size_t i = 0; i < n; ++i)
            ids[i] = 1000 + i;
        return n;
    }
    std::optional<platform::ThreadInfo> info(std::uint64_t id) override {
        platform::ThreadInfo info;
        bool later = samples > 1;
        if (id == 1000) std::memcpy(info.name.data(), "pavonix-mcp", 11);
        // Over one second the differences are 250ms, 500ms and 250ms, or 25, 50 and 25 percent.
        // Thread 1002 starts at 500ms, so a share taken from its total instead of the difference
        // would come out as 75.
        if (id == 1000) info.user_ns = later ? 250'000'000 : 0;
        if (id == 1001) info.user_ns = later ? 500'000'000 : 0;
        if (id == 1002) info.user_ns = later ? 750'000'000 : 500'000'000;
        if (id == 1003) info.user_ns = 5;
        return info;
    }
};

TEST_F(Observe, StatusAnswersWhileStoppedWithItsKeysInOrder) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    SampledThreads threads;
    base::Scoped<platform::ThreadList> installed(threads);
    // Tools such as click are refused in this state; status has to go on answering.
    app::macos::activity::stop();

    auto plain = server.status(decode<app::macos::StatusArgs>("{}"));
    ASSERT_FALSE(plain->is_error);
    std::string text = text_of(plain);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // One unbroken fragment, so both the keys and their order are fixed, and the closing brace
    // makes the languages the last key. The status call being answered is not in either call
    // counter.
    EXPECT_NE(text.find(R"("microphone":true,"allow_takeover":true,"calls":0,"active_calls":0,)"
                        R"("capture_mode":"on_demand","fps":null,)"
                        R"("detector":{"provider":"heuristic","onnx_configured":false},)"
                        R"("scans":0,"scan_ms":null,"ocr":"vision",)"
                        R"("ocr_preferred_languages":["ru-RU","en-US"]})"),
              std::string::npos)
        << text;
    // Threads are sampled only on request, since that takes a second.
    EXPECT_EQ(threads.samples, 0);

    auto sampled =
        Json::parse(text_of(server.status(decode<app::macos::StatusArgs>(R"({"threads":true})"))));
    // The wait between the samples runs on the manual clock, so it is exactly 1000ms and the
    // percentages are exact.
    EXPECT_EQ(sampled["threads_sample_ms"], 1000.0);
    // Busiest first, ties by label; the thread new in the second sample has no row.
    EXPECT_EQ(sampled["threads_cpu_pct"].dump(),
              R"x([["native-2",50.0],["native-3",25.0],["pavonix-mcp (1)",25.0]])x");
    EXPECT_FALSE(sampled.contains("threads_error"));
}

} // namespace
