// The Settings page's permission rows and speech-model row, refreshed by the window's tick.
#pragma once

#include "app/macos/core/permissions.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"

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

} // namespace app::macos::shell_ui
