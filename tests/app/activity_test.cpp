/*
 * Checks the token estimates, the log of tool calls and the short number format against fixed
 * expected values. A log test builds a Call with the helper, ends it with a result text and
 * images, and reads the entry back through recent(), which hands entries out oldest first. The log
 * is shared by the whole process, so the tests that expect an exact number of entries, or none,
 * need a process in which no other test has logged a call.
 */
#include "app/activity.h"
#include "base/clock.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// started is read from the current clock, so a test that wants an exact duration installs its
// ManualClock before calling this. started_at is a fixed number that the entry must hand back
// unchanged.
app::activity::Call call(std::string tool,
                         nlohmann::ordered_json arguments = nlohmann::ordered_json::object(),
                         std::uint64_t id = 1) {
    app::activity::Call c;
    c.tool = std::move(tool);
    c.arguments = std::move(arguments);
    c.started = base::now();
    c.id = id;
    c.started_at = 1700000000.5;
    return c;
}

// ASCII characters count 1/3.6 token, others 1/2.6, and the sum is rounded up once: 36 ASCII
// characters give exactly 10, a 37th makes 10.28 and so 11. Characters are counted, not bytes: 26
// two-byte letters give 10.
TEST(ActivityTokens, TextEstimates) {
    struct Case {
        std::string text;
        std::uint64_t tokens;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"é", 1},
        {std::string(11, 'x'), 4},
        {std::string(36, 'x'), 10},
        {std::string(37, 'x'), 11},
        {repeat("ж", 26), 10},
        {"ab" + repeat("ж", 3), 2}, // 2/3.6 + 3/2.6
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::activity::text_tokens(c.text), c.tokens) << c.text;
}

// The smaller sizes agree with width times height over 750, rounded up: 100 by 50 is 6.67 and
// gives 7. 2000 by 500 is first scaled to 1568 by 392, which gives 820.
TEST(ActivityTokens, ImageEstimates) {
    struct Case {
        std::uint32_t w, h;
        std::uint64_t tokens;
    } cases[] = {
        {3000, 2000, 1534}, // scaled to 1568 long, then down to the area cap
        {1000, 1000, 1334}, {2000, 500, 820}, {100, 50, 7}, {0, 0, 0}, {1, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::activity::image_tokens(c.w, c.h), c.tokens) << c.w << "x" << c.h;
}

TEST(ActivityLog, EntryOfACall) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    // The null argument is dropped from the entry's text, and so from its token count too.
    auto c = call("click", {{"a", nullptr}, {"target", "w1.3"}, {"b", 1}}, 7);
    // The clock moves only by hand, so the duration is exactly 1.5 ms.
    clock.advance(1500us);
    app::activity::ImageSize images[] = {{100, 50}, {1000, 1000}};
    std::move(c).end(true, "Clicked", images);

    auto entries = app::activity::recent(10);
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_EQ(e.tool, "click");
    EXPECT_EQ(e.preview, "Clicked");
    EXPECT_EQ(e.arguments, R"({"target":"w1.3","b":1})");
    EXPECT_EQ(e.id, 7u);
    EXPECT_EQ(e.started_at, 1700000000.5);
    EXPECT_DOUBLE_EQ(e.duration_ms, 1.5);
    // "Clicked" 2, the reduced arguments (23 ASCII) 7, images 7 + 1334, and 4.
    EXPECT_EQ(e.tokens, 2u + 7u + 7u + 1334u + 4u);
    EXPECT_TRUE(e.ok);
}

TEST(ActivityLog, EmptyCallCostsFiveTokens) {
    call("status").end(false, "", {});
    call("wait", nlohmann::ordered_json::array({1, 2})).end(false, "", {});
    auto entries = app::activity::recent(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].tokens, 5u); // "{}" is 2 ASCII characters: 1 token
    EXPECT_FALSE(entries[0].ok);
    // Arguments that are not an object count as {}.
    EXPECT_EQ(entries[1].tokens, 5u);
}

// Bytes the allocator has handed out and not yet got back.
std::size_t heap_in_use() {
    return ::mallinfo2().uordblks;
}

