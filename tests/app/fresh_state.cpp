#include "fresh_state.h"

#include "app/activity.h"
#include "app/macos/process/test_state.h"
#include "engine/blocklist.h"
#include "engine/i18n.h"
#include "engine/macos/test_state.h"

namespace {

[[maybe_unused]] const bool installed = testing_support::install_fresh_state({
    engine::blocklist::reset_for_tests,
    engine::i18n::reset_for_tests,
    engine::macos::reset_for_tests,
    app::activity::reset_for_tests,
    app::macos::reset_for_tests,
});

} // namespace
