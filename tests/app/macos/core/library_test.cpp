#include "app/macos/core/library.h"
#include "sim/mac.h"

#include <gtest/gtest.h>
#include <string>

namespace {

namespace library = app::macos::library;
using app::macos::Json;

TEST(Library, SameAppByKey) {
    EXPECT_TRUE(library::same_app("Safari", "safari.exe"));
    EXPECT_TRUE(library::same_app("Google Chrome", "google_chrome"));
    EXPECT_TRUE(library::same_app(" Notes ", "NOTES"));
    EXPECT_FALSE(library::same_app("Notes", "Mail"));
}

TEST(Library, AppNameGivenOrFromTheFrontWindow) {
    EXPECT_EQ(*library::app_name("  Notes \t"), "Notes");
    EXPECT_EQ(*library::app_name(std::string(160, 'a')), std::string(160, 'a'));
    // Counted in characters, not bytes.
    std::string cyrillic;
    for (int i = 0; i < 160; ++i)
        cyrillic += "ж";
    EXPECT_TRUE(library::app_name(cyrillic));
    for (const std::string& bad : {std::string(161, 'a'), std::string("  \n "), std::string()})
        EXPECT_EQ(library::app_name(bad).error(), library::APP_NAME_TEXT);
    // IDs of things on one screen, numbers in range or not, never name an app.
    for (const char* id : {"w12", "e7", "12.5", "w12.v3", "w4294967296.1",
                           " 99999999999999999999.1 ", "v18446744073709551616"})
        EXPECT_EQ(library::app_name(id).error(), library::APP_NAME_TEXT) << id;
    for (const char* app : {"w", "Word 2.0", "1Password 7", "web2.app", "x12.5"})
        EXPECT_EQ(library::app_name(app).value_or(""), app) << app;

    sim::Scene scene;
    scene.app("Finder", "com.apple.finder").window("Documents", {0, 30, 600, 400});
    scene.frontmost = "Finder";
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> backend(mac);
    EXPECT_EQ(*library::app_name(std::nullopt), "Finder");
}

TEST(Library, AppNameWithoutAFrontWindow) {
    sim::Mac mac; // nothing but this program
    base::Scoped<platform::Backend> backend(mac);
    EXPECT_EQ(library::app_name(std::nullopt).error(),
              "No accessible foreground window. Pass window=w<number> from windows");
}

TEST(Library, JsonErrorsCarryTheirPosition) {
    EXPECT_EQ(library::json_error_text({"boom", 0, 0}), "boom");
    EXPECT_EQ(library::json_error_text({"boom", 3, 7}), "boom at line 3 column 7");
    EXPECT_EQ(library::json_error_at("boom", "{\n  \"a\": x}", 10).column, 8u);
}

TEST(Library, CollapsesWhiteSpaceRuns) {
    EXPECT_EQ(library::collapse_spaces("  Dark  \t Theme \n"), "Dark Theme");
    EXPECT_EQ(library::collapse_spaces("a\u00A0\u2003b"), "a b");
    EXPECT_EQ(library::collapse_spaces(" \t "), "");
}

} // namespace
