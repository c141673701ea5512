// Where the highlight tool may draw its frames: only over the part of an element that lies
// inside its window and that no other window covers.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "engine/macos/windows.h"

#include <cstddef>
#include <vector>

namespace engine::macos::highlight {

// At most this many areas answer one query with `all`.
inline constexpr std::size_t MAX_AREAS = 12;

// What one query found.
struct Areas {
    // Screen points: the exact matches in walk order, then the partial ones.
    std::vector<base::Rect> areas;
    // The walk stopped before it had seen the whole window.
    bool truncated = false;
};

// The part of the element's bounds inside its window, when no other window covers its centre.
base::Result<base::Rect> visible_bounds(const windows::Window& window, const base::Rect& bounds);

} // namespace engine::macos::highlight
