// Identifiers the facilities share.
#pragma once

#include <cstdint>

namespace platform {

// A process id.
using Pid = std::int32_t;
// A window server window number.
using WindowNumber = std::uint32_t;
// A display id.
using DisplayId = std::uint32_t;

} // namespace platform
