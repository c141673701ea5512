// What requests hold of the process's memory, and handing it back. The allocator keeps freed
// blocks for reuse, per thread arena, so an idle server would otherwise stay at its peak.
#pragma once

#include "app/net/signal.h"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace app::net {

// One arena. Freed blocks, large ones too, stay for reuse until trim_freed_memory hands them
// back. Call before threads start allocating.
void tune_allocator();

// Work that holds memory, process-wide: a request from its arrival until its work has ended
// (a tool call may outlive its exchange), and anything else that lets memory go.
namespace work {

// A running piece of work, until the last copy of the token is gone. `also` is kept as long.
std::shared_ptr<void> begin(std::shared_ptr<void> also = {});
// Pieces of work running now.
std::size_t running();
// Moves whenever work ended or held memory was let go.
std::uint64_t released();
// Something that held memory let it go: cached answers, a closed session.
void note_released();

} // namespace work

// Bytes that may be held at once, across every session, by one kind of memory that requests
// take: request bodies, and the text of answers. A large body takes its share before it is
// read and gives it back once nothing parsed from it is held any more; a large answer takes
// its share before its text is made and gives it back once the text has gone out. So many
// large requests at once wait for each other instead of taking all the memory there is: a
// parsed body holds many times its size, and an answer's text is copied on its way out.
// Those that wait stand in lines, one for each asker (a session): the lines take turns, and
// within a line shares come in the order they were asked for, so one asker's many waits never
// keep another's behind all of them.
class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
  public:
    // Who asks: any address that stands for the asker, such as its session. Those that name
    // none share one line.
    using Line = const void*;

    // How a wait hears that nobody wants the share any more: `abandoned` is set, then `wake`
    // raised. While `away` is set, whoever wants the share is away and may come back for it:
    // the wait keeps its place, and waits of those who are there go before it.
    struct Abandon {
        std::shared_ptr<const std::atomic<bool>> abandoned;
        std::shared_ptr<Signal> wake;
        std::shared_ptr<const std::atomic<bool>> away;
    };

    explicit MemoryBudget(std::size_t capacity);

    // The share for `bytes` (at most the capacity), once it fits and its turn has come: after
    // the shares its line asked for before, and in turn with the other lines; held until the
    // returned token is gone. None when it has not come by `deadline`, or once `abandon` says
    // so: the wait then gives up its place at once. Runs on the strand `ex`, holding no
    // thread while it waits.
    boost::asio::awaitable<std::shared_ptr<void>> take(boost::asio::any_io_executor ex,
                                                       std::size_t bytes,
                                                       Signal::Clock::time_point deadline,
                                                       Abandon abandon = {}, Line line = {});
    // The share at once, when it fits now and nobody waits before it; none otherwise.
    std::shared_ptr<void> try_take(std::size_t bytes);
    std::size_t held();

  private:
    struct Waiter;
    // One asker's waits, in the order asked.
    struct Queue {
        Line line;
        std::deque<std::shared_ptr<Waiter>> waiting;
    };
    void give_back(std::size_t bytes);
    // Under the mutex: whether `bytes` may be taken now, ahead of nobody.
    bool fits(std::size_t bytes) const;
    // Under the mutex: grants the shares that fit now, each line's first in turn, those of
    // askers who are there before those of askers who are away.
    void grant();
    // Under the mutex: takes `waiter` out of its line.
    void leave(const std::shared_ptr<Waiter>& waiter);
    std::shared_ptr<void> share(std::size_t bytes);

    std::size_t capacity_;
    std::mutex mutex_;
    std::size_t held_ = 0;
    // The lines with waits, the one whose turn is next first.
    std::deque<Queue> lines_;
};

// The memory for the text of answers that are being made and written, process-wide. A call
// whose answer may be large (an app's notes and recipes, read from files of up to 16 MiB each)
// takes its share before it runs, waiting for it without a thread, and hands it to the answer,
// which keeps it until it has gone out to the client; smaller answers take none.
namespace answers {

inline constexpr std::size_t BUDGET = std::size_t{128} << 20;
inline constexpr std::size_t SMALL = std::size_t{1} << 20;
// Longer than a body waits: the queue moves as fast as clients read what they asked for, and a
// client that stops reading is closed by the server's write limit, so a turn always comes.
inline constexpr std::chrono::milliseconds WAIT = std::chrono::minutes(2);
// The tool's error when its share did not come within WAIT.
inline constexpr std::string_view WAIT_TEXT =
    "Other answers have held the memory for large answers for the last 2 minutes. Try again "
    "when they have gone out.";

// The budget, for a call that waits for its share.
const std::shared_ptr<MemoryBudget>& budget();
// The share for an answer of `bytes` when it can be had without waiting: answers up to SMALL
// need none (a null share). Nothing when the call has to wait for it.
std::optional<std::shared_ptr<void>> take_now(std::size_t bytes);
// What answers hold now.
std::size_t held();

} // namespace answers

// When to hand freed memory back, and what is kept only to spare work (base/spare_memory.h),
// decided once a tick from what the process did since the one before.
class TrimPolicy {
  public:
    struct Tick {
        std::uint64_t arrivals; // exchanges so far
        std::uint64_t released; // work::released()
        std::size_t running;    // work::running()
        std::size_t free_bytes; // free in the arena
    };
    // Ticks in a row with more than KEPT_FREE free in the arena, whatever else goes on: the
    // heavy work that freed it is over.
    static constexpr int SPELL = 5;
    // What a call of pixels takes and gives back, which back-to-back screenshots reuse.
    static constexpr std::size_t KEPT_FREE = std::size_t{16} << 20;

    explicit TrimPolicy(const Tick& start);
    // Whether to trim now: nothing arrived since the tick before, no work runs and something
    // was released since the last trim; or more than KEPT_FREE has been free for SPELL ticks
    // in a row, so that light calls that never stop do not keep a burst's memory.
    bool due(const Tick& tick);

  private:
    std::uint64_t last_arrivals_;
    std::uint64_t trimmed_;
    int spare_ticks_ = 0;
};

// Trims as TrimPolicy says, a tick a second, until `stopped`; `arrivals` counts exchanges.
boost::asio::awaitable<void> trim_freed_memory(std::function<std::uint64_t()> arrivals,
                                               std::function<bool()> stopped);

} // namespace app::net
