#include "engine/macos/ocr_shown.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace ocr = engine::macos::ocr;
using base::Rect;

constexpr std::uint8_t DESKTOP = 60, PAPER = 245, FRONT_PAPER = 235, INK = 20;

// A grey picture of `rect` (screen points) at `scale` pixels to the point, painted in points.
struct Sketch {
    Rect rect;
    double scale;
    std::uint32_t width = std::uint32_t(rect.width * scale),
                  height = std::uint32_t(rect.height * scale);
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(std::size_t{width} * height * 4);

    // Darkens what `r` shows to `percent` of its lightness, as shadows do.
    Sketch& darken(const Rect& r, int percent) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                if (r.contains({rect.x + (x + 0.5) / scale, rect.y + (y + 0.5) / scale}))
                    set(x, y,
                        std::uint8_t(bytes[(std::size_t{y} * width + x) * 4] * percent / 100));
        return *this;
    }
    Sketch& fill(const Rect& r, std::uint8_t grey) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                if (r.contains({rect.x + (x + 0.5) / scale, rect.y + (y + 0.5) / scale}))
                    set(x, y, grey);
        return *this;
    }
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t grey) {
        std::uint8_t* p = bytes.data() + (std::size_t{y} * width + x) * 4;
        p[0] = p[1] = p[2] = grey;
        p[3] = 255;
    }
    platform::Image image() const {
        return *platform::Image::from_bgra(width, height, width * 4, bytes);
    }
};

// The grey of a picture at a screen point.
std::uint8_t grey_at(const ocr::LeftToRead& left, base::Point at) {
    const double scale = left.picture.width() / left.rect.width;
    return left.picture.row(
        std::uint32_t((at.y - left.rect.y) * scale))[std::size_t((at.x - left.rect.x) * scale) * 4];
}

std::vector<std::string> texts(const std::vector<ocr::Line>& lines) {
    std::vector<std::string> out;
    for (const ocr::Line& l : lines)
        out.push_back(l.text);
    std::sort(out.begin(), out.end());
    return out;
}

// A document behind, and a dialog in front that covers the right end of its second line; a
// label on the desktop below them.
const Rect SCREEN{0, 0, 200, 100}, DOCUMENT{10, 10, 150, 70}, DIALOG{100, 30, 80, 50},
    LABEL{165, 88, 20, 6};
const ocr::Line FIRST{"first", 20, 20, 40, 6}, SECOND{"second", 20, 40, 100, 6},
    OK{"OK", 110, 60, 20, 6};

ocr::OwnReading document(double scale) {
    Sketch own{DOCUMENT, scale};
    own.fill(DOCUMENT, PAPER).fill({20, 20, 40, 6}, INK).fill({20, 40, 100, 6}, INK);
    return {own.image(), DOCUMENT, {FIRST, SECOND}};
}

ocr::OwnReading dialog(double scale) {
    Sketch own{DIALOG, scale};
    own.fill(DIALOG, FRONT_PAPER).fill({110, 60, 20, 6}, INK);
    return {own.image(), DIALOG, {OK}};
}

Sketch screen(double scale) {
    Sketch s{SCREEN, scale};
    s.fill(SCREEN, DESKTOP)
        .fill(LABEL, INK)
        .fill(DOCUMENT, PAPER)
        .fill({20, 20, 40, 6}, INK)
        .fill({20, 40, 100, 6}, INK);
    s.fill(DIALOG, FRONT_PAPER).fill({110, 60, 20, 6}, INK);
    return s;
}

TEST(Shown, EachWindowsLinesAsItReadsThemAndTheRestLeftToRead) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const ocr::Shown found =
            ocr::shown(screen(scale).image(), SCREEN, {dialog(scale), document(scale)});
        EXPECT_EQ(texts(found.lines), (std::vector<std::string>{"OK", "first"}));
        ASSERT_EQ(found.rest.size(), 2u);
        // The second line, where it shows, on the document's paper, the dialog painted over.
        const ocr::LeftToRead& second = found.rest[0];
        EXPECT_TRUE(base::intersection(second.rect, DOCUMENT) == second.rect);
        EXPECT_EQ(grey_at(second, {30, 42}), INK);
        EXPECT_EQ(grey_at(second, {110, 42}), PAPER);
        // The rest of the screen around what it shows, the label: the desktop, with the
        // windows painted over as desktop.
        const ocr::LeftToRead& ground = found.rest[1];
        EXPECT_EQ(base::intersection(ground.rect, LABEL), LABEL);
        EXPECT_GE(ground.rect.x, 140);
        EXPECT_GE(ground.rect.y, 60);
        EXPECT_EQ(grey_at(ground, {170, 90}), INK);
        for (const base::Point at : {base::Point{150, 75}, {175, 78}, {195, 95}})
            EXPECT_EQ(grey_at(ground, at), DESKTOP) << at.x << "," << at.y;

        // A part of a window's own picture shows its lines there, and nothing else.
        const ocr::OwnReading own = document(scale);
        const auto part = own.image.crop(5 * scale, 5 * scale, 60 * scale, 20 * scale);
        ASSERT_TRUE(part);
        const ocr::Shown inside = ocr::shown(*part, {15, 15, 60, 20}, {own});
        EXPECT_EQ(texts(inside.lines), (std::vector<std::string>{"first"}));
        EXPECT_TRUE(inside.rest.empty());
    }
}

