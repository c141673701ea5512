// Wakes one coroutine that waits on a strand; raised from any thread.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself, so it comes first.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>

namespace app::net {

class Signal {
  public:
    using Clock = std::chrono::steady_clock;

    // Waits on the strand `ex` until the signal is raised or `deadline` passes. True when
    // raised, also when it was raised before the wait began; the raise is consumed.
    boost::asio::awaitable<bool> wait_until(boost::asio::any_io_executor ex,
                                            Clock::time_point deadline);
    // Any thread.
    void raise();

  private:
    std::mutex mutex_;
    bool raised_ = false;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    boost::asio::any_io_executor ex_;
};

} // namespace app::net
