#include "app/net/signal.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app::net {

namespace asio = boost::asio;

asio::awaitable<bool> Signal::wait_until(asio::any_io_executor ex, Clock::time_point deadline) {
    for (;;) {
        std::shared_ptr<asio::steady_timer> timer;
        {
            std::lock_guard lock(mutex_);
            if (raised_) {
                raised_ = false;
                co_return true;
            }
            if (Clock::now() >= deadline) co_return false;
            if (!timer_ || ex_ != ex) {
                timer_ = std::make_shared<asio::steady_timer>(ex);
                ex_ = ex;
            }
            timer = timer_;
            timer->expires_at(deadline);
        }
        // A raise from here on posts a cancel to this strand, which runs once we wait. A
        // cancel left over from an earlier raise only makes us look again. The cancel comes
        // back as an error code, not as an exception: a raise is the common case.
        boost::system::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
}

void Signal::raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    if (timer_) asio::post(ex_, [timer = timer_] { timer->cancel(); });
}

} // namespace app::net