TEST(Shown, ALineTakenWholeIsLeftOutOfTheRoomOfALineReadApartBesideIt) {
    // A short line right under the second, shown whole: the room the second is read with, where
    // the dialog covers its end, reaches into it.
    const Rect near{20, 47, 30, 4};
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ocr::OwnReading own = document(scale);
        own.image = Sketch{DOCUMENT, scale}
                        .fill(DOCUMENT, PAPER)
                        .fill({20, 20, 40, 6}, INK)
                        .fill({20, 40, 100, 6}, INK)
                        .fill(near, INK)
                        .image();
        own.lines.push_back({"near", near.x, near.y, near.width, near.height});
        const ocr::Shown found =
            ocr::shown(screen(scale).fill(near, INK).image(), SCREEN, {dialog(scale), own});
        EXPECT_EQ(texts(found.lines), (std::vector<std::string>{"OK", "first", "near"}));
        ASSERT_FALSE(found.rest.empty());
        const ocr::LeftToRead& second = found.rest[0];
        EXPECT_EQ(grey_at(second, {30, 42}), INK);
        EXPECT_EQ(grey_at(second, {30, 48}), PAPER);
    }
}

TEST(Shown, AShadowHidesNoLineButAChangeLeavesTheWindowToThePicture) {
    const double scale = 2;
    Sketch seen{SCREEN, scale};
    seen.fill(SCREEN, DESKTOP)
        .fill(DOCUMENT, PAPER)
        .fill({20, 20, 40, 6}, INK)
        .fill({20, 40, 100, 6}, INK);
    // A shadow darkens the first line and the paper around it.
    seen.fill({15, 15, 60, 15}, PAPER * 85 / 100).fill({20, 20, 40, 6}, INK * 85 / 100);
    const ocr::Shown shaded = ocr::shown(seen.image(), SCREEN, {document(scale)});
    EXPECT_EQ(texts(shaded.lines), (std::vector<std::string>{"first", "second"}));
    // Nothing else shows: the desktop is left unread.
    EXPECT_TRUE(shaded.rest.empty());

    // A gap opens in the second line, which the window's reading does not have.
    seen.fill({100, 41, 4, 4}, PAPER);
    const platform::Image changed = seen.image();
    const ocr::Shown found = ocr::shown(changed, SCREEN, {document(scale)});
    EXPECT_TRUE(found.lines.empty());
    ASSERT_EQ(found.rest.size(), 1u);
    EXPECT_TRUE(found.rest[0].picture.same_pixels(changed));
}

TEST(Shown, NoShadowFallsUnderTheWindowThatCastsIt) {
    // A badge in front of the dialog, near a grey mark that the dialog's own pixels lack: the
    // document behind both may not take the mark for its paper in the shadows of the two, as the
    // dialog covers it and casts no shadow under itself.
    const double scale = 2;
    const Rect badge_frame{150, 20, 20, 8}, mark{130, 50, 10, 6};
    const std::uint8_t grey = PAPER * 72 / 100;
    Sketch seen = screen(scale);
    seen.fill(badge_frame, FRONT_PAPER).fill(mark, grey);
    Sketch badge{badge_frame, scale};
    badge.fill(badge_frame, FRONT_PAPER);
    const ocr::Shown found = ocr::shown(
        seen.image(), SCREEN, {{badge.image(), badge_frame, {}}, dialog(scale), document(scale)});
    const auto rest = std::find_if(found.rest.begin(), found.rest.end(), [&](const auto& left) {
        return base::intersection(left.rect, mark) == mark;
    });
    ASSERT_NE(rest, found.rest.end());
    EXPECT_EQ(grey_at(*rest, {mark.x + 2, mark.y + 2}), grey);
}

