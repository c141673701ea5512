/*
 * Checks how icon candidates in a window capture become icons, and how those icons get names from
 * label files. The detection tests paint a textured canvas, hand it with a list of candidates to
 * icons::build and compare the rectangles, patches and surrounds that come out; verify then holds
 * an icon against a later capture. The label tests write JSON files of base64 PNG pictures into a
 * temporary folder, decode them into templates and match these against a built icon. The cache
 * test keeps one cache object through a series of loads, so its steps depend on their order.
 */
#include "../cv/canvas.h"
#include "engine/cv/png.h"
#include "engine/macos/desktop.h"
#include "engine/macos/icon_labels.h"
#include "engine/macos/icons.h"
#include "platform/image.h"
#include "temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
namespace icons = engine::macos::icons;
using engine::cv::Candidate;
using icons::Bitmap;
using icons::Icon;

const std::string CHANGED = "Pixel icon changed. Run screen again";
const std::string TOO_BIG = "Icon file exceeds the size limit";

// A capture whose every pixel differs from its neighbours, so that no sample is flat.
test::Canvas textured(std::uint64_t w, std::uint64_t h, int levels = 256) {
    // Every channel value stays below levels. The naming test passes 200, so its values end at 199
    // and can be raised by 20 without wrapping in a byte.
    test::Canvas c(w, h);
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(h); ++y)
        for (std::int64_t x = 0; x < static_cast<std::int64_t>(w); ++x)
            c.set(x, y,
                  {static_cast<std::uint8_t>((x * 7 + y * 3) % levels),
                   static_cast<std::uint8_t>((x * x + y * 5) % levels),
                   static_cast<std::uint8_t>((x * 11 + y * y) % levels)});
    return c;
}

platform::Image image_of(const test::Canvas& c) {
    return *platform::Image::from_bgra(static_cast<std::uint32_t>(c.width),
                                       static_cast<std::uint32_t>(c.height),
                                       static_cast<std::uint32_t>(c.width * 4), c.data);
}

Candidate icon(std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b,
               std::string_view kind = "icon") {
    return {{l, t, r, b}, kind};
}

TEST(IconDetection, ScaledSize) {
    struct Case {
        base::Rect rect;
        std::uint64_t w, h;
    };
    // The origin plays no part: the rectangle at 5,5 keeps its 800 × 600. The 2400 × 1600 one is
    // halved on both sides. Fractions go to whole pixels but not to zero: 0.4 becomes 1 and 2.5
    // becomes 3.
    for (const Case& c : {Case{{0, 0, 2400, 1600}, 1200, 800}, Case{{5, 5, 800, 600}, 800, 600},
                          Case{{0, 0, 7, 300}, 7, 300}, Case{{0, 0, 0.4, 2.5}, 1, 3}}) {
        auto s = icons::scaled_size(c.rect);
        EXPECT_EQ(s.width, c.w) << c.rect.width;
        EXPECT_EQ(s.height, c.h) << c.rect.width;
    }
}

TEST(IconDetection, CropClampsToTheBuffer) {
    const auto c = textured(10, 8);
    // The rectangle is left, top, right, bottom with the last two exclusive: 2 to 5 gives three
    // columns, 3 to 4 one row.
    auto inside = icons::crop(c.data, 10, 8, {2, 3, 5, 4});
    EXPECT_EQ(inside.width, 3u);
    EXPECT_EQ(inside.height, 1u);
    // The buffer has four bytes to a pixel and the bitmap three, so byte 3 of the bitmap starts
    // its second pixel, column 3 of the source.
    EXPECT_EQ(inside.data[0], c.data[(3 * 10 + 2) * 4]);
    EXPECT_EQ(inside.data[3], c.data[(3 * 10 + 3) * 4]);
    auto clipped = icons::crop(c.data, 10, 8, {-4, -4, 3, 2});
    EXPECT_EQ(clipped.width, 3u);
    EXPECT_EQ(clipped.height, 2u);
    EXPECT_EQ(clipped.data.size(), 18u);
    EXPECT_EQ(icons::crop(c.data, 10, 8, {20, 20, 30, 30}), Bitmap{});
}

