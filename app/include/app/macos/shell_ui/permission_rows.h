// The Settings page's permission rows and speech-model row, refreshed by the window's tick.
#pragma once

#include "platform/appkit/target.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

#include <cstdint>
#include <memory>

namespace app::macos::shell_ui {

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
    std::shared_ptr<platform::appkit::View> progress;

    void update();
};

struct UiState;

// The first-run sheet, for the missing Accessibility and Screen Recording permissions;
// clears `permission_setup_pending` and shows nothing when neither is missing.
void present_permission_setup(UiState& ui, platform::appkit::Target* target);
// The reset sheet; nothing while the window shows a sheet.
void confirm_permission_reset(UiState& ui, platform::appkit::Target* target);
// Whether a sheet is attached to the window.
bool has_attached_sheet(const platform::appkit::Window& window);

} // namespace app::macos::shell_ui
