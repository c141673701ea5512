/*
 * Keeps a process-wide list of callbacks and runs them in the order they were added, with the
 * mutex held, so a callback must not call keep or let_go.
 */
#include "base/spare_memory.h"

#include <mutex>
#include <vector>

namespace base::spare_memory {

namespace {

struct Keepers {
    std::mutex mutex;
    std::vector<std::function<void()>> let_go;
};

Keepers& keepers() {
    static Keepers k;
    return k;
}

} // namespace

void keep(std::function<void()> let_go) {
    std::lock_guard lock(keepers().mutex);
    keepers().let_go.push_back(std::move(let_go));
}

void let_go() {
    std::lock_guard lock(keepers().mutex);
    for (const auto& f : keepers().let_go)
        f();
}

} // namespace base::spare_memory