TEST(IconDetection, CandidatesBecomeIconsInReadingOrder) {
    // A 2400 × 1600 window handled at 1200 × 800: two points per pixel.
    const auto c = textured(1200, 800);
    const base::Rect window{100, 50, 2400, 1600};
    auto built = icons::build(c.image(),
                              {
                                  icon(300, 60, 400, 100),         // 100 × 40
                                  icon(100, 50, 124, 74),          // 20 × 20, read first
                                  icon(500, 50, 520, 130, "box"),  // 20 × 80: too high
                                  icon(600, 50, 620, 62, "box"),   // 20 × 12: too wide
                                  icon(700, 50, 713, 70, "box"),   // 13 × 20: kept
                                  icon(800, 50, 820, 70, "check"), // never an icon
                              },
                              window);
    // The shape limits bear on boxes: the 100 × 40 candidate is wider in proportion than the
    // refused 20 × 12 box, yet it stays because its kind is icon.
    ASSERT_EQ(built.size(), 3u);
    // The window's origin and scale are applied: 100 + 100 × 2 = 300, 50 + 50 × 2 = 150, and the
    // side of 24 pixels becomes 48.
    EXPECT_EQ(built[0].rect, (base::Rect{300, 150, 48, 48}));
    // Patch rectangles stay in pixels of the scaled capture. The centre is 112,62 and the half
    // side 7, hence 105 to 119 and 55 to 69.
    EXPECT_EQ(built[0].patch_rect, (std::array<std::int64_t, 4>{105, 55, 119, 69}));
    EXPECT_EQ(built[0].patch.width, 14u);
    EXPECT_EQ(built[0].surround.width, 24u + 2 * 3);
    EXPECT_EQ(built[0].surround, icons::crop(c.data, 1200, 800, {97, 47, 127, 77}));
    // Bands of 8 pixel rows: the box at top 50 comes before the icon at top 60.
    EXPECT_EQ(built[1].rect.x, 100 + 700 * 2);
    EXPECT_EQ(built[1].patch, icons::crop(c.data, 1200, 800, built[1].patch_rect));
    // 100 × 40: half 12, margin 15.
    EXPECT_EQ(built[2].patch_rect, (std::array<std::int64_t, 4>{338, 68, 362, 92}));
    EXPECT_EQ(built[2].surround.width, 130u);
    EXPECT_EQ(built[2].surround.height, 70u);
}

TEST(IconDetection, ClippedFlatAndCoveredCandidatesAreDropped) {
    auto c = textured(300, 200);
    c.fill(200, 100, 40, 40, {9, 9, 9});
    const base::Rect window{0, 0, 300, 200};
    auto built = icons::build(c.image(),
                              {
                                  icon(0, 40, 7, 70),       // patch clipped to 9 pixels
                                  icon(0, 40, 8, 70),       // patch clipped to 10 pixels
                                  icon(205, 105, 235, 135), // single colour
                                  icon(40, 10, 60, 30),     // first
                                  icon(40, 16, 60, 36),     // 70 % inside the first
                                  icon(80, 2, 100, 22),     // small, first in its band
                                  icon(70, 10, 140, 70),    // large, merely contains it
                              },
                              window);
    std::vector<std::array<std::int64_t, 4>> kept;
    for (const Icon& i : built)
        kept.push_back({static_cast<std::int64_t>(i.rect.x), static_cast<std::int64_t>(i.rect.y),
                        static_cast<std::int64_t>(i.rect.right()),
                        static_cast<std::int64_t>(i.rect.bottom())});
    // Order goes by bands of 8 rows, then by left edge: top 2 is in band 0, the two tops of 10 are
    // in band 1 with 40 before 70, and top 40 is in band 5. The large box shares just 20 × 12 of
    // its 70 × 60 pixels with the small one, and both stay.
    EXPECT_EQ(kept, (std::vector<std::array<std::int64_t, 4>>{
                        {80, 2, 100, 22}, {40, 10, 60, 30}, {70, 10, 140, 70}, {0, 40, 8, 70}}));
}

