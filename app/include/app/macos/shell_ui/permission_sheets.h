// The two permission sheets of the window: the first-run request and the reset.
#pragma once

#include "app/macos/core/permissions.h"
#include "platform/appkit/target.h"
#include "platform/appkit/window.h"

#include <vector>

namespace app::macos::shell_ui {

struct UiState;

// Sheet responses: the first button is 1000, the second 1001.
inline constexpr int REQUEST_PERMISSIONS_RESPONSE = 1000;
inline constexpr int RESET_PERMISSIONS_RESPONSE = 1001;

// The first-run sheet, for the missing Accessibility and Screen Recording permissions;
// clears `permission_setup_pending` and shows nothing when neither is missing.
void present_permission_setup(UiState& ui, platform::appkit::Target* target);
void permission_setup_answer(UiState& ui, platform::appkit::Target* target, int response,
                             const std::vector<permissions::Kind>& missing);
// The reset sheet; nothing while the window shows a sheet.
void confirm_permission_reset(UiState& ui, platform::appkit::Target* target);
// Whether a sheet is attached to the window.
bool has_attached_sheet(const platform::appkit::Window& window);
void permission_reset_answer(UiState& ui, platform::appkit::Target* target, int response);

} // namespace app::macos::shell_ui
