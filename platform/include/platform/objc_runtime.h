// The Objective-C runtime as far as the program needs it on its own threads: autorelease
// pools, so that objects a tool body autoreleases are released when its call ends rather than
// when the pool thread next drains.
#pragma once

#include <cstdint>

namespace platform {

// What a push gives back, handed to the matching pop.
struct PoolToken {
    std::uintptr_t value = 0;
};

class ObjcRuntime {
  public:
    virtual ~ObjcRuntime() = default;
    // Opens a pool on the calling thread.
    virtual PoolToken autorelease_pool_push() = 0;
    // Releases what was autoreleased since `token`'s push and closes that pool (and any opened
    // after it) on the calling thread.
    virtual void autorelease_pool_pop(PoolToken token) = 0;
};

} // namespace platform
