// The pill's pictures: its background and its eye's animation frames, one set per look,
// drawn at run time and turned into image objects. Main thread only.
#pragma once

#include "app/pill_art.h"
#include "platform/appkit/image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace app::macos::panel_art {

// The pill's five looks.
enum class ArtKind : std::uint8_t { Active = 0, Thinking = 1, Ask = 2, Done = 3, Stopped = 4 };

// The colour of each look.
pill_art::Rgba color(ArtKind kind);

// The pixmap as an image whose point size is half its pixel size; none when it does not
// encode.
std::optional<platform::appkit::Picture> image(pill_art::Pixmap pixmap);

struct Art {
    // 24 for Active and Thinking, else 1; an entry is empty when its drawing failed.
    std::vector<std::optional<platform::appkit::Picture>> frames;
    // 340 × 64 points.
    std::optional<platform::appkit::Picture> background;

    static Art render(ArtKind kind);
};

} // namespace app::macos::panel_art
