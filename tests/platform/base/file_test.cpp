/*
 * Runs base::read_file on real paths in a temporary home. One test feeds it paths that are not
 * readable files and checks that each gives its error text promptly; the other takes one file to
 * the size limit and then a byte past it.
 */
#include "base/file.h"
#include "temp_home.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::TempHome;

TEST(ReadFile, OnlyRegularFilesAreReadAndNothingWaits) {
    TempHome t;
    auto fifo = t.dir() / "settings.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto zero = t.dir() / "zero.json";
    // Reading /dev/zero never reaches an end, so a read that waited for end of file would not
    // finish here.
    fs::create_symlink("/dev/zero", zero);
    auto folder = t.dir() / "folder.json";
    fs::create_directory(folder);
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {fifo, "not a regular file"},
        {zero, "not a regular file"},
        {folder, "Is a directory (os error 21)"},
        {t.dir() / "missing.json", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The read runs on its own thread so that a blocked one shows up as a timeout instead of
        // hanging the test here.
        auto reading = std::async(std::launch::async, [&] { return base::read_file(c.path); });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            // A writer that comes and goes lets a blocked open return.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK, opening a fifo for writing fails when no reader has it open, so
            // there may be no descriptor to close.
            if (writer >= 0) ::close(writer);
        }
        auto read = reading.get();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), c.error);
    }
}

TEST(ReadFile, SizeLimit) {
    TempHome t;
    auto file = t.dir() / "settings.json";
    { std::ofstream out(file); }
    fs::resize_file(file, base::MAX_FILE_BYTES);
    auto whole = base::read_file(file);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->size(), base::MAX_FILE_BYTES);

    // The limit is inclusive: 16777216 bytes were read whole, and 16777217 must fail.
    fs::resize_file(file, base::MAX_FILE_BYTES + 1);
    auto over = base::read_file(file);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, std::errc::file_too_large);
    EXPECT_EQ(over.error().text(), "the file is larger than 16777216 bytes");
}

} // namespace
