#include "platform/backend.h"

#include <atomic>

#include "sim/mac.h"

namespace platform {

namespace {

std::atomic<Backend*> installed{nullptr};

Backend& default_backend() {
    static sim::Mac mac;
    return mac;
}

} // namespace

Backend& backend() {
    if (Backend* b = installed.load(std::memory_order_acquire)) return *b;
    return default_backend();
}

void set_backend(Backend* b) { installed.store(b, std::memory_order_release); }

} // namespace platform
