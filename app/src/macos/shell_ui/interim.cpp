// Interim bodies of what the window's pages, the Settings page's rows and the permission
// sheets provide, so that the dispatcher, the tick and the status item work on their own:
// the page is not drawn, the rows stay as built and no sheet is raised.
#include "app/macos/shell_ui/permission_rows.h"
#include "app/macos/shell_ui/ui_state.h"

namespace app::macos::shell_ui {

void UiState::render(platform::appkit::Target*) {
    PageSnapshot snapshot;
    snapshot.page = page;
    snapshot.map_generation = map_generation;
    rendered = snapshot;
}

void UiState::save_server_settings() {}

void PermissionRow::update() {}

void VoiceModelView::update() {}

void present_permission_setup(UiState& ui, platform::appkit::Target*) {
    ui.permission_setup_pending = false;
}

void confirm_permission_reset(UiState&, platform::appkit::Target*) {}

bool has_attached_sheet(const platform::appkit::Window&) {
    return false;
}

} // namespace app::macos::shell_ui
