/*
 * Supplies the permission names and states and refreshes the widgets that show them and the voice
 * model. Both update methods read the current state each time they are called and avoid rewriting
 * text that hasn't changed, so they can be called repeatedly.
 */
#include "app/macos/shell_ui/permission_rows.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/permissions.h"
#include "app/macos/shell_ui/layout.h"
#include "app/macos/voice/cycle.h"
#include "app/macos/voice/state.h"
#include "engine/i18n.h"
#include "platform/backend.h"
#include "platform/permissions.h"

#include <array>
#include <string_view>

namespace app::macos::shell_ui {

using engine::i18n::tr;
using permissions::Kind;

namespace {

// Indexed by the numeric value of Kind without a range check, so the order and number of names
// must follow the enum.
constexpr std::array<std::string_view, 4> NAMES = {
    "Универсальный доступ",
    "Запись экрана",
    "Мониторинг ввода",
    "Микрофон",
};

} // namespace

std::string permission_name(Kind kind) {
    return tr(NAMES[static_cast<std::size_t>(kind)]);
}

bool permission_granted(Kind kind) {
    auto& system = platform::backend().permissions();
    switch (kind) {
    case Kind::accessibility:
        return system.accessibility_trusted(false);
    case Kind::screen_recording:
        return system.screen_capture_access();
    case Kind::input_monitoring:
        // An active hotkey counts as access even when the system query says no.
        return system.listen_event_access() || HOTKEY_ACTIVE.load();
    case Kind::microphone:
        return permissions::microphone_authorised();
    }
    return false;
}

void PermissionRow::update() {
    bool granted = permission_granted(static_cast<Kind>(kind));
    std::uint8_t now = granted ? 1 : 0;
    // The new state is stored before the label is checked, so a label attached later stays as it
    // is until the answer changes.
    if (now == state) return;
    state = now;
    if (!label) return;
    if (!granted)
        label->text = tr("Нет доступа");
    else if (static_cast<Kind>(kind) == Kind::input_monitoring)
        label->text = tr("Клавиши доступны");
    else
        label->text = tr("Доступ есть");
    label->color = layout::colour(granted ? granted_colour : missing_colour);
}

void VoiceModelView::update() {
    bool downloading = voice::MODEL_DOWNLOADING.load();
    std::string text;
    if (downloading) {
        text = tr("Скачиваю модель Whisper… {percent}%",
                  {{"percent", std::to_string(voice::MODEL_PROGRESS.load())}});
    } else {
        {
            // Holds the lock just for the copy, so translation and widget work run without it.
            std::lock_guard lock(voice::MESSAGE.mutex);
            text = voice::MESSAGE.text;
        }
        // A pending message is kept as it is and outranks the hints below, which go from a missing
        // model to the microphone and then to the voice switch.
        if (!text.empty()) {
        } else if (voice::MODEL_MISSING.load()) {
            text = tr("Скачайте модель для локального распознавания.");
        } else if (!permissions::microphone_authorised()) {
            text = tr(voice::MICROPHONE_TEXT);
        } else if (voice::VOICE_ENABLED.load()) {
            text = tr("Удерживайте клавишу и скажите команду. Чтобы выбрать чат, начните с "
                      "имени приложения.");
        } else {
            text = tr("Голосовые команды выключены.");
        }
    }
    // Writing the same text again would disturb a selection in it.
    if (hint && hint->text != text) hint->text = std::move(text);
    // Offered only while the model is missing and no download is running.
    if (download) download->hidden = downloading || !voice::MODEL_MISSING.load();
    if (progress) {
        progress->hidden = !downloading;
        progress->value = voice::MODEL_PROGRESS.load();
    }
}

} // namespace app::macos::shell_ui
