/*
 * Keeps the window's state between renders, above all what was typed into the port field and the
 * block view, which has to outlive those views. Texts are read from a live view when there is one
 * and from the kept copy otherwise. A status message is tied to the texts it was given for and
 * goes once they differ.
 */
#include "app/macos/shell_ui/ui_state.h"

#include "app/data_folder.h"
#include "app/macos/voice/voice.h"
#include "app/upgrade.h"

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;

// Members are initialized in the order the class declares them, so started has to be declared
// before next_tick and map_due, which copy it and are thus due at once.
UiState::UiState(boost::asio::ip::tcp::endpoint bound, std::unique_ptr<DesktopWindow> desktop,
                 std::unique_ptr<appkit::Popover> quick, MenuBar bar, Preferences loaded)
    : started(base::now()), address(bound), window(std::move(desktop)), popover(std::move(quick)),
      menu_bar(std::move(bar)), controls(ControlSettings::load()), next_tick(started),
      map_due(started), preferences(loaded),
      permission_setup_pending(
          !upgrade::settings(data_folder::root()).macos_permissions_setup_seen),
      requests{.microphone_answered = voice::microphone_answered} {}

void UiState::reset_scroll() {
    // Has to come first, as it reads the views released below.
    keep_typed();
    scroll_view.reset();
    text_boxes.clear();
    port_field.reset();
    block_view.reset();
    scroll_offset = 0;
}

void UiState::keep_typed() {
    FieldTexts now = field_texts();
    // Without a live view the kept text is left alone.
    if (port_field) typed_port.keep(std::move(now.port));
    if (block_view) typed_block.keep(std::move(now.block));
}

FieldTexts UiState::field_texts() const {
    FieldTexts now{typed_port.shown(), typed_block.shown()};
    if (port_field) {
        // While the field is being edited its text is the editor's.
        const appkit::TextView* editor = port_field->current_editor();
        now.port = editor ? editor->string() : port_field->text;
    }
    if (block_view) now.block = block_view->string();
    return now;
}

void UiState::tie_status() {
    status_fields = field_texts();
}

void UiState::drop_outdated_status() {
    FieldTexts now = field_texts();
    if (now == status_fields) return;
    status_fields = std::move(now);
    if (status.empty()) return;
    // The label is cleared in place because tick holds off the render while a field is being
    // edited.
    status.clear();
    if (status_label) {
        status_label->text.clear();
        status_label->needs_display = true;
    }
}

void UiState::revert_typed() {
    // The views go without a call to keep_typed, which would store the discarded text again.
    typed_port.typed.reset();
    typed_block.typed.reset();
    port_field.reset();
    block_view.reset();
}

void UiState::apply_appearance(Appearance appearance) {
    shell_ui::apply_appearance(appearance);
}

bool UiState::is_dark() const {
    return shell_ui::is_dark();
}

} // namespace app::macos::shell_ui
