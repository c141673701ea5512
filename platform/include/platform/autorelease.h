// A scoped autorelease pool on the calling thread.
#pragma once

#include "platform/backend.h"
#include "platform/objc_runtime.h"

namespace platform {

class AutoreleasePool {
  public:
    AutoreleasePool()
        : runtime_(backend().objc_runtime()), token_(runtime_.autorelease_pool_push()) {}
    ~AutoreleasePool() { runtime_.autorelease_pool_pop(token_); }
    // A copy would pop the same token a second time.
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

  private:
    // Must stay declared before token_, whose initialiser pushes through it; the destructor pops
    // through this same reference.
    ObjcRuntime& runtime_;
    PoolToken token_;
};

} // namespace platform
