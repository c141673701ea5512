/*
 * Obtains the root accessibility elements, per process or system-wide, from the current backend.
 */
#include "platform/ax.h"

#include "platform/backend.h"

namespace platform::ax {

Element Element::application(Pid pid) {
    return backend().accessibility().application(pid);
}
Element Element::system_wide() {
    return backend().accessibility().system_wide();
}

} // namespace platform::ax
