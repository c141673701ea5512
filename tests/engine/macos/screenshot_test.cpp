#include "desktop_fixture.h"
#include "engine/macos/refusals.h"
#include "engine/macos/screenshot.h"
#include "pixels.h"

#include <array>
#include <gtest/gtest.h>

namespace {

namespace capture = engine::macos::capture;
using capture::Annotation;
using capture::Rgb;
using engine::macos::ShotTarget;

const std::string RANGE = "Use max_side=1..2560 and quality=1..100";
const std::string EXPIRED = "Pixel icon ID expired. Run screen again";

capture::Screenshot encode(const platform::Image& image, base::Rect rect, std::uint32_t max_side,
                           std::uint8_t quality, const std::vector<Annotation>& items = {}) {
    auto shot = capture::encode_annotated(image, rect, max_side, quality, items);
    EXPECT_TRUE(shot) << shot.error();
    return shot.value_or(capture::Screenshot{});
}

// Within what a JPEG at quality 100 keeps of a colour.
void expect_colour(const test::Decoded& d, int x, int y, Rgb want, const std::string& what) {
    const std::uint8_t* p = d.at(x, y);
    EXPECT_NEAR(p[0], want.red, 12) << what << " at " << x << "," << y;
    EXPECT_NEAR(p[1], want.green, 12) << what << " at " << x << "," << y;
    EXPECT_NEAR(p[2], want.blue, 12) << what << " at " << x << "," << y;
}

constexpr Rgb WHITE{255, 255, 255};

TEST(EncodeAnnotated, ScalesDownToTheLongestSideAndNeverUp) {
    struct Case {
        std::uint32_t w, h, max_side, want_w, want_h;
    };
    for (Case c : {Case{2880, 1800, 1280, 1280, 800}, Case{800, 600, 1280, 800, 600},
                   Case{1000, 3, 100, 100, 1}, Case{3, 3, 1, 1, 1}}) {
        auto shot =
            encode(test::plain_image(c.w, c.h, 10, 20, 30), {0, 0, 1440, 900}, c.max_side, 70);
        EXPECT_EQ(shot.width, c.want_w);
        EXPECT_EQ(shot.height, c.want_h);
        EXPECT_EQ((base::Rect{0, 0, 1440, 900}), shot.bounds);
        auto decoded = test::decode_jpeg(shot.jpeg);
        EXPECT_EQ(decoded.width, int(c.want_w));
        EXPECT_EQ(decoded.height, int(c.want_h));
    }
}

// The glyphs as the labels must show them, row by row.
const std::map<char, std::array<const char*, 5>> GLYPHS = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", "###", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
    {'.', {"...", "...", "...", "...", ".#."}}, {'v', {"...", "#.#", "#.#", "#.#", ".#."}},
};

TEST(EncodeAnnotated, DecodedImageShowsFramesLabelBoxesAndGlyphs) {
    // 2 pixels per point: the frame of (20,30)-(70,60) lies at pixels (40,60)-(139,119).
    const std::string label = "0123456789.v";
    auto shot = encode(test::plain_image(400, 200, 255, 255, 255), {0, 0, 200, 100}, 2560, 100,
                       {{{20, 30, 50, 30}, label}});
    auto d = test::decode_jpeg(shot.jpeg);
    ASSERT_EQ(d.width, 400);

    // Frame: right and bottom edges, one pixel wide; inside and outside stay white.
    expect_colour(d, 139, 100, capture::FRAME_COLOUR, "right edge");
    expect_colour(d, 120, 119, capture::FRAME_COLOUR, "bottom edge");
    expect_colour(d, 40, 100, capture::FRAME_COLOUR, "left edge below the label");
    expect_colour(d, 100, 100, WHITE, "inside");
    expect_colour(d, 141, 100, WHITE, "outside");
    // Label box: 8 × 12 + 4 = 100 pixels wide and 14 high from the frame's corner.
    expect_colour(d, 41, 61, capture::LABEL_BOX_COLOUR, "box margin");
    expect_colour(d, 139, 73, capture::LABEL_BOX_COLOUR, "box corner");
    expect_colour(d, 142, 70, WHITE, "right of the box");
    expect_colour(d, 60, 76, WHITE, "below the box");

    for (std::size_t k = 0; k < label.size(); ++k) {
        const auto& rows = GLYPHS.at(label[k]);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c) {
                const int x = 40 + 2 + 8 * int(k) + 2 * c, y = 60 + 2 + 2 * r;
                const bool set = rows[r][c] == '#';
                for (auto [dx, dy] : {std::pair{0, 0}, {1, 1}})
                    expect_colour(d, x + dx, y + dy,
                                  set ? capture::GLYPH_COLOUR : capture::LABEL_BOX_COLOUR,
                                  std::string("glyph ") + label[k]);
            }
    }
}

