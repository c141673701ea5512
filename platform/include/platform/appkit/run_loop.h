// The main thread's run loop: work handed over from other threads and repeating timers, run
// one at a time on the thread that runs the loop. Timers read base::clock, so tests drive a
// loop tick by tick under a ManualClock.
#pragma once

#include "base/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::appkit {

class RunLoop {
  public:
    using Work = std::function<void()>;
    using TimerId = std::uint64_t;

    // Any thread: queues work for the loop's thread. False, and nothing queued, once the loop
    // is closed.
    bool perform(Work work);

    // A repeating timer, first due one interval from now. Timers are touched by the loop's
    // thread only.
    TimerId add_repeating_timer(base::Duration interval, Work tick);
    void invalidate(TimerId id);

    // Runs the queued work, then the timers that are due (each at most once), then the
    // display pass of the program's windows (set_display_pass).
    void run_once();
    // Runs only the queued work: for a wait on the loop's thread that must not starve it.
    void serve_handed_over();
    // Runs rounds on the calling thread until stop(), waiting between them for work or the
    // next timer.
    void run();
    // Any thread: ends run() after its current round.
    void stop();
    // Whether a stop() waits for run() to end.
    bool stop_pending();

    // Refuses further work, then runs what is still queued, so no thread waits on it forever.
    void close();
    bool closed();

    // The thread that runs the loop, once it ran.
    std::optional<std::thread::id> thread();
    // How many pieces of handed-over work ran, and how many wait.
    std::uint64_t performed();
    std::size_t pending();

    // What ends every round of every run loop: the program's windows drawn again where they
    // changed. The windows set it as the first of them is made (display_windows in window.h);
    // until then a round has nothing to draw.
    static void set_display_pass(void (*pass)());

  private:
    struct Timer {
        base::Duration interval;
        base::Instant due;
        Work tick;
    };
    std::optional<Work> take_work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> queue_;
    bool closed_ = false;
    bool stopping_ = false;
    std::optional<std::thread::id> thread_;
    std::map<TimerId, Timer> timers_;
    TimerId next_timer_ = 1;
    std::uint64_t performed_ = 0;
    static inline constinit std::atomic<void (*)()> display_pass_{nullptr};
};

} // namespace platform::appkit
