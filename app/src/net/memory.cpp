#include "app/net/memory.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <malloc.h>

namespace app::net {

namespace {

// More arenas only help many threads that allocate at once; tool tasks mostly wait.
constexpr int arenas = 4;
// Blocks from this size on are mapped on their own. The allocator would otherwise raise the
// bar to the largest block freed so far, and keep every 4 MiB body in an arena.
constexpr int own_mapping_from = 256 * 1024;
// No new exchange for this long after some: the burst is over.
constexpr auto quiet = std::chrono::seconds(1);

} // namespace

void tune_allocator() {
    mallopt(M_ARENA_MAX, arenas);
    mallopt(M_MMAP_THRESHOLD, own_mapping_from);
}

boost::asio::awaitable<void> trim_when_quiet(std::function<std::uint64_t()> activity,
                                             std::function<bool()> stopped) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto trimmed = activity();
    auto last = trimmed;
    while (!stopped()) {
        timer.expires_after(quiet);
        co_await timer.async_wait(boost::asio::use_awaitable);
        auto now = activity();
        if (now == last && now != trimmed) {
            malloc_trim(0);
            trimmed = now;
        }
        last = now;
    }
}

} // namespace app::net
