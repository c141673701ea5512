#include "app/net/runtime.h"

#include "app/net/memory.h"

#include <new>
#include <system_error>

namespace app::net {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
    shutdown();
}

bool BlockingPool::spawn(std::move_only_function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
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
            return false;
        }
    }
    return true;
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke =
                wake_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::bad_alloc&) {
            // A task that ran out of memory fails alone; the thread serves the next one.
        }
        // The task's captures are released before the lock is taken again.
        task = nullptr;
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) done_.notify_all();
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    done_.wait(lock, [this] { return threads_ == 0; });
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

Runtime::Runtime(std::size_t workers)
    : io_(static_cast<int>(workers)), guard_(boost::asio::make_work_guard(io_)) {
    try {
        for (std::size_t i = 0; i < workers; ++i)
            workers_.emplace_back([this] {
                for (;;) {
                    try {
                        io_.run();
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

void Runtime::shutdown() {
    if (down_) return;
    down_ = true;
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    blocking_.shutdown();
}

} // namespace app::net
