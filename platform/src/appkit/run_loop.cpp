#include "platform/appkit/run_loop.h"

#include <algorithm>
#include <vector>

namespace platform::appkit {

bool RunLoop::perform(Work work) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(work));
    wake_.notify_all();
    return true;
}

RunLoop::TimerId RunLoop::add_repeating_timer(base::Duration interval, Work tick) {
    std::lock_guard lock(mutex_);
    TimerId id = next_timer_++;
    timers_.emplace(id, Timer{interval, base::now() + interval, std::move(tick)});
    return id;
}

void RunLoop::invalidate(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

std::optional<RunLoop::Work> RunLoop::take_work() {
    std::lock_guard lock(mutex_);
    if (!thread_) thread_ = std::this_thread::get_id();
    if (queue_.empty()) return std::nullopt;
    Work work = std::move(queue_.front());
    queue_.pop_front();
    ++performed_;
    return work;
}

void RunLoop::run_once() {
    while (auto work = take_work())
        (*work)();
    // Timers due now, each once; a timer may invalidate others or add new ones.
    std::vector<TimerId> due;
    {
        std::lock_guard lock(mutex_);
        base::Instant now = base::now();
        for (auto& [id, timer] : timers_)
            if (timer.due <= now) due.push_back(id);
    }
    for (TimerId id : due) {
        Work tick;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.find(id);
            if (it == timers_.end()) continue;
            base::Instant now = base::now();
            // Missed firings are skipped, as a late repeating timer does.
            while (it->second.due <= now)
                it->second.due += it->second.interval;
            tick = it->second.tick;
        }
        tick();
        while (auto work = take_work())
            (*work)();
    }
    // What the round changed is drawn once, as it ends.
    if (auto pass = display_pass_.load(std::memory_order_acquire)) pass();
}

void RunLoop::serve_handed_over() {
    while (auto work = take_work())
        (*work)();
}

void RunLoop::run() {
    for (;;) {
        run_once();
        std::unique_lock lock(mutex_);
        if (stopping_) {
            stopping_ = false;
            return;
        }
        std::optional<base::Instant> next;
        for (auto& [id, timer] : timers_)
            if (!next || timer.due < *next) next = timer.due;
        auto wait = next ? std::max(base::Duration::zero(), *next - base::now())
                         : base::Duration(std::chrono::seconds(1));
        wake_.wait_for(lock, wait, [&] { return stopping_ || !queue_.empty(); });
    }
}

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

bool RunLoop::stop_pending() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void RunLoop::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    while (auto work = take_work())
        (*work)();
}

bool RunLoop::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::uint64_t RunLoop::performed() {
    std::lock_guard lock(mutex_);
    return performed_;
}

std::size_t RunLoop::pending() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void RunLoop::set_display_pass(void (*pass)()) {
    display_pass_.store(pass, std::memory_order_release);
}

std::optional<std::thread::id> RunLoop::thread() {
    std::lock_guard lock(mutex_);
    return thread_;
}

} // namespace platform::appkit
