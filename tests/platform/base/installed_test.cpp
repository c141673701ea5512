/*
 * Checks that a per-type slot answers with its fallback object until another is installed, and
 * that nested scopes restore what they displaced. Both tests share the slot, so each must leave it
 * empty for "hello" to be read again.
 */
#include "base/installed.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Greeter {
    std::string word;
};

Greeter standard{"hello"};

} // namespace

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// that encloses the template.
template <> Greeter& base::Installed<Greeter>::fallback() {
    return standard;
}

namespace {

std::string greeting() {
    return base::Installed<Greeter>::get().word;
}

TEST(Installed, InstallReplacesTheDefaultUntilNullptr) {
    Greeter fake{"fake"};
    EXPECT_EQ(greeting(), "hello");
    // Null, not &standard: the fallback never counts as installed.
    EXPECT_EQ(base::Installed<Greeter>::install(&fake), nullptr);
    EXPECT_EQ(greeting(), "fake");
    EXPECT_EQ(base::Installed<Greeter>::install(nullptr), &fake);
    EXPECT_EQ(greeting(), "hello");
}

TEST(Installed, ScopesNestAndPutBackWhatWasThere) {
    Greeter outer{"outer"}, inner{"inner"};
    {
        base::Scoped<Greeter> first(outer);
        {
            base::Scoped<Greeter> second(inner);
            EXPECT_EQ(greeting(), "inner");
        }
        EXPECT_EQ(greeting(), "outer");
    }
    EXPECT_EQ(greeting(), "hello");
}

} // namespace
