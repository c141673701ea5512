// A lock held the way another call holds it, for tests that stand in for that call.
#pragma once

#include "app/macos/core/pipeline.h"

#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace testing_support {

// Takes the lock through its own `lock` and keeps it until `release` or the end of the scope.
class HeldLock {
  public:
    explicit HeldLock(app::macos::PoisonableMutex& mutex) {
        auto guard = mutex.lock("the lock is poisoned");
        EXPECT_TRUE(guard.has_value());
        if (guard) guard_.emplace(std::move(*guard));
    }
    void release() { guard_.reset(); }

  private:
    std::optional<app::macos::PoisonableMutex::Guard> guard_;
};

} // namespace testing_support
