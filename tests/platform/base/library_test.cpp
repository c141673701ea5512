// A library opened while the program runs: whatever is missing, the library or one of its
// functions, or a file cut short, is an error that names what was asked for, never a crash or a
// null function.
#include "base/library.h"
#include "temp_home.h"

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fmt/format.h>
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

TEST_F(LibraryCopies, AFileThatCannotBeLoadedIsRefusedWithItsNameBeforeItIsMapped) {
    ASSERT_GT(bytes_.size(), 4096u);
    const std::string whole = copy(std::string::npos);
    EXPECT_TRUE(base::Library::check("the test library", whole));
    auto opened = base::Library::open("the test library", whole);
    ASSERT_TRUE(opened) << opened.error();
    auto cosine = opened->function<double(double)>("cos");
    ASSERT_TRUE(cosine) << cosine.error();
    EXPECT_EQ((*cosine)(0.0), 1.0);

    // The check reads the file alone, and open refuses the same files for the same reasons
    // before the dynamic linker maps anything.
    const auto text = folder_.dir() / "notes.txt";
    testing_support::write_file(text, std::string(4096, 'x'));
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {copy(bytes_.size() / 2),
         fmt::format("the file is cut short ({} bytes of the ", bytes_.size() / 2)},
        {copy(16), "the file is cut short (16 bytes of the 64 its headers take)"},
        {text, "not a library this program can load"},
        {(folder_.dir() / "libabsent.so").string(), "No such file or directory"},
        {folder_.dir().string(), "not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string refusal = "Cannot load the test library (" + c.path + "): " + c.reason;
        auto checked = base::Library::check("the test library", c.path);
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().starts_with(refusal)) << checked.error();
        auto cut = base::Library::open("the test library", c.path);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error(), checked.error());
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
