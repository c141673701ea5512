// A library opened while the program runs: whatever is missing, the library or one of its
// functions, is an error that names what was asked for, never a crash or a null function.
#include "base/library.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Library, FunctionsAreFoundAndCalled) {
    auto maths = base::Library::open("the maths library", "libm.so.6");
    ASSERT_TRUE(maths) << maths.error();
    auto cosine = maths->function<double(double)>("cos");
    ASSERT_TRUE(cosine) << cosine.error();
    EXPECT_EQ((*cosine)(0.0), 1.0);
}

TEST(Library, WhatIsMissingIsNamed) {
    auto absent = base::Library::open("the test library", "libpavonix-absent.so.1");
    ASSERT_FALSE(absent);
    EXPECT_NE(absent.error().find("the test library"), std::string::npos) << absent.error();
    EXPECT_NE(absent.error().find("libpavonix-absent.so.1"), std::string::npos) << absent.error();

    auto maths = base::Library::open("the maths library", "libm.so.6");
    ASSERT_TRUE(maths) << maths.error();
    auto missing = maths->function<void()>("pavonix_absent_function");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("the maths library"), std::string::npos) << missing.error();
    EXPECT_NE(missing.error().find("pavonix_absent_function"), std::string::npos)
        << missing.error();
}

TEST(LibraryDeathTest, ARequiredLibraryThatIsMissingEndsTheProcessWithItsName) {
    EXPECT_EXIT(
        base::Library::required(base::Library::open("the test library", "libpavonix-absent.so.1")),
        testing::ExitedWithCode(EXIT_FAILURE), "Pavonix: .*the test library");
}

} // namespace
