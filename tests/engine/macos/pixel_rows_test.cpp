#include "engine/macos/desktop.h"
#include "engine/macos/timing.h"
#include "map_fixture.h"
#include "platform/backend.h"
#include "platform/window_server.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using engine::macos::ScanOptions;
using engine::macos::snapshot::Row;

std::vector<std::string> texts(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows)
        out.push_back(r.text);
    return out;
}

struct PixelRows : ::testing::Test {
    PixelRows() {
        auto list = engine::macos::windows::windows();
        notes = list->at(0);
        inbox = list->at(1);
        pixels.icons = {test::icon({110, 110, 16, 16}, 1), test::icon({130, 110, 16, 16}, 2),
                        test::icon({150, 110, 16, 16}, 3)};
    }

    // The session's current pixel map.
    const engine::macos::PixelMap& kept() const { return desk.current_pixel_map().value().get(); }
    // The icon rows of the window's last icon scan.
    std::vector<std::string> icon_rows(const engine::macos::windows::Window& w,
                                       ScanOptions o = {}) {
        auto rows = desk.visual_rows(w, o, true, false, 100);
        EXPECT_TRUE(rows) << rows.error();
        return texts(rows.value_or(std::vector<Row>{}));
    }

    sim::Mac mac{test::map_desktop()};
    base::Scoped<platform::Backend> installed{mac};
    test::FakePerception pixels;
    base::Scoped<engine::macos::Perception> perceiving{pixels};
    engine::macos::Desktop desk;
    engine::macos::windows::Window notes, inbox;
};

TEST_F(PixelRows, IconsKeepTheirNumbersWhileUnchanged) {
    pixels.labels[2] = "Trash";
    EXPECT_EQ(icon_rows(notes), (std::vector<std::string>{
                                    "  10.v1 icon \"\" [110,110,126,126]",
                                    "  10.v2 icon \"Trash\" [130,110,146,126]",
                                    "  10.v3 icon \"\" [150,110,166,126]",
                                }));
    ASSERT_EQ(kept().icons.size(), 3u);
    EXPECT_EQ(kept().icons[2].first, 3u); // the last number issued
    EXPECT_EQ(icon_rows(notes)[1], "  10.v2 icon \"Trash\" [130,110,146,126]");

    // Moved by 2 points: still the same. By 3, or one byte of its patch changed: a new icon,
    // and the old number goes to nobody else.
    pixels.icons[0].rect.x += 2;
    pixels.icons[1].rect.y += 3;
    pixels.icons[2].patch.data[5] ^= 1;
    EXPECT_EQ(icon_rows(notes), (std::vector<std::string>{
                                    "  10.v1 icon \"\" [112,110,128,126]",
                                    "  10.v4 icon \"Trash\" [130,113,146,129]",
                                    "  10.v5 icon \"\" [150,110,166,126]",
                                }));
    EXPECT_EQ(kept().window.number, 10u);
    EXPECT_EQ(kept().area, notes.bounds);
    ASSERT_EQ(kept().icons.size(), 3u);
    EXPECT_EQ(kept().icons[1].first, 4u);

    // Two identical icons at one place take the old number once.
    pixels.icons = {pixels.icons[0], pixels.icons[0]};
    EXPECT_EQ(icon_rows(notes), (std::vector<std::string>{
                                    "  10.v1 icon \"\" [112,110,128,126]",
                                    "  10.v6 icon \"\" [112,110,128,126]",
                                }));
}

TEST_F(PixelRows, NumbersCarryOverOnlyWithinOneWindowOfOneProcess) {
    icon_rows(notes);
    EXPECT_EQ(icon_rows(inbox)[0], "  11.v4 icon \"\" [110,110,126,126]");
    engine::macos::windows::Window impostor = inbox;
    impostor.pid = 999;
    EXPECT_EQ(icon_rows(impostor)[0], "  11.v7 icon \"\" [110,110,126,126]");
    EXPECT_EQ(icon_rows(impostor)[0], "  11.v7 icon \"\" [110,110,126,126]");
}