TEST(IconDetection, AtMostSixtyFourIcons) {
    const auto c = textured(1000, 200);
    std::vector<Candidate> many;
    // Eighty candidates, pushed from the bottom row up. A limit applied in order of arrival would
    // lose the top row at 30, so sorting has to come first.
    for (std::int64_t row = 0; row < 4; ++row)
        for (std::int64_t col = 0; col < 20; ++col)
            many.push_back(icon(col * 40 + 10, 150 - row * 40, col * 40 + 30, 170 - row * 40));
    auto built = icons::build(c.image(), many, {0, 0, 1000, 200});
    ASSERT_EQ(built.size(), 64u);
    EXPECT_EQ(built.front().rect.y, 30);
    EXPECT_EQ(built.back().rect.y, 150);
    // Three full rows take 60 places and leave four in the row at 150, so the last icon is in
    // column 3, at x = 130.
    EXPECT_EQ(built.back().rect.x, 10 + 3 * 40);
}

TEST(IconDetection, VerifyNeedsTheSamePixelsAtTheSameScale) {
    auto c = textured(400, 300);
    const base::Rect area{10, 20, 400, 300};
    auto built = icons::build(c.image(), {icon(100, 100, 130, 130)}, area);
    ASSERT_EQ(built.size(), 1u);
    const Icon& i = built[0];
    EXPECT_TRUE(i.verify(image_of(c), area));

    // Any other size scales differently.
    EXPECT_EQ(i.verify(image_of(c), {10, 20, 401, 300}).error(), CHANGED);
    // One byte of the patch changed.
    c.data[(115 * 400 + 115) * 4 + 1] ^= 1;
    // Pixel 115,115 is the centre of the candidate and so inside its patch. Flipping the lowest
    // bit of one channel is enough, as the comparison has no tolerance.
    EXPECT_EQ(i.verify(image_of(c), area).error(), CHANGED);
}

// ---- label templates

std::string base64(const std::vector<std::uint8_t>& bytes) {
    // Every three bytes begun make four characters, so 4 bytes need 8. The encoder also writes a
    // closing NUL, which falls on the string's own terminator and is not in the returned count.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Bitmap bitmap_of(const test::Canvas& c, std::array<std::int64_t, 4> rect) {
    return icons::crop(c.data, c.width, c.height, rect);
}

std::string png_text(const Bitmap& b) {
    return base64(*engine::cv::png_encode(b.data, static_cast<std::uint32_t>(b.width),
                                          static_cast<std::uint32_t>(b.height)));
}

// Neither string is escaped, so a quote or backslash in a label would break the JSON.
std::string record(const std::string& label, const std::string& png) {
    return R"({"label":")" + label + R"(","png":")" + png + R"("})";
}

