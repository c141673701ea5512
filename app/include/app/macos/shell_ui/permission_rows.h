// The Settings page's permission rows and speech-model row, refreshed by the window's tick,
// and the two permission sheets of the window: the first-run request and the reset.
#pragma once

#include "app/macos/core/permissions.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace app::macos::shell_ui {

// The translated name of a permission kind.
std::string permission_name(permissions::Kind kind);
// Whether the permission of that kind is granted now.
bool permission_granted(permissions::Kind kind);

struct PermissionRow {
    std::shared_ptr<platform::appkit::Label> label;
    std::uint32_t granted_colour = 0;
    std::uint32_t missing_colour = 0;
    // 0 missing, 1 granted, 2 not read yet.
    std::uint8_t state = 2;
    std::uint8_t kind = 0;

    // Writes the label's text and colour only when the state changed.
    void update();
};

struct VoiceModelView {
    std::shared_ptr<platform::appkit::Label> hint;
    std::shared_ptr<platform::appkit::Button> download;
    std::shared_ptr<platform::appkit::ProgressIndicator> progress;

    void update();
};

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
