// The budget that large request bodies share: a share waits until it fits, in the order asked,
// and comes back when its holder is gone. The allocator's settings: large blocks freed by one
// call are there for the next; when freed memory goes back.
#include "app/net/memory.h"

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace asio = boost::asio;
using Clock = app::net::Signal::Clock;
constexpr auto forever = Clock::time_point::max();

TEST(MemoryBudget, SharesWaitUntilTheyFitInTheOrderAsked) {
    asio::io_context io;
    auto budget = std::make_shared<app::net::MemoryBudget>(100);
    std::vector<std::optional<std::shared_ptr<void>>> shares(4);
    // Runs what is ready (a context that ran out of work must be restarted first).
    auto poll = [&] {
        io.restart();
        io.poll();
    };
    auto take = [&](std::size_t i, std::size_t bytes) {
        asio::co_spawn(
            io,
            [&, i, bytes]() -> asio::awaitable<void> {
                shares[i] = co_await budget->take(io.get_executor(), bytes, forever);
            },
            asio::detached);
        poll();
    };
    take(0, 60);
    take(1, 60);   // does not fit beside the first
    take(2, 10);   // would fit, but waits behind the one that asked before it
    take(3, 1000); // more than there is: asks for all of it
    EXPECT_TRUE(shares[0]);
    EXPECT_FALSE(shares[1] || shares[2] || shares[3]);
    EXPECT_EQ(budget->held(), 60u);

    shares[0].reset();
    poll();
    EXPECT_TRUE(shares[1] && shares[2]);
    EXPECT_FALSE(shares[3]);
    EXPECT_EQ(budget->held(), 70u);

    shares[1].reset();
    shares[2].reset();
    poll();
    EXPECT_TRUE(shares[3]);
    EXPECT_EQ(budget->held(), 100u);
    shares[3].reset();
    EXPECT_EQ(budget->held(), 0u);
}

TEST(MemoryBudget, AShareThatDoesNotComeInTimeIsGivenUpAndThoseBehindMoveUp) {
    asio::io_context io;
    auto budget = std::make_shared<app::net::MemoryBudget>(100);
    std::vector<std::optional<std::shared_ptr<void>>> shares(3);
    auto take = [&](std::size_t i, std::size_t bytes, Clock::time_point deadline) {
        asio::co_spawn(
            io,
            [&, i, bytes, deadline]() -> asio::awaitable<void> {
                shares[i] = co_await budget->take(io.get_executor(), bytes, deadline);
            },
            asio::detached);
    };
    take(0, 60, forever);
    take(1, 60, Clock::now() + std::chrono::milliseconds(20));
    take(2, 30, forever); // fits beside the first, but asked after the second
    while (!shares[1])
        io.run_one();
    EXPECT_EQ(*shares[1], nullptr);
    io.restart();
    io.poll();
    ASSERT_TRUE(shares[0] && shares[2]);
    EXPECT_NE(*shares[2], nullptr);
    EXPECT_EQ(budget->held(), 90u);
}

TEST(MemoryBudget, AWaitWhoseRequesterLeftEndsAtOnceAndShareAtOnceComesOnlyAheadOfNobody) {
    asio::io_context io;
    auto budget = std::make_shared<app::net::MemoryBudget>(100);
    auto first = budget->try_take(60);
    ASSERT_TRUE(first);
    EXPECT_EQ(budget->try_take(60), nullptr); // does not fit
    EXPECT_EQ(budget->held(), 60u);

    // A wait for a share that will not come before its requester leaves.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    app::net::MemoryBudget::Abandon abandon{abandoned, std::make_shared<app::net::Signal>(),
                                            nullptr};
    std::optional<std::shared_ptr<void>> left;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            left = co_await budget->take(io.get_executor(), 60, forever, abandon);
        },
        asio::detached);
    io.poll();
    EXPECT_FALSE(left);
    // While it waits, a share that would fit does not pass it.
    EXPECT_EQ(budget->try_take(10), nullptr);

    *abandoned = true;
    abandon.wake->raise();
    io.restart();
    io.poll();
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, nullptr);
    // Its place is given up: nothing is granted to it once the first share is back.
    EXPECT_NE(budget->try_take(10), nullptr);
    first.reset();
    EXPECT_EQ(budget->held(), 0u);

    // Abandoned before it asked: it gives up without waiting.
    std::optional<std::shared_ptr<void>> late;
    auto full = budget->try_take(100);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Named: GCC 12 destroys a temporary argument of a co_await's call twice.
            app::net::MemoryBudget::Abandon gone{abandoned, std::make_shared<app::net::Signal>(),
                                                 nullptr};
            late = co_await budget->take(io.get_executor(), 60, forever, std::move(gone));
        },
        asio::detached);
    io.restart();
    io.poll();
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, nullptr);
}

