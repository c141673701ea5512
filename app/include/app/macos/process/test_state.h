// Tests only: the app's process-wide state back as a new process finds it, so that tests
// sharing one process see the switches at their defaults, call numbers from 1, no calls or
// notices, the agent not stopped and no agent known.
#pragma once

namespace app::macos {

void reset_for_tests();

} // namespace app::macos