TEST(EncodeAnnotated, LabelsStayInsideTheImageAndItemsAreClippedToTheCapture) {
    // A 100 × 50 capture of (1000,500)-(1100,550) at 1×.
    const base::Rect shown{1000, 500, 100, 50};
    auto shot = encode(test::plain_image(100, 50, 255, 255, 255), shown, 2560, 100,
                       {
                           {{1080, 540, 40, 40}, "12.5"}, // runs off the right and bottom
                           {{900, 400, 20, 20}, "12.6"},  // outside: not drawn
                           {{1010, 500, 0, 10}, "12.7"},  // no width: not drawn
                       });
    auto d = test::decode_jpeg(shot.jpeg);
    // The label box is 36 × 14: pushed left to end at the last column, up to the last row.
    expect_colour(d, 64, 37, capture::LABEL_BOX_COLOUR, "pushed box, left");
    expect_colour(d, 99, 49, capture::LABEL_BOX_COLOUR, "pushed box, corner");
    expect_colour(d, 62, 40, WHITE, "left of the pushed box");
    // The frame is clipped to the capture: its left edge at column 80 from row 40 down.
    expect_colour(d, 80, 30, WHITE, "above the frame");
    expect_colour(d, 10, 5, WHITE, "where the outside item would be");
}

// The first quantisation entries of luminance and chrominance, and the frame's layout.
struct JpegLayout {
    std::vector<int> dc_quant;
    bool baseline = false;
    bool jfif = false;
    std::vector<int> sampling; // per component: horizontal × 16 + vertical
};

JpegLayout layout(const std::vector<std::uint8_t>& j) {
    JpegLayout out;
    std::size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        const int marker = j[i + 1];
        const std::size_t length = std::size_t(j[i + 2]) << 8 | j[i + 3];
        const std::uint8_t* body = j.data() + i + 4;
        if (marker == 0xE0) out.jfif = std::string(body, body + 4) == "JFIF";
        if (marker == 0xDB)
            for (std::size_t at = 0; at + 65 <= length - 2; at += 65)
                out.dc_quant.push_back(body[at + 1]);
        if (marker == 0xC0) {
            out.baseline = true;
            for (int c = 0; c < body[5]; ++c)
                out.sampling.push_back(body[6 + 3 * c + 1]);
        }
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return out;
}

TEST(EncodeAnnotated, BaselineJpegWithoutSubsamplingAndTheStandardTablesScaledForQuality) {
    struct Case {
        std::uint8_t quality;
        std::vector<int> dc_quant; // luminance 16 and chrominance 17, scaled
    };
    for (Case c : {Case{50, {16, 17}}, Case{10, {80, 85}}, Case{75, {8, 9}}, Case{100, {1, 1}},
                   Case{1, {255, 255}}, Case{0, {255, 255}}, Case{200, {1, 1}}}) {
        auto shot =
            encode(test::plain_image(16, 16, 90, 120, 200), {0, 0, 16, 16}, 2560, c.quality);
        JpegLayout l = layout(shot.jpeg);
        EXPECT_EQ(l.dc_quant, c.dc_quant) << int(c.quality);
        EXPECT_TRUE(l.baseline);
        EXPECT_TRUE(l.jfif);
        EXPECT_EQ(l.sampling, (std::vector<int>{0x11, 0x11, 0x11}));
    }
}

// Notes with 170 buttons in one window, and Mail beside it.
sim::Scene crowded() {
    sim::Scene s = test::map_desktop();
    auto& notes = s.apps[0];
    for (int i = 0; i < 170; ++i)
        notes.windows[0].add(sim::button("B" + std::to_string(i),
                                         {300 + (i % 10) * 20.0, 100 + (i / 10) * 16.0, 18, 14}));
    return s;
}

class ScreenshotTest : public test::DesktopTest {
  protected:
    ScreenshotTest() : DesktopTest(test::map_desktop()) {}

