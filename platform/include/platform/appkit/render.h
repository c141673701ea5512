// The offscreen renderer: a window's view tree drawn by the backend's drawing facility
// (platform/drawing.h), for a person to look at and for the screen's captures. Everything is
// drawn in the application's effective appearance; a popover's content in the popover's own
// appearance when it has one.
#pragma once

#include "base/result.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/image.h"

#include <filesystem>
#include <optional>

namespace platform::appkit {

// The window's pixels at `scale` pixels per point; transparent where nothing is drawn.
Image render(const Window& window, double scale = 1);

// A view tree on its own (the content of a popover), as wide and high as the view.
Image render(const View& view, double scale = 1);
// An open menu as the menu bar shows it.
Image render(const Menu& menu, double scale = 1);
// A popover's content view; none without one.
std::optional<Image> render(const Popover& popover, double scale = 1);

// The same as PNG files.
base::Result<> write_png(const Window& window, const std::filesystem::path& path, double scale = 1);
base::Result<> write_png(const View& view, const std::filesystem::path& path, double scale = 1);
base::Result<> write_png(const Menu& menu, const std::filesystem::path& path, double scale = 1);
base::Result<> write_png(const Popover& popover, const std::filesystem::path& path,
                         double scale = 1);

} // namespace platform::appkit
