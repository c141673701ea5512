// The simulated Objective-C runtime: autorelease pools are counted per thread, so tests can
// see that a body ran inside a pool and that every pool was closed.
#pragma once

#include "platform/objc_runtime.h"

#include <cstddef>

namespace sim::detail {

class SimObjcRuntime final : public platform::ObjcRuntime {
  public:
    platform::PoolToken autorelease_pool_push() override;
    void autorelease_pool_pop(platform::PoolToken token) override;
    // Pools open on the calling thread.
    static std::size_t depth();
};

} // namespace sim::detail
