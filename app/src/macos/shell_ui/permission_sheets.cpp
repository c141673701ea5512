/*
 * Runs two sheets on the main window: one asks for the macOS permissions still lacking, the other
 * confirms clearing them all. Each sheet hands the pressed button, through its completion, to a
 * matching answer function. The setup answer can open the settings page and issue the requests;
 * the reset answer stops running work, clears the permissions and ends the application. Where an
 * answer redraws the page, it first drops `rendered`, since render() returns early when the new
 * snapshot equals the old one.
 */
#include "app/macos/shell_ui/permission_sheets.h"

#include "app/macos/core/activity.h"
#include "app/macos/shell_ui/permission_rows.h"
#include "app/macos/shell_ui/ui_state.h"
#include "app/macos/voice/state.h"
#include "app/upgrade.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/i18n.h"
#include "platform/appkit/app_object.h"
#include "platform/backend.h"
#include "platform/permissions.h"
#include "platform/system.h"

#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string_view>

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;
using engine::i18n::tr;
using permissions::Kind;

namespace {

constexpr std::string_view RESET_FAILED = "Не удалось сбросить разрешения macOS.";
constexpr std::string_view NO_BUNDLE =
    "Для сброса разрешений запустите Pavonix как приложение macOS.";

// A failed save is written to stderr and goes no further, so the callers carry on with the
// person's choice even when the mark could not be stored.
void save_setup_seen() {
    if (auto saved = upgrade::set_option("macos_permissions_setup_seen", true); !saved)
        std::fprintf(stderr, "Pavonix: could not save permission setup state: %s\n",
                     saved.error().c_str());
}

// The reset itself: the bundle identifier, then tccutil.
base::Result<> reset_permissions() {
    auto& system = platform::backend().system();
    // The reset is made for one bundle identifier; without one there is nothing to name to the
    // system, and the person is told to start the application as a bundle.
    auto bundle = system.bundle_identifier();
    if (!bundle) return base::err(tr(NO_BUNDLE));
    auto ended = system.reset_privacy_permissions(*bundle);
    // Two failures are told apart: a call that gave no result passes its own error on, while a
    // finished tool with a non-zero status gives a message. Status 1 with "denied\n" on its error
    // stream reads "tccutil (1): denied".
    if (!ended) return base::err(ended.error());
    if (ended->status != 0)
        return base::err(fmt::format("tccutil ({}): {}", ended->status,
                                     base::trim(base::utf8_lossy(ended->standard_error))));
    return {};
}

} // namespace

void present_permission_setup(UiState& ui, appkit::Target* target) {
    // Cleared before the checks, so the early return below does not leave the setup pending.
    ui.permission_setup_pending = false;
    std::vector<Kind> missing;
    auto& system = platform::backend().permissions();
    if (!system.accessibility_trusted(false)) missing.push_back(Kind::accessibility);
    if (!system.screen_capture_access()) missing.push_back(Kind::screen_recording);
    if (missing.empty() || !ui.window) return;
    std::string names;
    for (Kind kind : missing)
        names += (names.empty() ? "" : "\n") + permission_name(kind);
    appkit::Alert alert;
    alert.message_text = tr("Разрешения macOS");
    alert.informative_text = fmt::format(
        "{}\n\n{}\n\n{}",
        tr("Pavonix нужны системные разрешения для работы с экраном и управления приложениями."),
        names, tr("После выдачи разрешений может потребоваться перезапуск Pavonix."));
    alert.buttons = {tr("Запросить разрешения"), tr("Позже")};
    // Escape puts the request off, as Later does.
    alert.cancel_button = 1;
    // `missing` is copied because the answer can come after this function has returned. `ui` and
    // `target` are not copied and must outlive the sheet.
    alert.completion = [&ui, target, missing](int response) {
        permission_setup_answer(ui, target, response, missing);
    };
    appkit::Alert::begin_sheet(*ui.window, std::move(alert));
}

void permission_setup_answer(UiState& ui, appkit::Target* target, int response,
                             const std::vector<Kind>& missing) {
    // Comes before the response is looked at, so putting the request off marks the setup as seen
    // too.
    save_setup_seen();
    if (response != REQUEST_PERMISSIONS_RESPONSE) return;
    ui.reset_scroll();
    ui.page = page::SETTINGS;
    for (Kind kind : missing)
        ui.requests.request(kind);
    // The page's controls were just forgotten: it is drawn anew even when it was shown.
    ui.rendered.reset();
    ui.render(target);
}

bool has_attached_sheet(const appkit::Window& window) {
    return window.attached_sheet().has_value();
}

void confirm_permission_reset(UiState& ui, appkit::Target* target) {
    // A window that already carries a sheet gets no second one; the request is dropped, not
    // queued.
    if (!ui.window || has_attached_sheet(*ui.window)) return;
    appkit::Alert alert;
    alert.message_text = tr("Сбросить все системные разрешения Pavonix?");
    alert.informative_text =
        tr("Pavonix остановит текущие действия и закроется. Чтобы снова пользоваться "
           "управлением экраном и голосом, выдайте разрешения в настройках Pavonix.");
    alert.buttons = {tr("Отмена"), tr("Сбросить разрешения")};
    // The index counts from zero in `buttons`. Cancel stands first here, unlike in the setup
    // sheet, so Escape leaves the permissions alone.
    alert.cancel_button = 0;
    alert.completion = [&ui, target](int response) {
        permission_reset_answer(ui, target, response);
    };
    appkit::Alert::begin_sheet(*ui.window, std::move(alert));
}

void permission_reset_answer(UiState& ui, appkit::Target* target, int response) {
    if (response != RESET_PERMISSIONS_RESPONSE) return;
    // Agent work and dictation are ended before the permissions they rely on are withdrawn. A
    // reset that then fails does not start them again.
    activity::stop();
    voice::VOICE_GENERATION.fetch_add(1);
    if (voice::DICTATING.load()) voice::send_edge(voice::Edge::Cancel);
    if (auto reset = reset_permissions(); !reset) {
        std::fprintf(stderr, "Pavonix: could not reset macOS permissions: %s\n",
                     reset.error().c_str());
        ui.status = tr(RESET_FAILED);
        // The status message is not part of the page's snapshot: only a forced rebuild shows
        // it now.
        ui.rendered.reset();
        ui.render(target);
        // Must follow render(), which lets go of the old status label while it rebuilds the page.
        ui.tie_status();
        return;
    }
    // The mark has to be stored before termination is asked for, as nothing after that call can be
    // counted on to run.
    save_setup_seen();
    platform::appkit::terminate_application();
}

} // namespace app::macos::shell_ui
