#include "sim/vision.h"

#include <cairo.h>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <pango/pangocairo.h>
#include <string>
#include <vector>

namespace {

// A grey picture drawn with Cairo, `scale` pixels to the point, on the light grey of a title bar.
struct Drawn {
    std::uint32_t width, height;
    std::vector<std::uint8_t> pixels;
    sim::GreyPicture grey() const { return {pixels.data(), width, height, width}; }
};

Drawn drawn(double width, double height, double scale, const std::function<void(cairo_t*)>& draw) {
    const int w = int(std::lround(width * scale)), h = int(std::lround(height * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    cairo_paint(cr);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Drawn out{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * h)};
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint8_t* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = data + std::size_t(y) * stride + std::size_t(x) * 4;
            out.pixels[std::size_t(y) * w + x] =
                static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
        }
    cairo_surface_destroy(surface);
    return out;
}

void colour(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, (rgb >> 16) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
}

void disc(cairo_t* cr, double x, double y, double radius, std::uint32_t rgb) {
    cairo_arc(cr, x, y, radius, 0, 2 * std::numbers::pi);
    colour(cr, rgb);
    cairo_fill(cr);
}

void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false,
          std::uint32_t rgb = 0x333333) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, s.c_str(), -1);
    colour(cr, rgb);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

// A title bar: its three buttons and its title, with a line of text below.
void title_bar(cairo_t* cr) {
    disc(cr, 20, 14, 6, 0xff5f57);
    disc(cr, 40, 14, 6, 0xfebc2e);
    disc(cr, 60, 14, 6, 0x28c840);
    text(cr, 160, 6, "Downloads", 13, true);
    text(cr, 20, 40, "Open the settings • Сохранить файл как.", 13);
}

// A window's title bar, light, on the dark desktop that makes the most of a screen's picture:
// the light side is then the picture's ink, and the buttons lie on it as paper.
void title_bar_on_the_desktop(cairo_t* cr) {
    colour(cr, 0x2b4d78);
    cairo_paint(cr);
    colour(cr, 0xe6e6e6);
    cairo_rectangle(cr, 6, 4, 110, 22);
    cairo_fill(cr);
    disc(cr, 20, 14, 6, 0xff5f57);
    disc(cr, 40, 14, 6, 0xfebc2e);
    disc(cr, 60, 14, 6, 0x28c840);
    text(cr, 160, 6, "Desktop", 13, true, 0xffffff);
    text(cr, 20, 34, "Open the settings • Сохранить файл как.", 13, false, 0xffffff);
}

// Where marks are found, in points (rounded), as "left,top,width,height".
std::vector<std::string> marks_in(const Drawn& d, double scale) {
    std::vector<std::string> out;
    const sim::GreyPicture grey = d.grey();
    for (const sim::TextPart& m : sim::solid_marks(grey, sim::text_ink(grey), scale))
        out.push_back(std::to_string(std::lround(m.x / scale)) + "," +
                      std::to_string(std::lround(m.y / scale)) + "," +
                      std::to_string(std::lround(m.width / scale)) + "," +
                      std::to_string(std::lround(m.height / scale)));
    return out;
}

TEST(SolidMarks, FilledRoundAndSquareShapesWiderThanAnyDotButNoLetters) {
    using Marks = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(cairo_t*)> draw;
        Marks at_1x, at_2x;
    };
    const Case cases[] = {
        {"discs as wide as a title bar's buttons, beside text with a bullet",
         [](cairo_t* cr) {
             for (const double x : {20, 40, 60})
                 disc(cr, x, 14, 6, 0x555555);
             text(cr, 20, 30, "Open the settings • Сохранить файл как.", 13);
         },
         {"14,8,12,12", "34,8,12,12", "54,8,12,12"},
         {"14,8,12,12", "34,8,12,12", "54,8,12,12"}},
        {"a filled square and a status light",
         [](cairo_t* cr) {
             text(cr, 20, 40, "Connected", 13);
             colour(cr, 0x2a5db0);
             cairo_rectangle(cr, 100, 10, 14, 14);
             cairo_fill(cr);
             disc(cr, 140, 17, 7, 0x20a040);
         },
         {"100,10,14,14", "133,10,14,14"},
         {"100,10,14,14", "133,10,14,14"}},
        {"shapes that are no solid marks: a ring, a dot, a bar, a square with a letter in it, a "
         "disc too large to look for",
         [](cairo_t* cr) {
             cairo_arc(cr, 30, 20, 6, 0, 2 * std::numbers::pi);
             colour(cr, 0x333333);
             cairo_set_line_width(cr, 2);
             cairo_stroke(cr);
             disc(cr, 60, 20, 3.5, 0x333333);
             cairo_rectangle(cr, 80, 14, 60, 10);
             cairo_fill(cr);
             cairo_rectangle(cr, 160, 10, 20, 20);
             cairo_fill(cr);
             text(cr, 164, 11, "A", 15, true, 0xffffff);
             disc(cr, 212, 30, 25, 0x333333);
         },
         {},
         {}},
        {"large bold text: its stems and dots",
         [](cairo_t* cr) { text(cr, 10, 0, "Il.OC!▲", 48, true); },
         {},
         {}},
        {"a title bar's buttons on a dark desktop, one of them as light as the bar",
         title_bar_on_the_desktop,
         {"14,8,12,12", "54,8,12,12"},
         {"14,8,12,12", "54,8,12,12"}},
        {"the counters of large dark letters on a light window over a dark desktop",
         [](cairo_t* cr) {
             colour(cr, 0x2b4d78);
             cairo_paint(cr);
             colour(cr, 0xf5f5f5);
             cairo_rectangle(cr, 4, 2, 110, 56);
             cairo_fill(cr);
             text(cr, 10, 0, "Oo", 44, true);
         },
         {},
         {}},
        {"a dark button with its title in white",
         [](cairo_t* cr) {
             colour(cr, 0x007aff);
             cairo_rectangle(cr, 20, 10, 70, 24);
             cairo_fill(cr);
             text(cr, 40, 14, "Save", 13, false, 0xffffff);
         },
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(marks_in(drawn(240, 60, 1, c.draw), 1), c.at_1x);
        EXPECT_EQ(marks_in(drawn(240, 60, 2, c.draw), 2), c.at_2x);
    }
}

