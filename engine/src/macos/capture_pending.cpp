// STAND-IN until screen capture is built: no pixels can be read yet.
#include "engine/macos/capture.h"

namespace engine::macos::capture {

base::Result<> with_pixels_erased(const std::optional<windows::Window>&,
                                  const std::optional<base::Rect>&, PerImage) {
    return base::err("Screen capture is not available yet");
}

} // namespace engine::macos::capture
