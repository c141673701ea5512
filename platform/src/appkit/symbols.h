// Drawing the named system symbols as simple outlines and shapes.
#pragma once

#include <cairo.h>
#include <string_view>

namespace platform::appkit::detail {

// Draws the symbol in the current source colour into (0, 0, w, h); false for an unknown name.
bool draw_symbol(cairo_t* cr, std::string_view name, double w, double h);

} // namespace platform::appkit::detail