// A title bar's buttons of ink leave none for the recogniser to read: they take the paper around
// them, and the title and the text keep every pixel. On a dark desktop, where they are paper on
// the light bar, they are left as they are and given back.
TEST(SolidMarks, ClearedWithThePaperAroundThemAndNothingElse) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const Drawn before = drawn(240, 60, scale, title_bar);
        Drawn after = before;
        const sim::GreyPicture grey = before.grey();
        const sim::TextInk ink = sim::text_ink(grey);
        std::vector<sim::PaintedOver> painted;
        EXPECT_EQ(sim::clear_solid_marks(after.pixels, grey, ink, scale, &painted).size(), 0u);
        // What was painted, painted again on the picture as it was, makes it as it is.
        Drawn again = before;
        for (const sim::PaintedOver& p : painted)
            p.paint(again.pixels.data(), before.width, {0, 0, before.width, before.height});
        EXPECT_EQ(again.pixels, after.pixels);
        const std::uint8_t paper = before.pixels[0];
        const auto in_buttons = [&](std::uint32_t x, std::uint32_t y) {
            return x < std::lround(70 * scale) && y < std::lround(22 * scale);
        };
        std::size_t changed = 0;
        for (std::uint32_t y = 0; y < before.height; ++y)
            for (std::uint32_t x = 0; x < before.width; ++x) {
                const std::size_t i = std::size_t{y} * before.width + x;
                if (in_buttons(x, y)) {
                    EXPECT_FALSE(ink(after.pixels[i])) << x << "," << y;
                }
                if (after.pixels[i] == before.pixels[i]) continue;
                ++changed;
                EXPECT_EQ(after.pixels[i], paper);
                EXPECT_TRUE(in_buttons(x, y)) << x << "," << y;
            }
        EXPECT_GT(changed, 0u);

        const Drawn desktop = drawn(240, 60, scale, title_bar_on_the_desktop);
        Drawn kept = desktop;
        const sim::GreyPicture dark = desktop.grey();
        EXPECT_EQ(sim::clear_solid_marks(kept.pixels, dark, sim::text_ink(dark), scale),
                  sim::solid_marks(dark, sim::text_ink(dark), scale));
        EXPECT_EQ(kept.pixels, desktop.pixels);
    }
}

// A word the recogniser made of marks left in the picture lies on them, and reaches no further
// than a mark's width beyond them; a word beside a mark reaches further.
TEST(SolidMarks, WordsMadeOfMarks) {
    // A title bar's close and zoom buttons at twice the size, 12 points wide, 40 apart: the one
    // between them as light as the bar, and no mark.
    const std::vector<sim::TextPart> marks{{28, 16, 24, 24}, {108, 16, 24, 24}};
    const struct {
        sim::TextPart word;
        bool made_of_marks;
    } cases[] = {
        {{28, 16, 104, 24}, true},  // "eco" over all three
        {{26, 14, 108, 28}, true},  // "Фо", a little larger
        {{108, 18, 40, 20}, true},  // one, a little wider
        {{28, 16, 160, 24}, false}, // a mark and a word after it: "● Online"
        {{0, 16, 60, 24}, false},   // a word before a mark
        {{200, 16, 60, 24}, false}, // a word on none
        {{28, 60, 104, 24}, false}, // below them
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::on_marks(c.word, marks, 2), c.made_of_marks)
            << c.word.x << "," << c.word.y << " " << c.word.width << "x" << c.word.height;
}

} // namespace