TEST(MemoryBudget, EachAskersWaitsStandInALineOfTheirOwnAndTheLinesTakeTurns) {
    asio::io_context io;
    auto budget = std::make_shared<app::net::MemoryBudget>(100);
    const int one = 0, other = 0, third = 0;
    struct Ask {
        const int* line;
        std::size_t bytes;
    };
    // The first asker's four, then the others'; each one asks while the ones before it wait.
    const Ask asks[] = {{&one, 60},   {&one, 60},  {&one, 60}, {&one, 60},
                        {&other, 30}, {&third, 5}, {&other, 5}};
    std::vector<std::optional<std::shared_ptr<void>>> shares(std::size(asks));
    for (std::size_t i = 0; i < std::size(asks); ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                // Named: GCC 12 destroys a temporary argument of a co_await's call twice.
                app::net::MemoryBudget::Abandon never;
                shares[i] = co_await budget->take(io.get_executor(), asks[i].bytes, forever,
                                                  std::move(never), asks[i].line);
            },
            asio::detached);
    }
    auto granted = [&] {
        io.restart();
        io.poll();
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < shares.size(); ++i)
            if (shares[i] && *shares[i]) which.push_back(i);
        return which;
    };
    EXPECT_EQ(granted(), std::vector<std::size_t>{0});
    // The first asker's next, then the other two askers' first; not all of the first's. The
    // other's second, which would fit, waits for its line's turn.
    shares[0].reset();
    EXPECT_EQ(granted(), (std::vector<std::size_t>{1, 4, 5}));
    // The first asker's third, then the other's second, ahead of the first's fourth.
    shares[1].reset();
    EXPECT_EQ(granted(), (std::vector<std::size_t>{2, 4, 5, 6}));
    shares[2].reset();
    EXPECT_EQ(granted(), (std::vector<std::size_t>{3, 4, 5, 6}));
    for (auto& share : shares)
        share.reset();
    EXPECT_EQ(budget->held(), 0u);
}

TEST(MemoryBudget, WaitsOfAskersWhoAreAwayKeepTheirPlacesBehindThoseWhoAreThere) {
    asio::io_context io;
    auto budget = std::make_shared<app::net::MemoryBudget>(100);
    auto held = budget->try_take(100);
    const int lines[3] = {};
    // The first and the third asker are away, the second is there.
    std::shared_ptr<std::atomic<bool>> away[] = {std::make_shared<std::atomic<bool>>(true), nullptr,
                                                 std::make_shared<std::atomic<bool>>(true)};
    std::vector<std::optional<std::shared_ptr<void>>> shares(3);
    auto granted = [&] {
        io.restart();
        io.poll();
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < shares.size(); ++i)
            if (shares[i] && *shares[i]) which.push_back(i);
        return which;
    };
    for (std::size_t i = 0; i < shares.size(); ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                app::net::MemoryBudget::Abandon abandon{nullptr, nullptr, away[i]};
                shares[i] = co_await budget->take(io.get_executor(), 60, forever,
                                                  std::move(abandon), &lines[i]);
            },
            asio::detached);
        granted();
    }
    // The one who is there goes first; the first keeps its place, and goes next once back.
    held.reset();
    EXPECT_EQ(granted(), std::vector<std::size_t>{1});
    away[0]->store(false);
    shares[1].reset();
    EXPECT_EQ(granted(), std::vector<std::size_t>{0});
    // With nobody there, one who is away goes.
    shares[0].reset();
    EXPECT_EQ(granted(), std::vector<std::size_t>{2});
    shares[2].reset();
    EXPECT_EQ(budget->held(), 0u);
}

