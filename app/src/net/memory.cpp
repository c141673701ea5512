#include "app/net/memory.h"

#include "base/spare_memory.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <malloc.h>

namespace app::net {

namespace {

// One arena: tool tasks mostly wait, and the allocator hands back the free memory at the top
// of only its main arena, so large blocks freed by other threads' arenas would stay.
constexpr int arenas = 1;
// Blocks below this size come from the arena rather than from pages mapped for them alone:
// the most the allocator accepts, room for a Retina laptop screen's capture.
constexpr int mapped_from = 32 << 20;
// Free memory at the arena's top is handed back by free() only beyond this much.
constexpr int kept_on_top = 256 << 20;
// A tick of trim_freed_memory: no new exchange for this long after some, and the burst is over.
constexpr auto quiet = std::chrono::seconds(1);

std::atomic<std::size_t> running_work = 0;
std::atomic<std::uint64_t> released_count = 0;

} // namespace

void tune_allocator() {
    // Large blocks (captures, request bodies, answers, the text recogniser's page images) stay
    // in the arena once freed, so the next call reuses them instead of mapping and zeroing
    // fresh pages; trim_freed_memory gives them back once the work is over. Left to itself the
    // allocator would not keep them: it sets both limits from the largest block freed so far,
    // and with a screenshot's buffers and a recognition's in one arena it handed back and
    // faulted in again megabytes of the recogniser's memory on every call.
    mallopt(M_ARENA_MAX, arenas);
    mallopt(M_MMAP_THRESHOLD, mapped_from);
    mallopt(M_TRIM_THRESHOLD, kept_on_top);
}

namespace work {

std::shared_ptr<void> begin(std::shared_ptr<void> also) {
    struct Token {
        std::shared_ptr<void> also;
        explicit Token(std::shared_ptr<void> a) : also(std::move(a)) {
            running_work.fetch_add(1, std::memory_order_relaxed);
        }
        ~Token() {
            also.reset();
            released_count.fetch_add(1, std::memory_order_relaxed);
            running_work.fetch_sub(1, std::memory_order_release);
        }
    };
    return std::make_shared<Token>(std::move(also));
}

std::size_t running() {
    return running_work.load(std::memory_order_acquire);
}

std::uint64_t released() {
    return released_count.load(std::memory_order_relaxed);
}

void note_released() {
    released_count.fetch_add(1, std::memory_order_relaxed);
}

} // namespace work

struct MemoryBudget::Waiter {
    std::size_t bytes;
    std::shared_ptr<Signal> signal;
    Line line;
    std::shared_ptr<const std::atomic<bool>> away;
    bool granted = false; // under the budget's mutex

