// Memory kept only to spare work later, such as a compositor's last frames: whoever keeps some
// registers how to let it go, and the process lets all of it go once it has turned idle, so
// an idle process stays small while a busy one does not redo that work.
#pragma once

#include <functional>

namespace base::spare_memory {

// Registers `let_go`, which frees what its keeper holds; it may run on any thread.
void keep(std::function<void()> let_go);

// Calls every registered `let_go`, one at a time.
void let_go();

} // namespace base::spare_memory