TEST(Shown, AWindowThatDrawsNothingIsClear) {
    Sketch drawn{DIALOG, 2};
    EXPECT_TRUE(ocr::clear(drawn.image()));
    drawn.set(drawn.width - 1, drawn.height - 1, 0);
    EXPECT_FALSE(ocr::clear(drawn.image()));
}

TEST(Shown, AReadingOffThePicturesPixelsShowsNothing) {
    Sketch seen = screen(2);
    const platform::Image picture = seen.image();
    // At another density, and half a pixel aside.
    for (const ocr::OwnReading& reading :
         {document(1), ocr::OwnReading{document(2).image, {10.25, 10, 150, 70}, {FIRST}}}) {
        const ocr::Shown found = ocr::shown(picture, SCREEN, {reading});
        EXPECT_TRUE(found.lines.empty());
        ASSERT_EQ(found.rest.size(), 1u);
        EXPECT_TRUE(found.rest[0].picture.same_pixels(picture));
        EXPECT_EQ(found.rest[0].rect, SCREEN);
    }
}

// Four windows in a grid, the gaps between them 4 points wide, under a menu bar; the top row in
// front. Each window has a line, and the desktop between them casts nothing a line could be.
const Rect GRID_SCREEN{0, 0, 200, 124}, MENU_BAR{0, 0, 200, 20};
const Rect GRID[] = {{0, 24, 98, 48}, {102, 24, 98, 48}, {0, 76, 98, 48}, {102, 76, 98, 48}};

ocr::OwnReading grid_window(const Rect& frame, double scale) {
    Sketch own{frame, scale};
    const Rect line{frame.x + 10, frame.y + 20, 40, 6};
    own.fill(frame, PAPER).fill(line, INK);
    return {own.image(), frame, {{"line", line.x, line.y, line.width, line.height}}};
}

Sketch grid_screen(double scale) {
    Sketch s{GRID_SCREEN, scale};
    s.fill(GRID_SCREEN, DESKTOP).fill(MENU_BAR, FRONT_PAPER).fill({10, 6, 30, 8}, INK);
    for (const Rect& frame : GRID)
        s.fill(frame, PAPER).fill({frame.x + 10, frame.y + 20, 40, 6}, INK);
    return s;
}

std::vector<ocr::OwnReading> grid_windows(double scale) {
    std::vector<ocr::OwnReading> out;
    for (const Rect& frame : GRID)
        out.push_back(grid_window(frame, scale));
    return out;
}

TEST(Shown, TheShadowsOfSeveralWindowsInFrontDarkenOneAnother) {
    // Darkened by two windows' shadows: where both windows in front of it reach, the window
    // behind is still itself; the window in front of all is not, as no shadow but one can fall
    // on it.
    struct Case {
        Rect darkened;
        std::size_t lines;
    };
    const Case cases[] = {
        {{90, 76, 20, 4}, 4},
        {{40, 24, 20, 4}, 3},
    };
    for (const Case& c : cases) {
        const Sketch seen = grid_screen(2).darken(c.darkened, 72);
        const ocr::Shown found = ocr::shown(seen.image(), GRID_SCREEN, grid_windows(2));
        EXPECT_EQ(found.lines.size(), c.lines) << c.darkened.x << "," << c.darkened.y;
    }
}

TEST(Shown, WhatIsLeftIsReadAroundTheMarksItShows) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // The desktop between the windows shows nothing but the shadows of two of them.
        const Sketch seen =
            grid_screen(scale).darken({98, 60, 4, 24}, 72).darken({80, 72, 40, 4}, 72);
        const ocr::Shown found = ocr::shown(seen.image(), GRID_SCREEN, grid_windows(scale));
        EXPECT_EQ(found.lines.size(), 4u);
        // The menu bar's text alone, with paper around it.
        ASSERT_EQ(found.rest.size(), 1u);
        const Rect& rest = found.rest[0].rect;
        EXPECT_EQ(base::intersection(rest, Rect{10, 6, 30, 8}), (Rect{10, 6, 30, 8}));
        EXPECT_LE(rest.bottom(), 40);
        EXPECT_EQ(grey_at(found.rest[0], {12, 8}), INK);

        // Below the menu bar, nothing is left to read.
        const Rect below{0, 24, 200, 100};
        Sketch windows{below, scale};
        windows.fill(below, DESKTOP);
        for (const Rect& frame : GRID)
            windows.fill(frame, PAPER).fill({frame.x + 10, frame.y + 20, 40, 6}, INK);
        const ocr::Shown under = ocr::shown(windows.image(), below, grid_windows(scale));
        EXPECT_EQ(under.lines.size(), 4u);
        EXPECT_TRUE(under.rest.empty());
    }
}

} // namespace
