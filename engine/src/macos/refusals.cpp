/*
 * Turns the platform's permission answers into results that callers can pass on with TRY. No
 * answer is kept: each call asks the backend again, so a permission granted meanwhile can count.
 */
#include "engine/macos/refusals.h"

#include "platform/backend.h"
#include "platform/permissions.h"

namespace engine::macos {

bool accessibility_trusted() {
    return platform::backend().permissions().accessibility_trusted(false);
}

base::Result<> require_accessibility() {
    if (!accessibility_trusted()) return base::err(NOT_TRUSTED_TEXT);
    return {};
}

base::Result<> require_post_events() {
    if (!platform::backend().permissions().post_event_access()) return base::err(NO_POSTING_TEXT);
    return {};
}

base::Result<> require_screen_capture() {
    if (!platform::backend().permissions().screen_capture_access())
        return base::err(NO_SCREEN_CAPTURE_TEXT);
    return {};
}

} // namespace engine::macos
