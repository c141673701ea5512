#include "drawing_library.h"

#include "base/library.h"

namespace sim::detail {

namespace {

base::Result<const DrawingLibrary*> open_library() {
    auto library = TRY(base::Library::open("the drawing library", PAVONIX_DRAWING_LIBRARY));
    auto entry = TRY(library.function<decltype(pavonix_drawing)>(DRAWING_LIBRARY_ENTRY));
    return entry();
}

} // namespace

const DrawingLibrary& drawing_library() {
    static const DrawingLibrary* opened = base::Library::required(open_library());
    return *opened;
}

} // namespace sim::detail
