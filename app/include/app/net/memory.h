// Memory that a burst of requests freed goes back to the system. The allocator keeps freed
// blocks for reuse, per thread arena, so an idle server would otherwise stay at its peak.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>

namespace app::net {

// Few arenas, and large blocks (request bodies, answers) in mappings of their own that go
// back as soon as they are freed. Call before threads start allocating.
void tune_allocator();

// Once `activity` moved and then stood still for a quiet spell, freed memory is handed back;
// until `stopped`.
boost::asio::awaitable<void> trim_when_quiet(std::function<std::uint64_t()> activity,
                                             std::function<bool()> stopped);

} // namespace app::net
