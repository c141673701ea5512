/*
 * Draws the panel's artwork in memory: a rounded background and the frames of a ring around an
 * eye. Art::render chooses the number of frames from the kind, has draw_ring paint each ring, adds
 * the eye and passes the finished pixmap to image(), which makes it a picture the system can show.
 * Failures travel as empty optionals, so one bad path doesn't end the rendering.
 */
#include "app/macos/shell_ui/panel_art.h"

#include <cmath>
#include <numbers>

namespace app::macos::panel_art {

namespace {

using pill_art::Path;
using pill_art::Pixmap;
using pill_art::Rgba;
using pill_art::Stroke;

// Frames and background are drawn at two pixels per point.
constexpr float SCALE = 2;
// The ring around the eye: centre and radius in points.
constexpr float CENTRE = 22;
// With half the stroke of 3 the ring reaches 19.5 from the centre, and the dots of radius 3 reach
// 21, so both stay inside the 22 available.
constexpr float RING = 18;
constexpr int ANIMATED_FRAMES = 24;

Rgba with_alpha(Rgba c, std::uint8_t alpha) {
    c.alpha = alpha;
    return c;
}

pill_art::Point on_ring(double radians) {
    return {static_cast<float>(CENTRE + RING * std::cos(radians)),
            static_cast<float>(CENTRE + RING * std::sin(radians))};
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// Draws frame i's ring; false when a path was refused.
bool draw_ring(Pixmap& pixmap, ArtKind kind, int i) {
    switch (kind) {
    case ArtKind::Active: {
        // 250 degrees of arc, turning clockwise on screen as i grows.
        double a = i * 360.0 / ANIMATED_FRAMES;
        // Approximates the arc with 48 straight pieces of about 5.2 degrees. Each frame starts 15
        // degrees further on, so frame 23 starts at 345 and the loop returns to 0 without a jump.
        Path arc;
        arc.move_to(on_ring(radians(a)));
        for (int j = 1; j <= 48; ++j)
            arc.line_to(on_ring(radians(a + 250.0 * j / 48)));
        auto path = std::move(arc).finish();
        if (!path) return false;
        pixmap.stroke(*path, color(kind), {3, Stroke::Cap::butt, Stroke::Join::miter}, SCALE);
        return true;
    }
    case ArtKind::Thinking: {
        for (int d = 0; d < 3; ++d) {
            // The dots are a third of a turn apart. At i = 6 they stand at 0.25, 0.58 and 0.92 of
            // a turn.
            double turns = static_cast<double>(i) / ANIMATED_FRAMES + d / 3.0;
            pill_art::Point p = on_ring(turns * 2 * std::numbers::pi);
            auto dot = pill_art::circle(p.x, p.y, 3);
            if (!dot) return false;
            // Repeats the red, green and blue of color(kind) with its own alpha, so a change of
            // that colour has to be made here too.
            pixmap.fill(*dot, {240, 170, 30, 230}, SCALE);
        }
        return true;
    }
    case ArtKind::Ask:
    case ArtKind::Done:
    case ArtKind::Stopped: {
        auto ring = pill_art::circle(CENTRE, CENTRE, RING);
        if (!ring) return false;
        pixmap.stroke(*ring, color(kind), {3, Stroke::Cap::butt, Stroke::Join::miter}, SCALE);
        return true;
    }
    }
    return false;
}

} // namespace

Rgba color(ArtKind kind) {
    switch (kind) {
    case ArtKind::Active:
        return {46, 160, 255};
    case ArtKind::Thinking:
        return {240, 170, 30};
    case ArtKind::Ask:
        return {155, 107, 242};
    case ArtKind::Done:
        return {99, 185, 106};
    case ArtKind::Stopped:
        return {225, 70, 70};
    }
    return {};
}

// Halves the pixel size to get points, so an 88-pixel frame is shown as 44 points and stays sharp
// on a display with two pixels per point.
std::optional<platform::appkit::Picture> image(Pixmap pixmap) {
    auto png = pixmap.png();
    if (!png) return std::nullopt;
    auto picture = platform::appkit::Picture::from_data(*png);
    if (!picture) return std::nullopt;
    picture->size = {pixmap.width() / 2.0, pixmap.height() / 2.0};
    return picture;
}

Art Art::render(ArtKind kind) {
    Art art;
    Pixmap back(680, 128);
    if (auto path = pill_art::rrect(1, 1, 339, 63, 14)) {
        back.fill(*path, {20, 23, 30, 236}, SCALE);
        back.stroke(*path, with_alpha(color(kind), 150),
                    {2, Stroke::Cap::butt, Stroke::Join::miter}, SCALE);
        art.background = image(std::move(back));
    }
    bool animated = kind == ArtKind::Active || kind == ArtKind::Thinking;
    int count = animated ? ANIMATED_FRAMES : 1;
    for (int i = 0; i < count; ++i) {
        Pixmap frame(88, 88);
        if (!draw_ring(frame, kind, i)) {
            // An empty slot keeps later frames at their own index and the total at 24 or 1.
            art.frames.emplace_back();
            continue;
        }
        // These numbers are pixels, not points: 18 + 52 / 2 = 44 is the middle of the 88-pixel
        // frame, where the ring is centred too.
        pill_art::draw_eye_with_iris(frame, pill_art::IRIS, 18, 18, 52);
        art.frames.push_back(image(std::move(frame)));
    }
    return art;
}

} // namespace app::macos::panel_art
