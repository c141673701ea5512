// A library opened while the program runs: whatever is missing, the library or one of its
// functions, or a file cut short, is an error that names what was asked for, never a crash or a
// null function.
#include "base/library.h"
#include "temp_home.h"

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

// Copies of the maths library in a temporary folder, whole or cut short as a copy that was
// interrupted leaves them.
class LibraryCopies : public testing::Test {
  protected:
    LibraryCopies() {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info))
            ADD_FAILURE() << "the maths library has no file";
        bytes_ = testing_support::read_file(fs::canonical(info.dli_fname)).value_or("");
    }

    // A copy of the first `size` bytes (all when npos).
    std::string copy(std::size_t size) {
        auto path = folder_.dir() / ("libm-" + std::to_string(size) + ".so");
        testing_support::write_file(path, std::string_view(bytes_).substr(0, size));
        return path;
    }

    std::string bytes_;
    testing_support::TempHome folder_;
};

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

TEST_F(LibraryCopies, ACopyCutShortIsRefusedWithItsName) {
    ASSERT_GT(bytes_.size(), 4096u);
    auto whole = base::Library::open("the test library", copy(std::string::npos));
    ASSERT_TRUE(whole) << whole.error();
    auto cosine = whole->function<double(double)>("cos");
    ASSERT_TRUE(cosine) << cosine.error();
    EXPECT_EQ((*cosine)(0.0), 1.0);

    // Cut inside its code and data, the file is refused before it is mapped; cut inside its
    // header, the dynamic linker refuses it.
    struct Case {
        std::size_t size;
        const char* reason;
    };
    for (const Case& c :
         {Case{bytes_.size() / 2, "the file is cut short"}, Case{16, "file too short"}}) {
        auto path = copy(c.size);
        auto cut = base::Library::open("the test library", path);
        ASSERT_FALSE(cut) << c.size;
        EXPECT_TRUE(cut.error().starts_with("Cannot load the test library (" + path + "): "))
            << cut.error();
        EXPECT_NE(cut.error().find(c.reason), std::string::npos) << cut.error();
    }
}

using LibraryCopiesDeathTest = LibraryCopies;

TEST_F(LibraryCopiesDeathTest, ARequiredLibraryCutShortEndsTheProcessWithASentence) {
    // Not by a fault at the first touch of a page past the end.
    auto path = copy(bytes_.size() / 2);
    EXPECT_EXIT(base::Library::required(base::Library::open("the test library", path)),
                testing::ExitedWithCode(EXIT_FAILURE),
                "Pavonix: Cannot load the test library .*: the file is cut short");
}

} // namespace
