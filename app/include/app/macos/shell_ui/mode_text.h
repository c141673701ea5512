// The one-line wording of the agent's mode, shared by the quick popover and the Overview.
#pragma once

#include "app/macos/activity.h"

#include <string>

namespace app::macos::shell_ui {

// "Пауза" for any mode while the user paused the agent, else the mode's own wording.
std::string mode_text(const activity::Mode& mode);

} // namespace app::macos::shell_ui
