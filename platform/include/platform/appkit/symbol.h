// The system's named symbols (SF Symbols) that the renderer can draw.
#pragma once

#include <string_view>

namespace platform::appkit {

// Whether the system has a symbol of that name (imageWithSystemSymbolName: gives an image).
bool system_symbol_exists(std::string_view name);

} // namespace platform::appkit
