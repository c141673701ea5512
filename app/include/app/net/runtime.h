// The server's async runtime: an I/O context driven by worker threads, and a pool of
// threads for blocking work (tool bodies), one task per call.
#pragma once

#include "base/result.h"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace app::net {

// Threads for blocking work. A task gets an idle thread or a new one (up to `max_threads`,
// then it waits in line); a thread that stays idle for `keep_alive` ends.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `task` on a pool thread. False when it cannot run (after shutdown, or no thread
    // could be started); the task is then dropped unrun.
    bool spawn(std::move_only_function<void()> task);
    // Stops taking tasks and waits for the running ones and those in line.
    void shutdown();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t max_threads_;
    std::chrono::milliseconds keep_alive_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

class Runtime {
  public:
    // `workers` 0: one per processor.
    static base::Result<std::unique_ptr<Runtime>> create(std::size_t workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    BlockingPool& blocking() { return blocking_; }

    // Stops the workers and waits for them and for the blocking tasks.
    void shutdown();

  private:
    explicit Runtime(std::size_t workers);

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> workers_;
    BlockingPool blocking_;
    bool down_ = false;
};

} // namespace app::net
