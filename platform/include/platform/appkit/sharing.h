// Whether other programs may capture a window's pixels (screenshots, shared screens): a
// window's own setting, which the window server keeps too.
#pragma once

namespace platform::appkit {

enum class SharingType { none = 0, read_only = 1 };

} // namespace platform::appkit
