#include "objc_runtime.h"

namespace sim::detail {

namespace {

// Tokens are the depth before the push, so a pop closes every pool opened after its own.
thread_local std::size_t DEPTH = 0;

} // namespace

platform::PoolToken SimObjcRuntime::autorelease_pool_push() {
    return platform::PoolToken{DEPTH++};
}

void SimObjcRuntime::autorelease_pool_pop(platform::PoolToken token) {
    if (token.value < DEPTH) DEPTH = token.value;
}

std::size_t SimObjcRuntime::depth() {
    return DEPTH;
}

} // namespace sim::detail