TEST_F(PixelRows, TheLimitAndTheQuery) {
    for (int i = 3; i < 8; ++i)
        pixels.icons.push_back(test::icon({110.0 + 20 * i, 110, 16, 16}, 9));
    for (int i = 0; i < 10; ++i)
        pixels.lines.push_back(
            test::line(i % 2 ? "Icon view" : "List", {110, 200.0 + 20 * i, 80, 16}));
    pixels.labels[2] = "Trash";

    auto rows = desk.visual_rows(notes, {}, true, true, 5);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 5u);
    EXPECT_TRUE(std::all_of(rows->begin(), rows->end(),
                            [](const Row& r) { return r.kind == Row::Kind::icon; }));

    // "icon" lists every icon, and the lines that mention icons.
    ScanOptions o;
    o.query = "ICON";
    rows = desk.visual_rows(notes, o, true, true, 100);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 8u + 5u);
    EXPECT_EQ(rows->back().text, "  OCR \"Icon view\" [110,380,190,396]");

    // A label query lists only named icons; the others get no number and are not kept.
    o.query = "tras";
    EXPECT_EQ(icon_rows(notes, o),
              (std::vector<std::string>{"  10.v2 icon \"Trash\" [130,110,146,126]"}));
    EXPECT_EQ(kept().icons.size(), 1u);
    o.query = "nothing";
    EXPECT_TRUE(icon_rows(notes, o).empty());
    ASSERT_TRUE(desk.current_pixel_map());
    EXPECT_TRUE(kept().icons.empty());
}

TEST_F(PixelRows, WhatIsReadAndWhatFailureLeavesBehind) {
    ScanOptions o;
    o.region = base::Rect{120, 120, 50, 50};
    ASSERT_TRUE(desk.visual_rows(notes, o, true, false, 10));
    EXPECT_EQ(kept().area, *o.region);
    ASSERT_TRUE(desk.visual_rows(notes, {}, false, true, 10));
    ASSERT_TRUE(desk.visual_rows(notes, {}, false, false, 10));
    EXPECT_EQ(pixels.reads, (std::vector<std::string>{"icons w10 [120,120,170,170]",
                                                      "text w10 [100,100,700,500]"}));
    EXPECT_EQ(pixels.template_loads, 0); // no icons folder

    pixels.error = "The window did not complete capture";
    EXPECT_EQ(desk.visual_rows(notes, {}, true, false, 10).error(),
              "The window did not complete capture");
    EXPECT_EQ(kept().icons.size(), 3u); // the last good map stays

    engine::macos::Desktop named(std::make_shared<engine::macos::RecentLocators>(), "/tmp/apps");
    pixels.error.reset();
    ASSERT_TRUE(named.visual_rows(notes, {}, true, false, 10));
    EXPECT_EQ(pixels.template_loads, 1);
}

TEST_F(PixelRows, TimedAsIconsOrText) {
    engine::macos::timing::SPANS.emplace();
    ASSERT_TRUE(desk.visual_rows(notes, {}, true, false, 10));
    ASSERT_TRUE(desk.visual_rows(notes, {}, false, true, 10));
    EXPECT_TRUE(engine::macos::timing::SPANS->contains("map.icons"));
    EXPECT_TRUE(engine::macos::timing::SPANS->contains("map.ocr"));
    engine::macos::timing::SPANS.reset();
}

TEST_F(PixelRows, ThePixelMapIsHandedOutWhileItsWindowStays) {
    EXPECT_EQ(desk.current_pixel_map().error(), "Run screen with icons=true first");
    icon_rows(notes);
    ASSERT_TRUE(desk.current_pixel_map());
    EXPECT_EQ(desk.current_pixel_map()->get().icons.size(), 3u);

    auto move = [&](double dx) {
        mac.set_window_entry(10, std::string(platform::window_key::bounds),
                             platform::rect_dictionary({100 + dx, 100, 600, 400}));
    };
    move(1);
    EXPECT_TRUE(desk.current_pixel_map());
    move(3);
    EXPECT_EQ(desk.current_pixel_map().error(),
              "The icon window moved or closed. Run screen again");
    move(0);
    mac.user_quit(600);
    EXPECT_EQ(desk.current_pixel_map().error(),
              "The icon window moved or closed. Run screen again");
    mac.set_window_list_available(false);
    EXPECT_EQ(desk.current_pixel_map().error(), "Cannot enumerate windows in this macOS session");
}

TEST(IconId, ReadsWindowAndIconNumbers) {
    using Icon = engine::macos::Target::Icon;
    struct Case {
        const char* text;
        std::optional<Icon> id;
    } cases[] = {
        {"w12.v3", Icon{12u, 3ull}},
        {"ww12.v3", Icon{12u, 3ull}},
        {" 12.v3\t", Icon{12u, 3ull}},
        {"+12.v+3", Icon{12u, 3ull}},
        {"w4294967295.v18446744073709551615", Icon{4294967295u, 18446744073709551615ull}},
        {"12.3", std::nullopt},
        {"12.v", std::nullopt},
        {"12.v3.v4", std::nullopt},
        {"w.v3", std::nullopt},
        {"12.v-3", std::nullopt},
        {"4294967296.v1", std::nullopt},
        {"1.v18446744073709551616", std::nullopt},
        {"12.v++3", std::nullopt},
        {"12 .v3", std::nullopt},
        {"W12.v3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::macos::icon_id(c.text), c.id) << c.text;
}

} // namespace
