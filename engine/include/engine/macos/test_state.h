// Tests only: the desktop engine's process-wide state back as a new process finds it, so that
// tests sharing one process see element numbers and revisions from 1, no Chromium requests and
// no scans counted.
#pragma once

namespace engine::macos {

void reset_for_tests();

} // namespace engine::macos
