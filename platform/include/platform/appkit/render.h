// The offscreen renderer: draws a window's view tree with Cairo and Pango, for a person to
// look at and for the simulated screen's captures.
#pragma once

#include "base/result.h"
#include "platform/appkit/window.h"
#include "platform/image.h"

#include <filesystem>

namespace platform::appkit {

// The window's pixels at `scale` pixels per point; transparent where nothing is drawn.
Image render(const Window& window, double scale = 1);

// The window as a PNG file.
base::Result<> write_png(const Window& window, const std::filesystem::path& path, double scale = 1);

} // namespace platform::appkit