TEST(ActivityLog, EntriesKeepOnlyAShortTextOfTheArguments) {
    // A million numbers: tens of megabytes as parsed JSON, a few as text.
    auto points = nlohmann::ordered_json::array();
    for (int i = 0; i < 1 << 20; ++i)
        points.push_back(i % 10);
    std::size_t before = heap_in_use();
    // The array is moved into a temporary call that is gone by the next line, so what remains in
    // kept is what the log holds on to.
    call("click", {{"points", std::move(points)}}).end(true, "Clicked", {});
    std::size_t kept = heap_in_use() - before;

    EXPECT_LT(kept, std::size_t{1} << 20);
    auto entries = app::activity::recent(1);
    ASSERT_EQ(entries.size(), 1u);
    // They still count: {"points":[0,1,...]} is 2^21 + 12 ASCII characters.
    EXPECT_EQ(entries[0].tokens, 2u + 582546u + 4u);
    EXPECT_TRUE(entries[0].arguments.starts_with(R"({"points":[0,1,2,)"));
    EXPECT_TRUE(entries[0].arguments.ends_with("…"));
}

TEST(ActivityLog, PreviewIsCutAtACharacterBoundary) {
    // Two-byte characters, so a cut by bytes would split one.
    std::string exact = repeat("ж", 32768);
    std::string longer = exact + "я";
    call("read_text").end(true, exact, {});
    call("read_text").end(true, longer, {});
    auto entries = app::activity::recent(2);
    EXPECT_EQ(entries[0].preview, exact);
    EXPECT_EQ(entries[1].preview, exact + "…");
}

TEST(ActivityLog, KeepsTheNewest500AndTotalsAll) {
    EXPECT_TRUE(app::activity::recent(3).empty()); // no log before the first call
    for (std::uint64_t i = 1; i <= 2; ++i)
        call("click", {}, i).end(true, "", {});
    auto two = app::activity::recent(3);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].id, 1u);
    EXPECT_EQ(two[1].id, 2u);

    // Ids 1 and 2 are already logged, so this makes 501 calls, one more than is kept: id 1 falls
    // out of the entries, while calls and tokens still include it.
    for (std::uint64_t i = 3; i <= 501; ++i)
        call("click", {}, i).end(true, "", {});
    {
        // The fields are read directly here, so the log's own mutex is taken; the block gives it
        // up before recent() is called again.
        std::lock_guard lock(app::activity::ACTIVITY_LOG.mutex);
        const auto& log = *app::activity::ACTIVITY_LOG.log;
        EXPECT_EQ(log.entries.size(), 500u);
        EXPECT_EQ(log.entries.front().id, 2u);
        EXPECT_EQ(log.calls, 501u);
        EXPECT_EQ(log.tokens, 501u * 5u);
    }
    auto last = app::activity::recent(3);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].id, 499u);
    EXPECT_EQ(last[2].id, 501u);
    EXPECT_TRUE(app::activity::recent(0).empty());
}

struct HumanCase {
    double count;
    const char* en;
    const char* ru;
};

// Below 1000 the fraction is cut off. The decimals and the unit are chosen before rounding: 9999
// still gets one decimal and becomes 10.0k, and 999999 stays in thousands as 1000k.
const HumanCase human_cases[] = {
    {999, "999", "999"},
    {999.9, "999", "999"},
    {0, "0", "0"},
    {1000, "1.0k", "1,0 тыс"},
    {1234, "1.2k", "1,2 тыс"},
    {1250, "1.2k", "1,2 тыс"}, // a tie goes to the even digit
    {9999, "10.0k", "10,0 тыс"},
    {15000, "15k", "15 тыс"},
    {999999, "1000k", "1000 тыс"},
    {2500000, "2.5M", "2,5 млн"},
};

// Each test runs in a process of its own, so the UI language is decided afresh in each.
TEST(ActivityHuman, ShortCountsInEnglish) {
    ::setenv("PAVONIX_LANG", "en", 1);
    for (const auto& c : human_cases)
        EXPECT_EQ(app::activity::human(c.count), c.en) << c.count;
}

TEST(ActivityHuman, ShortCountsInRussian) {
    ::setenv("PAVONIX_LANG", "ru", 1);
    for (const auto& c : human_cases)
        EXPECT_EQ(app::activity::human(c.count), c.ru) << c.count;
}

} // namespace