TEST(Work, RunsUntilItsLastTokenIsGoneAndThenCountsAsReleased) {
    auto running = app::net::work::running();
    auto released = app::net::work::released();
    auto budget = std::make_shared<app::net::MemoryBudget>(100);
    asio::io_context io;
    std::shared_ptr<void> token;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            token = app::net::work::begin(co_await budget->take(io.get_executor(), 50, forever));
        },
        asio::detached);
    io.run();
    auto copy = token;
    token.reset();
    EXPECT_EQ(app::net::work::running(), running + 1);
    EXPECT_EQ(budget->held(), 50u);
    copy.reset();
    EXPECT_EQ(app::net::work::running(), running);
    EXPECT_EQ(app::net::work::released(), released + 1);
    // What it kept goes with it.
    EXPECT_EQ(budget->held(), 0u);
}

// Invariant: freed memory goes back the tick after a quiet one, or once much of it has stayed
// free for a spell however busy the server is; not while calls keep reusing it.
TEST(TrimPolicy, TrimsWhenQuietOrWhenMuchStaysFreeUnderTraffic) {
    using app::net::TrimPolicy;
    const std::string spell(TrimPolicy::SPELL, 'B');
    struct Case {
        const char* name;
        // A tick each: B busy (an exchange since the last, a call running, something released)
        // with much of the arena free, b busy with little free, Q quiet with much free.
        std::string ticks;
        // The ticks, counted from 1, after which it trims.
        std::vector<int> trims;
    };
    const Case cases[] = {
        {"a burst, then quiet", "BQQQ", {2}},
        {"quiet with nothing released since", "QQQ", {}},
        {"light calls without end after a burst",
         spell + spell + "B",
         {TrimPolicy::SPELL, 2 * TrimPolicy::SPELL}},
        {"light calls with little free", std::string(3 * TrimPolicy::SPELL, 'b'), {}},
        {"calls that reuse what was freed", spell.substr(1) + "b" + spell.substr(1), {}},
    };
    for (const auto& c : cases) {
        std::uint64_t arrivals = 0;
        TrimPolicy policy({0, 0, 0, 0});
        std::vector<int> trims;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            const char kind = c.ticks[i];
            const bool busy = kind != 'Q';
            if (busy) ++arrivals;
            const std::size_t free_bytes = TrimPolicy::KEPT_FREE + (kind == 'b' ? 0 : 1);
            if (policy.due({arrivals, arrivals, busy ? 1u : 0u, free_bytes}))
                trims.push_back(static_cast<int>(i) + 1);
        }
        EXPECT_EQ(trims, c.trims) << c.name;
    }
}

// Invariant: once the allocator is tuned, a call that allocates and frees the same large blocks
// as the call before gets them back without touching fresh pages, whatever larger blocks other
// calls freed in between. Left to itself the allocator hands back the free memory at its top
// beyond twice the largest mapped block freed so far: here a 4 MiB image (a screenshot's
// downscale) against 9 MiB of a text recognition's page images, which came back as fresh
// pages, about 2,300 page faults, on every recognition.
TEST(Allocator, KeepsLargeFreedBlocksForTheNextCall) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitiser's allocator has settings of its own";
#endif
    app::net::tune_allocator();
    constexpr std::size_t MiB = 1 << 20;
    // Each block is written and escapes, so the compiler keeps every allocation at any
    // optimisation level; the three page images' pointers are held in place, so no small
    // allocation lies between the blocks.
    auto touched = [](std::size_t bytes) {
        void* p = std::malloc(bytes);
        std::memset(p, 1, bytes);
        asm volatile("" : : "r"(p) : "memory");
        return p;
    };
    auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    // One call: an image freed, then three page images held together and freed.
    auto call = [&] {
        std::free(touched(4 * MiB));
        std::array<void*, 3> pages{};
        for (void*& p : pages)
            p = touched(3 * MiB);
        for (void* p : pages)
            std::free(p);
    };
    call();
    const long before = faults();
    call();
    // The pages of 13 MiB are 3,328; a few faults may come from elsewhere.
    EXPECT_LT(faults() - before, 100);
}

} // namespace