    std::vector<std::string> labels(std::optional<std::string_view> window) {
        auto items = desk.annotations(window);
        EXPECT_TRUE(items) << items.error();
        std::vector<std::string> out;
        for (const auto& i : items.value_or(std::vector<Annotation>{}))
            out.push_back(i.label);
        return out;
    }
};

TEST_F(ScreenshotTest, OutOfRangeSizesAreRefusedBeforeAnythingIsCaptured) {
    mac.permission_state().screen_capture = false;
    struct Case {
        std::uint32_t max_side;
        std::uint8_t quality;
    };
    for (Case c : {Case{0, 70}, Case{2561, 70}, Case{1280, 0}, Case{1280, 101}}) {
        auto shot = desk.screenshot_with_annotations({}, c.max_side, c.quality, false);
        EXPECT_EQ(refusal(shot), RANGE) << c.max_side << " " << int(c.quality);
    }
}

TEST_F(ScreenshotTest, AnnotationsAreTheIssuedInteractiveElementsAndIconsByLabel) {
    EXPECT_TRUE(labels(std::nullopt).empty()); // nothing read yet in this session

    pixels.icons = {test::icon({150, 300, 20, 20}, 1), test::icon({650, 480, 100, 100}, 2)};
    scan("w10", true);
    scan(desk, "w11");
    const std::string save = id(10, "Save"), item = id(10, "Item"), done = id(10, "Done"),
                      ok = id(10, "OK"), share = id(10, "Share"), reply = id(11, "Reply");
    std::vector<std::string> want = {save, item, done, ok, share, "10.v1", "10.v2", reply};
    // The unnamed button has a number of its own.
    for (const auto& [n, locator] : desk.locators().at(10))
        if (locator.identity.role == "AXButton" && locator.identity.title.empty() &&
            locator.identity.description.empty())
            want.push_back(fmt::format("10.{}", n));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(labels(std::nullopt), want);

    // A selector keeps one window; the password field, the texts and the groups never show.
    std::vector<std::string> mail = labels("Inbox");
    EXPECT_EQ(mail, std::vector<std::string>{reply});

    // Element frames are cut to their window; icon frames stay as they were found.
    auto items = desk.annotations("w10").value();
    for (const auto& i : items)
        if (i.label == "10.v2") {
            EXPECT_EQ(i.rect, (base::Rect{650, 480, 100, 100}));
        }
}

TEST_F(ScreenshotTest, PixelIconTargetsMustBeInTheCurrentMap) {
    pixels.icons = {test::icon({150, 300, 20, 20}, 1)};
    scan("w10", true);
    for (std::string_view target : {"10.v9", "11.v1", "w11.v1"}) {
        auto shot =
            desk.screenshot_with_annotations(ShotTarget::of(target, {}, {}), 1280, 70, false);
        EXPECT_EQ(refusal(shot), EXPIRED) << target;
    }
}

TEST_F(ScreenshotTest, ElementTargetsNeedAccessibility) {
    scan("w10");
    mac.permission_state().accessibility = false;
    auto shot =
        desk.screenshot_with_annotations(ShotTarget::of(id(10, "Save"), {}, {}), 1280, 70, false);
    EXPECT_EQ(refusal(shot), engine::macos::NOT_TRUSTED_TEXT);
}

class CrowdedScreenshotTest : public test::DesktopTest {
  protected:
    CrowdedScreenshotTest() : DesktopTest(crowded()) {}
};

TEST_F(CrowdedScreenshotTest, AtMost160LabelsAreKeptTheFirstByByteOrder) {
    engine::macos::ScanOptions o;
    o.limit = 500;
    o.window = "w10";
    o.ocr = false;
    o.icons = false;
    ASSERT_TRUE(desk.scan(o));
    std::vector<std::string> all;
    for (const auto& [n, locator] : desk.locators().at(10))
        if (engine::macos::Identity::interactive(locator.identity.role) &&
            !locator.identity.secure && locator.bounds)
            all.push_back(fmt::format("10.{}", n));
    ASSERT_GT(all.size(), 160u);
    std::sort(all.begin(), all.end());
    all.resize(160);
    auto items = desk.annotations(std::nullopt).value();
    std::vector<std::string> got;
    for (const auto& i : items)
        got.push_back(i.label);
    EXPECT_EQ(got, all);
}

} // namespace
