/*
 * Checks how app::bundle_for finds the macOS bundle around an executable, judging by the path's
 * text: the table's paths are never created here.
 */
#include "app/bundle.h"

#include <gtest/gtest.h>

namespace {

TEST(Bundle, ForTheExecutable) {
    // Accepted rows show that the bundle and executable names may differ and the path may be
    // relative. Refused rows vary the suffix or its case, leave the name before .app empty, or
    // change a folder in between.
    struct Case {
        const char* exe;
        const char* bundle; // nullptr: none
    } cases[] = {
        {"/Applications/Pavonix.app/Contents/MacOS/pavonix", "/Applications/Pavonix.app"},
        {"/Applications/Other name.app/Contents/MacOS/anything", "/Applications/Other name.app"},
        {"x.app/Contents/MacOS/pavonix", "x.app"},
        {"/usr/local/bin/pavonix", nullptr},
        {"/Applications/Pavonix.APP/Contents/MacOS/pavonix", nullptr},
        {"/Applications/.app/Contents/MacOS/pavonix", nullptr},
        {"/Applications/Pavonix.app/Contents/Resources/pavonix", nullptr},
        {"/Applications/Pavonix.app/Other/MacOS/pavonix", nullptr},
        {"/Applications/Pavonix.apps/Contents/MacOS/pavonix", nullptr},
        {"Contents/MacOS/pavonix", nullptr},
    };
    for (const auto& c : cases) {
        auto bundle = app::bundle_for(c.exe);
        if (c.bundle)
            EXPECT_EQ(bundle, std::filesystem::path(c.bundle)) << c.exe;
        else
            EXPECT_FALSE(bundle) << c.exe;
    }
}

} // namespace
