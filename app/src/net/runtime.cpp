#include "app/net/runtime.h"

#include "app/net/memory.h"

#include <new>
#include <system_error>

namespace app::net {

namespace {

// Threads that look for work awake at one time. One keeps a caller that calls one tool
// after another going; more would only take processors from the threads that have work.
constexpr std::size_t max_spinning = 2;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive,
                           std::chrono::microseconds spin)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive), spin_(spin) {}

BlockingPool::~BlockingPool() {
    shutdown();
}

bool BlockingPool::spawn(std::move_only_function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_release);
    // A spinning thread takes the task by itself; no one needs waking.
    if (spinning_ >= queue_.size()) return true;
    if (spinning_ + idle_ >= queue_.size() || threads_ >= max_threads_) {
        // Woken after the lock is let go, so the thread woken does not find it still held.
        lock.unlock();
        wake_.notify_one();
        return true;
    }
    try {
        std::thread(&BlockingPool::work, this).detach();
        ++threads_;
    } catch (const std::system_error&) {
        // No new thread: the task waits for a running one, if there is any.
        if (threads_ == 0) {
            queue_.pop_back();
            queued_.store(queue_.size(), std::memory_order_release);
            return false;
        }
    }
    return true;
}

void BlockingPool::await_task() {
    auto until = std::chrono::steady_clock::now() + spin_;
    while (queued_.load(std::memory_order_acquire) == 0 &&
           !halted_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 16; ++i)
            relax();
    }
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    // A new thread was started for a task in line: it does not spin before taking it.
    bool spun = true;
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            if (!spun && spinning_ < max_spinning && spin_.count() > 0) {
                ++spinning_;
                lock.unlock();
                await_task();
                lock.lock();
                --spinning_;
                spun = true;
                continue;
            }
            ++idle_;
            bool woke =
                wake_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        lock.unlock();
        try {
            task();
        } catch (const std::bad_alloc&) {
            // A task that ran out of memory fails alone; the thread serves the next one.
        }
        // The task's captures are released before the lock is taken again.
        task = nullptr;
        spun = false;
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) done_.notify_all();
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    halted_.store(true, std::memory_order_relaxed);
    wake_.notify_all();
    done_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::spinning() {
    std::lock_guard lock(mutex_);
    return spinning_;
}

std::size_t BlockingPool::sleeping() {
    std::lock_guard lock(mutex_);
    return idle_;
}

base::Result<std::unique_ptr<Runtime>> Runtime::create(std::size_t workers) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    // Before its threads exist, which would otherwise each get an arena of their own.
    tune_allocator();
    try {
        return std::unique_ptr<Runtime>(new Runtime(workers));
    } catch (const std::system_error& e) {
        return base::err(e.code().message());
    }
}

Runtime::Runtime(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) {
        // One thread per context: handlers posted from it run on it without locking.
        ios_.push_back(std::make_unique<boost::asio::io_context>(1));
        guards_.push_back(boost::asio::make_work_guard(*ios_.back()));
    }
    try {
        for (auto& io : ios_)
            workers_.emplace_back([io = io.get()] {
                for (;;) {
                    try {
                        io->run();
                        return;
                    } catch (const std::bad_alloc&) {
                        // A handler that could not get memory loses its own work (its
                        // coroutine ends, closing what it holds); the others go on.
                    }
                }
            });
    } catch (...) {
        shutdown();
        throw;
    }
}

Runtime::~Runtime() {
    shutdown();
}

boost::asio::io_context& Runtime::next_io() {
    return *ios_[next_.fetch_add(1, std::memory_order_relaxed) % ios_.size()];
}

void Runtime::shutdown() {
    if (down_) return;
    down_ = true;
    guards_.clear();
    for (auto& io : ios_)
        io->stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    blocking_.shutdown();
}

} // namespace app::net
