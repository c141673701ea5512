#include "platform/backend.h"

#include <gtest/gtest.h>

namespace {

// The simulated Mac, linked into every test binary, registered first.
TEST(BackendDeathTest, ASecondLinkedBackendEndsTheProcess) {
    auto other = []() -> std::unique_ptr<platform::Backend> { return nullptr; };
    EXPECT_DEATH(platform::register_default_backend(other),
                 "Pavonix: two platform backends are linked into this program");
}

} // namespace