class LabelFiles : public ::testing::Test {
  protected:
    testing_support::TempHome home;
    fs::path file(const std::string& name, const std::string& text) {
        fs::path p = home.dir() / name;
        // The temporary stream is flushed and closed at the end of this statement, before a reader
        // gets the path. Binary mode keeps byte order marks and invalid bytes as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

TEST_F(LabelFiles, PathUsesTheAppKey) {
    EXPECT_EQ(icons::path("apps", "Safari"), fs::path("apps/safari.exe.icons.json"));
}

TEST_F(LabelFiles, RecordsAndTheirErrors) {
    EXPECT_EQ(icons::records(home.dir() / "none.json").value(), std::vector<icons::Record>{});
    // Repeated byte order marks before the list are skipped. A record may be an object with its
    // fields in any order and unknown ones ignored, or a two-element array read as label, then
    // png.
    EXPECT_EQ(
        icons::records(
            file("ok.json", "\xEF\xBB\xBF\xEF\xBB\xBF [" + record("a", "x") +
                                R"(, ["b", "y"], {"png":"z","extra":[1,{"q":2}],"label":"c"}])"))
            .value(),
        (std::vector<icons::Record>{{"a", "x"}, {"b", "y"}, {"c", "z"}}));

    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {
             Case{R"({"label":"a"})", "invalid type: map, expected a sequence"},
             Case{"[5]", "invalid type: integer `5`, expected struct Record"},
             Case{R"([{"label":"a"}])", "missing field `png`"},
             Case{R"([{"label":"a","label":"b","png":"x"}])", "duplicate field `label`"},
             Case{R"([{"label":1,"png":"x"}])", "invalid type: integer `1`, expected a string"},
             Case{R"([["a"]])", "invalid length 1, expected struct Record with 2 elements"},
             Case{"[] x", "syntax error"},
             Case{"", "syntax error"},
         }) {
        auto r = icons::records(file("bad.json", c.text));
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().starts_with("Cannot read the icon file: ")) << r.error();
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(" line 1"), std::string::npos) << r.error();
    }

    EXPECT_EQ(icons::records(file("latin1.json", "[\xE9]")).error(),
              "stream did not contain valid UTF-8");
    EXPECT_EQ(icons::records(home.dir()).error(), TOO_BIG);
    const fs::path huge = file("huge.json", "[]");
    fs::resize_file(huge, icons::MAX_FILE_BYTES + 1);
    EXPECT_EQ(icons::records(huge).error(), TOO_BIG);
    fs::resize_file(huge, icons::MAX_FILE_BYTES);
    // The limit itself is allowed: a file of exactly that length passes the size check, and its
    // padding of zero bytes can only fail for another reason.
    EXPECT_NE(icons::records(huge).error(), TOO_BIG);
}

