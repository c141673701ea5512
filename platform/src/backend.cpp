/*
 * Holds the factory of the default backend and builds that backend on first use. Registration has
 * to come first, or the program aborts.
 */
#include "platform/backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Set during static initialisation, before anything asks for the backend.
constinit std::atomic<BackendFactory> default_factory{nullptr};

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "Pavonix: %s\n", why);
    std::abort();
}

Backend& default_backend() {
    // Built once, even when several threads ask together.
    static std::unique_ptr<Backend> backend = [] {
        BackendFactory make = default_factory.load(std::memory_order_acquire);
        if (!make) fail("no platform backend is linked into this program");
        return make();
    }();
    return *backend;
}

} // namespace

bool register_default_backend(BackendFactory factory) {
    BackendFactory none = nullptr;
    // The exchange succeeds only while the slot is null, so a second registration aborts rather
    // than replacing the first.
    if (!default_factory.compare_exchange_strong(none, factory, std::memory_order_acq_rel))
        fail("two platform backends are linked into this program");
    return true;
}

} // namespace platform

template <> platform::Backend& base::Installed<platform::Backend>::fallback() {
    return platform::default_backend();
}
