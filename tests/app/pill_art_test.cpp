/*
 * Draws the logo into in-memory pixmaps and samples single pixels, checks a rounded rectangle's
 * outline, then runs the icon command from its arguments to the file on disk. The pixel cases
 * compare exact colours through one helper. The command's PNG is checked twice: its header bytes
 * as written, then a decoded pixel that must show the same iris colour as the drawing case.
 */
#include "app/macos/process/commands.h"
#include "app/macos/process/run.h"
#include "app/pill_art.h"
#include "platform/appkit/image.h"
#include "temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

using app::pill_art::Pixmap;
using app::pill_art::Rgba;

// Comparing tuples puts all four channels into one failure message.
void expect_rgba(Rgba got, Rgba want, const char* where) {
    EXPECT_EQ(std::tuple(got.red, got.green, got.blue, got.alpha),
              std::tuple(want.red, want.green, want.blue, want.alpha))
        << where;
}

TEST(Icon, TheLogoAtTheNamedPoints) {
    Pixmap icon(1024, 1024);
    app::pill_art::draw_eye_with_iris(icon, app::pill_art::IRIS, 0, 0, 1024);
    struct Case {
        std::uint32_t x, y;
        Rgba want;
        const char* where;
    };
    // The match is exact, so each point must lie where a single colour covers the whole pixel,
    // away from blended edges.
    for (const Case& c : std::vector<Case>{
             {512, 512, {15, 27, 42, 255}, "pupil"},
             // Iris 0xAEB83F: its lowest byte is red.
             {392, 512, {63, 184, 174, 255}, "iris, left of the pupil"},
             {192, 512, {238, 242, 247, 255}, "eye white"},
             {20, 512, {15, 27, 42, 255}, "square"},
             {576, 720, {242, 173, 58, 255}, "arrow"},
             {0, 0, {0, 0, 0, 0}, "rounded corner"},
             {1023, 1023, {0, 0, 0, 0}, "rounded corner"},
         })
        expect_rgba(icon.pixel(c.x, c.y), c.want, c.where);
}

TEST(Icon, OnlyTheLogosSquareIsPainted) {
    Pixmap pixmap(100, 100);
    app::pill_art::draw_eye_with_iris(pixmap, 0x1EAAF0, 10, 10, 64);
    expect_rgba(pixmap.pixel(42, 42), {15, 27, 42, 255}, "pupil");
    // The centre is 10 + 64 / 2 = 42. At 1/16 of full size, 8 pixels left stand for 128, close to
    // the iris point of the large logo.
    expect_rgba(pixmap.pixel(42 - 8, 42), {240, 170, 30, 255}, "iris");
    // The square covers 10 to 74 on both axes; these points lie left of it, above it and beyond
    // its far corner.
    for (auto [x, y] : {std::pair{5, 50}, {50, 5}, {80, 90}, {99, 99}})
        EXPECT_EQ(pixmap.pixel(x, y).alpha, 0) << x << "," << y;

    // Tiny logos keep a visible iris and pupil.
    Pixmap tiny(2, 2);
    app::pill_art::draw_eye_with_iris(tiny, app::pill_art::IRIS, 0, 0, 0.5f);
    EXPECT_GT(tiny.pixel(0, 0).alpha, 0);
}

TEST(Icon, RoundedRectanglesAndRefusedPaths) {
    auto r = app::pill_art::rrect(1, 1, 339, 63, 14);
    ASSERT_TRUE(r);
    using V = app::pill_art::Path::Verb;
    EXPECT_EQ(r->verbs(), (std::vector<V>{V::move, V::line, V::cubic, V::line, V::cubic, V::line,
                                          V::cubic, V::line, V::cubic, V::close}));
    // Point 0 belongs to the move and 1 to the line, so 2 is the first cubic's first control
    // point. The third argument is the right edge, not a width.
    EXPECT_FLOAT_EQ(r->points()[2].x, 339 - 14 + 0.5523f * 14);
    // Equal left and right edges leave no width, so no path comes back.
    EXPECT_FALSE(app::pill_art::rrect(10, 10, 10, 40, 0));
    EXPECT_FALSE(app::pill_art::rrect(0, 0, std::nanf(""), 1, 0));
}

TEST(Icon, TheCommandWritesAPngAPersonCanOpen) {
    testing_support::TempHome home;
    ::setenv("PAVONIX_ROOT", (home.dir() / "data").c_str(), 1);
    ::setenv("PAVONIX_CLIENT_HOME", "relative/home", 1);
    auto out = home.dir() / "pavonix-icon.png";
    ASSERT_EQ(app::macos::run({"icon", out.string()}), 0);
    // Neither the data folder nor the client home is looked at.
    EXPECT_FALSE(std::filesystem::exists(home.dir() / "data"));

    std::ifstream in(out, std::ios::binary);
    std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    // The signature takes 8 bytes and the IHDR chunk 25, so the fixed offsets below are in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    auto image = platform::appkit::decode_image(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 1024u);
    // Blue, green, red, alpha in memory: the iris is (63, 184, 174).
    auto row = image->row(512);
    EXPECT_EQ(std::vector<int>(row.begin() + 392 * 4, row.begin() + 392 * 4 + 4),
              (std::vector<int>{174, 184, 63, 255}));
    // A copy beside the build for a person to look at.
    std::filesystem::copy_file(out, std::filesystem::temp_directory_path() / "pavonix-icon.png",
                               std::filesystem::copy_options::overwrite_existing);

    // The missing parent folder is not created; the system's message comes back as the error.
    EXPECT_EQ(app::macos::run({"icon", (home.dir() / "missing" / "x.png").string()}).error(),
              "No such file or directory (os error 2)");
}

} // namespace
