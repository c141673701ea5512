#include "app/macos/process/test_state.h"

#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/server/handler.h"
#include "app/macos/voice/target.h"
#include "app/macos/voice/voice.h"
#include "app/upgrade.h"

#include <memory>
#include <mutex>

namespace app::macos {

void reset_for_tests() {
    READ_ONLY = false;
    PIXELS_ONLY = false;
    set_allow_takeover(true);
    set_emergency_hotkey(true);
    set_ocr_mode(upgrade::Ocr::Auto);
    set_share_overlays(false);
    INDICATOR = true;
    HOTKEY_ACTIVE = false;
    CALL_COUNTER = 1;
    // The input lock as new, unpoisoned: nobody holds it between tests.
    std::destroy_at(&INPUT_LOCK);
    std::construct_at(&INPUT_LOCK);
    activity::reset_for_tests();
    voice::reset_for_tests();
    std::lock_guard lock(voice::target::LAST_AGENT.mutex);
    voice::target::LAST_AGENT.agent.reset();
}

} // namespace app::macos
