/*
 * Turns the drawing library's exported entry into one table of functions shared by the whole
 * process, with load failures carried as a Result until the first real use demands success.
 */
#include "drawing_library.h"

#include "base/library.h"
#include "base/spare_memory.h"

namespace sim::detail {

namespace {

constexpr std::string_view LIBRARY_NAME = "the drawing library";

base::Result<const DrawingLibrary*> open_library() {
    auto library = TRY(base::Library::open(LIBRARY_NAME, PAVONIX_DRAWING_LIBRARY));
    auto entry = TRY(library.function<decltype(pavonix_drawing)>(DRAWING_LIBRARY_ENTRY));
    return entry();
}

} // namespace

const DrawingLibrary& drawing_library() {
    // The static's initializer runs once even when several threads draw first together; the others
    // wait for it.
    static const DrawingLibrary* opened = [] {
        const DrawingLibrary* library = base::Library::required(open_library());
        // Registered inside the initializer, so let_go is handed over once, not at each call.
        base::spare_memory::keep([library] { library->let_go(); });
        return library;
    }();
    return *opened;
}

base::Result<> check_drawing_library() {
    return base::Library::check(LIBRARY_NAME, PAVONIX_DRAWING_LIBRARY);
}

} // namespace sim::detail
