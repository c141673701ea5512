/*
 * Opens the text recognition library, finds its one entry and calls it for the table of functions;
 * the outcome is kept for the whole process, so a failed opening is not tried again.
 */
#include "recognition_library.h"

#include "base/library.h"

namespace sim::detail {

namespace {

base::Result<const RecognitionLibrary*> open_library() {
    auto library =
        TRY(base::Library::open("the text recognition library", PAVONIX_RECOGNITION_LIBRARY));
    auto entry = TRY(library.function<decltype(pavonix_recognition)>(RECOGNITION_LIBRARY_ENTRY));
    return entry();
}

} // namespace

base::Result<const RecognitionLibrary*> recognition_library() {
    static const base::Result<const RecognitionLibrary*> opened = open_library();
    return opened;
}

} // namespace sim::detail
