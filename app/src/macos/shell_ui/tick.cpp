/*
 * Does the shell's periodic work: refreshes flags, takes in a finished map, updates the menu bar
 * and, while the window is visible, its rows, sheets and page. State is brought up to date first;
 * the early returns then leave out what needs a visible window, and last the render.
 */
#include "app/macos/shell_ui/actions.h"
#include "app/macos/shell_ui/permission_sheets.h"
#include "app/macos/voice/voice.h"
#include "platform/appkit/application.h"
#include "platform/backend.h"

#include <chrono>

namespace app::macos::shell_ui {

namespace {

// The tick acts at most this often, however often the timer fires.
constexpr auto TICK_INTERVAL = std::chrono::milliseconds(250);

// Same windows, numbers and labels in the same order, and the same text.
bool same_map(const MapResult& a, const MapResult& b) {
    return a == b;
}

} // namespace

void Actions::tick() {
    UiState* ui = state_.get();
    if (!ui) return;
    base::Instant now = base::now();
    if (now < ui->next_tick) return;
    // Counted from now, not from the previous due time, so a late tick is not followed by a burst
    // of them.
    ui->next_tick = now + TICK_INTERVAL;

    voice::refresh_flags();

    if (ui->map_receiver) {
        auto [got, result] = ui->map_receiver->try_recv();
        using Status = channel::Receiver<MapResult>::Status;
        if (got == Status::item) {
            ui->map_receiver.reset();
            // An equal map is dropped, so the generation moves only when the content differs.
            if (!same_map(*result, ui->map)) {
                ui->map = std::move(*result);
                ++ui->map_generation;
            }
        } else if (got == Status::closed) {
            // Closed without a result: the old map stays.
            ui->map_receiver.reset();
        }
    }

    ui->menu_bar.update();
    if (ui->voice_model) ui->voice_model->update();
    if (!ui->window || !ui->window->visible()) return;

    for (auto& row : ui->permission_rows)
        row.update();
    ui->drop_outdated_status();

    if (ui->permission_setup_pending && !has_attached_sheet(*ui->window))
        present_permission_setup(*ui, this);

    if (ui->page == page::SCREEN_MAP && ui->map_auto_refresh && now >= ui->map_due)
        ui->refresh_map(false);

    bool editing = (ui->port_field && ui->port_field->current_editor()) ||
                   (ui->block_view && ui->window->first_responder() == ui->block_view.get());
    // The render is only put off: later ticks come back here until the button is up and editing
    // has ended.
    if (platform::backend().appkit().pressed_mouse_buttons() != 0) return;
    if (editing) return;
    ui->render(this);
}

} // namespace app::macos::shell_ui
