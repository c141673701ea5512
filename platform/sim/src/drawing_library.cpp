#include "drawing_library.h"

#include "base/library.h"

#include <cstdio>
#include <cstdlib>

namespace sim::detail {

namespace {

base::Result<const DrawingLibrary*> open_library() {
    auto library = TRY(base::Library::open("the drawing library", PAVONIX_DRAWING_LIBRARY));
    auto entry = TRY(library.function<decltype(pavonix_drawing)>(DRAWING_LIBRARY_ENTRY));
    return entry();
}

} // namespace

const DrawingLibrary& drawing_library() {
    static const DrawingLibrary* opened = [] {
        auto library = open_library();
        if (!library) {
            std::fprintf(stderr, "Pavonix: %s\n", library.error().c_str());
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        return *library;
    }();
    return *opened;
}

} // namespace sim::detail