    bool there() const { return !away || !away->load(); }
};

MemoryBudget::MemoryBudget(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::shared_ptr<void> MemoryBudget::share(std::size_t bytes) {
    struct Share {
        std::shared_ptr<MemoryBudget> budget;
        std::size_t bytes;
        Share(std::shared_ptr<MemoryBudget> b, std::size_t n) : budget(std::move(b)), bytes(n) {}
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() { budget->give_back(bytes); }
    };
    return std::make_shared<Share>(shared_from_this(), bytes);
}

bool MemoryBudget::fits(std::size_t bytes) const {
    return lines_.empty() && held_ + bytes <= capacity_;
}

boost::asio::awaitable<std::shared_ptr<void>> MemoryBudget::take(boost::asio::any_io_executor ex,
                                                                 std::size_t bytes,
                                                                 Signal::Clock::time_point deadline,
                                                                 Abandon abandon, Line line) {
    bytes = std::min(bytes, capacity_);
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (fits(bytes)) {
            held_ += bytes;
        } else {
            auto signal = abandon.wake ? std::move(abandon.wake) : std::make_shared<Signal>();
            waiter = std::make_shared<Waiter>(bytes, std::move(signal), line, abandon.away);
            auto queue = std::ranges::find(lines_, line, &Queue::line);
            // A line that waits for nothing yet takes its turn after those that do.
            if (queue == lines_.end()) queue = lines_.insert(lines_.end(), Queue{line, {}});
            queue->waiting.push_back(waiter);
            // Those before it may be waits of askers who are away.
            grant();
        }
    }
    while (waiter) {
        {
            std::lock_guard lock(mutex_);
            if (waiter->granted) break;
            const bool gone = abandon.abandoned && abandon.abandoned->load();
            if (gone || Signal::Clock::now() >= deadline) {
                // It gives up its place; those behind it may fit now.
                leave(waiter);
                grant();
                co_return nullptr;
            }
        }
        co_await waiter->signal->wait_until(ex, deadline);
    }
    co_return share(bytes);
}

std::shared_ptr<void> MemoryBudget::try_take(std::size_t bytes) {
    bytes = std::min(bytes, capacity_);
    {
        std::lock_guard lock(mutex_);
        if (!fits(bytes)) return nullptr;
        held_ += bytes;
    }
    return share(bytes);
}

void MemoryBudget::give_back(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    grant();
}

void MemoryBudget::grant() {
    // Only the line whose turn it is: a large share is not passed over by smaller ones forever.
    // A line whose next wait is of an asker who is away keeps its turn while others are there.
    while (!lines_.empty()) {
        auto turn =
            std::ranges::find_if(lines_, [](const Queue& q) { return q.waiting.front()->there(); });
        if (turn == lines_.end()) turn = lines_.begin();
        const auto& next = turn->waiting.front();
        if (held_ + next->bytes > capacity_) return;
        held_ += next->bytes;
        next->granted = true;
        next->signal->raise();
        turn->waiting.pop_front();
        // Its next wait comes after every other line's.
        Queue served = std::move(*turn);
        lines_.erase(turn);
        if (!served.waiting.empty()) lines_.push_back(std::move(served));
    }
}

void MemoryBudget::leave(const std::shared_ptr<Waiter>& waiter) {
    auto queue = std::ranges::find(lines_, waiter->line, &Queue::line);
    if (queue == lines_.end()) return;
    std::erase(queue->waiting, waiter);
    if (queue->waiting.empty()) lines_.erase(queue);
}

std::size_t MemoryBudget::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

namespace answers {

const std::shared_ptr<MemoryBudget>& budget() {
    static const auto shared = std::make_shared<MemoryBudget>(BUDGET);
    return shared;
}

std::optional<std::shared_ptr<void>> take_now(std::size_t bytes) {
    if (bytes <= SMALL) return std::shared_ptr<void>();
    auto share = budget()->try_take(bytes);
    if (!share) return std::nullopt;
    return share;
}

std::size_t held() {
    return budget()->held();
}

} // namespace answers

TrimPolicy::TrimPolicy(const Tick& start)
    : last_arrivals_(start.arrivals), trimmed_(start.released) {}

bool TrimPolicy::due(const Tick& tick) {
    const bool quiet =
        tick.arrivals == last_arrivals_ && tick.released != trimmed_ && tick.running == 0;
    last_arrivals_ = tick.arrivals;
    spare_ticks_ = tick.free_bytes > KEPT_FREE ? spare_ticks_ + 1 : 0;
    if (!quiet && spare_ticks_ < SPELL) return false;
    trimmed_ = tick.released;
    spare_ticks_ = 0;
    return true;
}

boost::asio::awaitable<void> trim_freed_memory(std::function<std::uint64_t()> arrivals,
                                               std::function<bool()> stopped) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto tick = [&] {
        return TrimPolicy::Tick{arrivals(), work::released(), work::running(),
                                mallinfo2().fordblks};
    };
    TrimPolicy policy(tick());
    while (!stopped()) {
        timer.expires_after(quiet);
        co_await timer.async_wait(boost::asio::use_awaitable);
        if (policy.due(tick())) {
            base::spare_memory::let_go();
            malloc_trim(0);
        }
    }
}

} // namespace app::net
