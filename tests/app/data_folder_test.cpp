#include "app/data_folder.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TempHome;
using testing_support::write_file;

TEST(DataFolder, ConfigDirFromHome) {
    struct Case {
        const char* home; // nullptr: unset
        const char* dir;
    } cases[] = {
        {"/Users/ann", "/Users/ann/Library/Application Support/Pavonix"},
        {"/Users/ann/", "/Users/ann/Library/Application Support/Pavonix"},
        {nullptr, "Library/Application Support/Pavonix"},
        {"", "Library/Application Support/Pavonix"},
        {"/Users/\xff", "Library/Application Support/Pavonix"}, // not UTF-8
    };
    for (const auto& c : cases) {
        if (c.home)
            ::setenv("HOME", c.home, 1);
        else
            ::unsetenv("HOME");
        EXPECT_EQ(engine::config_dir().native(), c.dir) << (c.home ? c.home : "(unset)");
    }
}

TEST(DataFolder, RootTakesTheOverrideUnchanged) {
    ::setenv("HOME", "/Users/ann", 1);
    ::unsetenv("PAVONIX_ROOT");
    EXPECT_EQ(app::data_folder::root(), engine::config_dir());
    for (const char* value : {"/srv/pavonix", "relative/dir", "", "/bytes/\xff"}) {
        ::setenv("PAVONIX_ROOT", value, 1);
        EXPECT_EQ(app::data_folder::root().native(), value);
    }
    ::setenv("PAVONIX_ROOT", "", 1);
    EXPECT_EQ((app::data_folder::root() / "settings.json").native(), "settings.json");
}

TEST(DataFolder, PortFromTheEnvironment) {
    TempHome t;
    // A settings port that must not be consulted while PAVONIX_PORT decides.
    write_file(t.data() / "settings.json", R"({"port": 9000})");
    struct Case {
        const char* value;
        int port; // -1: error
        const char* error;
    } cases[] = {
        {"8080", 8080, ""},
        {"+8080", 8080, ""},
        {"08080", 8080, ""},
        {"0", 0, ""},
        {"65535", 65535, ""},
        {"65536", -1, "number too large to fit in target type"},
        {"99999999999999999999999", -1, "number too large to fit in target type"},
        {"70000x", -1, "number too large to fit in target type"},
        {" 8080", -1, "invalid digit found in string"},
        {"8080 ", -1, "invalid digit found in string"},
        {"-1", -1, "invalid digit found in string"},
        {"+", -1, "invalid digit found in string"},
        {"++1", -1, "invalid digit found in string"},
        {"80.0", -1, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        ::setenv("PAVONIX_PORT", c.value, 1);
        auto port = app::data_folder::port();
        if (c.port < 0) {
            ASSERT_FALSE(port) << c.value;
            EXPECT_EQ(port.error(), c.error) << c.value;
        } else {
            ASSERT_TRUE(port) << c.value << ": " << port.error();
            EXPECT_EQ(*port, c.port) << c.value;
        }
    }
}

TEST(DataFolder, PortFromTheSettings) {
    TempHome t;
    EXPECT_EQ(app::data_folder::port(), 8765); // no PAVONIX_PORT, no settings.json

    write_file(t.data() / "settings.json", R"({"port": 9000})");
    EXPECT_EQ(app::data_folder::port(), 9000);
    ::setenv("PAVONIX_PORT", "", 1);
    EXPECT_EQ(app::data_folder::port(), 9000);
    ::setenv("PAVONIX_PORT", "\xff", 1); // not UTF-8: as if absent
    EXPECT_EQ(app::data_folder::port(), 9000);
    ::unsetenv("PAVONIX_PORT");

    // Read anew each time.
    write_file(t.data() / "settings.json", R"({"port": 0})");
    EXPECT_EQ(app::data_folder::port(), 0);

    // The data-folder rule applies.
    ::setenv("PAVONIX_ROOT", (t.dir() / "root").c_str(), 1);
    write_file(t.dir() / "root" / "settings.json", R"({"port": 4242})");
    EXPECT_EQ(app::data_folder::port(), 4242);

    // A broken file is reported and gives the default.
    write_file(t.dir() / "root" / "settings.json", R"({"port": "4242"})");
    testing::internal::CaptureStderr();
    EXPECT_EQ(app::data_folder::port(), 8765);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST(DataFolder, ParseUnsignedUpToItsMaximum) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(app::data_folder::parse_unsigned("18446744073709551615", max), max);
    EXPECT_EQ(app::data_folder::parse_unsigned("18446744073709551616", max).error(),
              "number too large to fit in target type");
    EXPECT_EQ(app::data_folder::parse_unsigned("", max).error(),
              "cannot parse integer from empty string");
    EXPECT_EQ(app::data_folder::parse_unsigned("+5", max), 5u);
}

} // namespace