TEST_F(LabelFiles, OnlyUsableRecordsDecode) {
    const auto c = textured(200, 200);
    const Bitmap good = bitmap_of(c, {0, 0, 12, 12});
    auto t = icons::decode({"ok", png_text(good)});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bitmap, good);
    EXPECT_EQ(t->png, png_text(good));
    EXPECT_EQ(t->mean, good.mean());

    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I',
                                            'F',  0,    1,    1,    0, 0,  1,   0,   1,
                                            0,    0,    0,    0,    0, 0,  0,   0};
    auto flat = good;
    std::fill(flat.data.begin(), flat.data.end(), 7);
    auto broken = png_text(good);
    broken.back() = '!';
    // In turn: a character outside the base64 alphabet, a trailing space, a picture that is not
    // PNG, a side of 129 pixels where 128 is accepted below, a single colour, and a text too long
    // although its length is a multiple of four.
    for (const std::string& png :
         {broken, png_text(good) + " ", base64(jpeg), png_text(bitmap_of(c, {0, 0, 129, 5})),
          png_text(flat), std::string(100'004, 'A')})
        EXPECT_FALSE(icons::decode({"bad", png})) << png.substr(0, 40);
    EXPECT_TRUE(icons::decode({"tall", png_text(bitmap_of(c, {0, 0, 3, 128}))}));
}

TEST_F(LabelFiles, NamingPrefersCloseColoursAndBreaksTiesByDistance) {
    const auto c = textured(200, 200, 200);
    auto built = icons::build(c.image(), {icon(50, 50, 80, 80)}, {0, 0, 200, 200});
    ASSERT_EQ(built.size(), 1u);
    const Icon& i = built[0];
    const Bitmap picture = i.patch;
    // The same picture brighter by 20 in every channel correlates just as well.
    Bitmap brighter = picture;
    // The highest channel value is 199, so the sum is at most 219. A byte that wrapped would spoil
    // the likeness.
    for (auto& b : brighter.data)
        b = static_cast<std::uint8_t>(b + 20);
    // Same mean colour as the icon, but no likeness.
    Bitmap unlike = picture;
    const std::size_t n = unlike.data.size() / 3;
    // Pixels are copied in reverse order as whole groups of three bytes, so the set of colours and
    // with it the mean stay the same while the picture is turned round.
    for (std::size_t k = 0; k < n; ++k)
        std::copy_n(picture.data.begin() + (n - 1 - k) * 3, 3, unlike.data.begin() + k * 3);
    Bitmap huge = bitmap_of(c, {0, 0, 100, 100});

    auto make = [](const std::string& label, const Bitmap& b) {
        return *icons::decode({label, png_text(b)});
    };
    std::vector<icons::Template> ts = {make("exact", picture), make("brighter", brighter)};
    EXPECT_EQ(icons::Labels{ts}.name(i), "brighter");
    EXPECT_EQ(icons::Labels{{}}.name(i), std::nullopt);
    EXPECT_EQ(icons::Labels{std::vector{make("huge", huge)}}.name(i), std::nullopt);

    // Six closer templates that do not match hide a seventh that would.
    std::vector<icons::Template> crowd(6, make("unlike", unlike));
    // Its mean lies 20 away in each channel while the six others lie at zero distance, so it ranks
    // seventh and is not compared.
    crowd.push_back(make("brighter", brighter));
    EXPECT_EQ(icons::Labels{crowd}.name(i), std::nullopt);
    // With five left in front it becomes the sixth and is compared again.
    crowd.erase(crowd.begin());
    EXPECT_EQ(icons::Labels{crowd}.name(i), "brighter");
}

TEST_F(LabelFiles, TheCacheFollowsPathTimeAndLength) {
    const auto c = textured(200, 200);
    const std::string a = png_text(bitmap_of(c, {0, 0, 12, 12}));
    const std::string b = png_text(bitmap_of(c, {20, 20, 32, 32}));
    const fs::path dir = home.dir();
    const fs::path f = icons::path(dir, "Notes");
    auto write = [&](const std::string& text) { std::ofstream(f, std::ios::binary) << text; };

    engine::macos::LabelTemplates cache;
    icons::load_templates(cache, dir, "Notes");
    EXPECT_TRUE(cache.templates.empty());
    EXPECT_EQ(cache.path, f);

    write("[" + record("one", a) + "]");
    icons::load_templates(cache, dir, "Notes");
    ASSERT_EQ(cache.templates.size(), 1u);
    EXPECT_EQ(cache.templates[0].label, "one");

    // Same length, same time: kept as read.
    const auto stamp = fs::last_write_time(f);
    // The labels one and two are equally long and the picture is the same, so only the time could
    // give the change away, and the next line sets it back.
    write("[" + record("two", a) + "]");
    fs::last_write_time(f, stamp);
    icons::load_templates(cache, dir, "Notes");
    EXPECT_EQ(cache.templates[0].label, "one");

    // Another length: read again, bad records skipped.
    write("[" + record("two", a) + "," + record("bad", "!!") + "," + record("three", b) + "]");
    icons::load_templates(cache, dir, "Notes");
    // The record holding !! fails to decode and is left out without failing the file, so three
    // moves up to index 1.
    ASSERT_EQ(cache.templates.size(), 2u);
    EXPECT_EQ(cache.templates[1].label, "three");

    // Another app, then an unreadable file, then none.
    icons::load_templates(cache, dir, "Mail");
    EXPECT_TRUE(cache.templates.empty());
    write("{}");
    icons::load_templates(cache, dir, "Notes");
    EXPECT_TRUE(cache.templates.empty());
    fs::remove(f);
    icons::load_templates(cache, dir, "Notes");
    EXPECT_TRUE(cache.templates.empty());

    // Of 2,500 records only the first 2,000 are decoded.
    std::string many = "[";
    // Each label is the record's index, so the last one kept tells which end of the list was cut.
    // The whole file must stay within MAX_FILE_BYTES, or none of it would load.
    for (int k = 0; k < 2500; ++k)
        many += (k ? "," : "") + record(std::to_string(k), a);
    write(many + "]");
    icons::load_templates(cache, dir, "Notes");
    ASSERT_EQ(cache.templates.size(), 2000u);
    EXPECT_EQ(cache.templates.back().label, "1999");
}

} // namespace
