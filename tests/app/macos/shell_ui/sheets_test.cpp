/*
 * Checks how the shell shows macOS permissions and acts on the answers to its permission sheets.
 * The row tests change the simulated permission state or the voice globals, call update() and read
 * the labels. The sheet tests present a sheet on the window and answer it through end_sheet(),
 * whose response number stands for the button pressed. They then look at the page shown, the saved
 * setup flag, the request counters of the simulated Mac and, for a reset, the agent's stop state
 * and whether the app quit.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/shell_ui/permission_sheets.h"
#include "app/macos/voice/state.h"
#include "window_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace shell_test;
namespace page = shell_ui::page;
using platform::appkit::FIRST_BUTTON_RESPONSE;
using shell_ui::layout::colour;

// A missing file and a missing key both read as "not seen", so a test may call this before
// anything was saved.
bool setup_seen(const WindowFixture& w) {
    auto text = testing_support::read_file(w.home.data() / "settings.json");
    if (!text) return false;
    return nlohmann::json::parse(*text).value("macos_permissions_setup_seen", false);
}

TEST(PermissionRows, WriteTheirLabelOnlyWhenTheStateChanges) {
    WindowFixture w;
    auto label = std::make_shared<appkit::Label>("", base::Rect{});
    // The first colour is used when access is granted and the second when it is missing. The last
    // number selects the permission: 0 follows accessibility here, and 2 follows input monitoring
    // below.
    shell_ui::PermissionRow row{label, 0x3b6d11, 0xa32d2d, 2, 0};
    row.update();
    EXPECT_EQ(label->text, "Доступ есть");
    // Text put in by hand exposes needless writes: had update() written the label again with the
    // state unchanged, "untouched" would be gone.
    label->text = "untouched";
    row.update();
    EXPECT_EQ(label->text, "untouched");
    w.mac.permission_state().accessibility = false;
    row.update();
    EXPECT_EQ(label->text, "Нет доступа");
    EXPECT_EQ(label->color, colour(0xa32d2d));

    // Input Monitoring counts as granted while the app's own event tap runs.
    w.mac.permission_state().listen_event = false;
    shell_ui::PermissionRow keys{label, 0x3b6d11, 0xa32d2d, 2, 2};
    keys.update();
    EXPECT_EQ(label->text, "Нет доступа");
    app::macos::HOTKEY_ACTIVE = true;
    // The listen_event permission is still false here, so the running hotkey flag alone turns the
    // row to granted, in both text and colour.
    keys.update();
    EXPECT_EQ(label->text, "Клавиши доступны");
    EXPECT_EQ(label->color, colour(0x3b6d11));
}

TEST(PermissionRows, SpeechModelRowFollowsTheVoiceState) {
    WindowFixture w;
    shell_ui::VoiceModelView view{std::make_shared<appkit::Label>("", base::Rect{}),
                                  std::make_shared<appkit::Button>("", base::Rect{}),
                                  std::make_shared<appkit::ProgressIndicator>(base::Rect{})};
    {
        // The message text is shared under this mutex. The inner scope gives the lock up before
        // view.update(), which reads the same text.
        std::lock_guard lock(app::macos::voice::MESSAGE.mutex);
        app::macos::voice::MESSAGE.text = "Голос: не получилось";
    }
    app::macos::voice::MODEL_DOWNLOADING = true;
    app::macos::voice::MODEL_PROGRESS = 42;
    // A running download takes precedence over the stored message: the hint shows 42%, and the
    // progress bar takes the place of the download button.
    view.update();
    EXPECT_EQ(view.hint->text, "Скачиваю модель Whisper… 42%");
    EXPECT_TRUE(view.download->hidden);
    EXPECT_FALSE(view.progress->hidden);
    EXPECT_EQ(view.progress->value, 42);

    app::macos::voice::MODEL_DOWNLOADING = false;
    // With the download over, the message set earlier comes through, and the button is back so
    // that the download can be tried again.
    view.update();
    EXPECT_EQ(view.hint->text, "Голос: не получилось");
    EXPECT_FALSE(view.download->hidden);
    EXPECT_TRUE(view.progress->hidden);

    {
        std::lock_guard lock(app::macos::voice::MESSAGE.mutex);
        app::macos::voice::MESSAGE.text.clear();
    }
    // With the message cleared and the model present, the hint depends on the microphone
    // permission and the voice switch, and there is nothing to download.
    app::macos::voice::MODEL_MISSING = false;
    struct Case {
        bool enabled;
        platform::MicrophoneStatus microphone;
        const char* hint;
    };
    for (const Case& c :
         {Case{true, platform::MicrophoneStatus::denied, "Разрешите Pavonix доступ к микрофону."},
          Case{true, platform::MicrophoneStatus::authorised,
               "Удерживайте клавишу и скажите команду. Чтобы выбрать чат, начните с имени "
               "приложения."},
          Case{false, platform::MicrophoneStatus::authorised, "Голосовые команды выключены."}}) {
        app::macos::voice::VOICE_ENABLED = c.enabled;
        w.mac.permission_state().microphone = c.microphone;
        view.update();
        EXPECT_EQ(view.hint->text, c.hint);
        EXPECT_TRUE(view.download->hidden);
    }
}

TEST(PermissionSheets, FirstRunSheetIsShownOnlyForMissingPermissions) {
    WindowFixture w;
    w.show(page::OVERVIEW);
    w.ui.permission_setup_pending = true;
    shell_ui::present_permission_setup(w.ui, &w.target);
    // The pending mark is used up even though no permission is missing and no sheet appears. The
    // setup is not recorded as seen in that case.
    EXPECT_FALSE(w.ui.permission_setup_pending);
    EXPECT_FALSE(w.ui.window->attached_sheet());
    EXPECT_FALSE(setup_seen(w));
}

TEST(PermissionSheets, FirstRunSheetRequestsTheMissingOnesAndOpensSettings) {
    WindowFixture w("ru", 1000, 760);
    // One permission is taken away, so the sheet's text must name that one alone.
    w.mac.permission_state().screen_capture = false;
    w.show(page::ACTIVITY);
    shell_ui::present_permission_setup(w.ui, &w.target);
    const auto& sheet = w.ui.window->attached_sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message_text, "Разрешения macOS");
    EXPECT_EQ(sheet->informative_text,
              "Pavonix нужны системные разрешения для работы с экраном и управления "
              "приложениями.\n\nЗапись экрана\n\nПосле выдачи разрешений может потребоваться "
              "перезапуск Pavonix.");
    EXPECT_EQ(sheet->buttons, (std::vector<std::string>{"Запросить разрешения", "Позже"}));
    w.png("sheet-first-run");

    // The first button asks for the permissions. It records the setup as seen, moves from Activity
    // to Settings and requests screen capture once; accessibility is already granted, so its
    // prompt count stays 0.
    w.ui.window->end_sheet(FIRST_BUTTON_RESPONSE);
    EXPECT_FALSE(w.ui.window->attached_sheet());
    EXPECT_TRUE(setup_seen(w));
    EXPECT_EQ(w.ui.page, page::SETTINGS);
    EXPECT_EQ(w.mac.permission_state().screen_capture_requests, 1);
    EXPECT_EQ(w.mac.permission_state().accessibility_prompts, 0);
    EXPECT_TRUE(w.ui.port_field); // the Settings page is drawn

    // Answered while the Settings page is shown, the page still has its controls.
    w.mac.permission_state().accessibility = false;
    // The setup is already recorded as seen, yet the sheet is presented again, so that record does
    // not hold back a direct call.
    shell_ui::present_permission_setup(w.ui, &w.target);
    w.ui.window->end_sheet(FIRST_BUTTON_RESPONSE);
    EXPECT_TRUE(w.ui.port_field);
    EXPECT_TRUE(w.ui.block_view);
    EXPECT_EQ(w.mac.permission_state().accessibility_prompts, 1);

    WindowFixture later;
    later.mac.permission_state().accessibility = false;
    later.mac.permission_state().screen_capture = false;
    later.show(page::OVERVIEW);
    shell_ui::present_permission_setup(later.ui, &later.target);
    ASSERT_TRUE(later.ui.window->attached_sheet());
    // With two permissions missing, the sheet lists them one to a line, accessibility before
    // screen recording.
    EXPECT_NE(later.ui.window->attached_sheet()->informative_text.find(
                  "Универсальный доступ\nЗапись экрана"),
              std::string::npos);
    // One past the first response is the second button, "Позже". It records the setup as seen too,
    // but stays on the Overview page and requests nothing.
    later.ui.window->end_sheet(FIRST_BUTTON_RESPONSE + 1);
    EXPECT_TRUE(setup_seen(later));
    EXPECT_EQ(later.ui.page, page::OVERVIEW);
    EXPECT_EQ(later.mac.permission_state().screen_capture_requests, 0);
}

TEST(PermissionSheets, ResetOutsideAnAppBundleStopsTheAgentAndReportsTheFailure) {
    WindowFixture w("en");
    w.show(page::SETTINGS);
    shell_ui::confirm_permission_reset(w.ui, &w.target);
    ASSERT_TRUE(w.ui.window->attached_sheet());
    EXPECT_EQ(w.ui.window->attached_sheet()->message_text,
              "Reset all macOS permissions for Pavonix?");
    EXPECT_EQ(w.ui.window->attached_sheet()->buttons,
              (std::vector<std::string>{"Cancel", "Reset permissions"}));
    w.png("sheet-reset-en");

    // Cancel changes nothing.
    auto in_flight = app::macos::activity::permit();
    // Cancel is the first button of this sheet, so the response that agrees on the first-run sheet
    // declines here. The permit staying valid shows that the agent was not interrupted.
    w.ui.window->end_sheet(FIRST_BUTTON_RESPONSE);
    EXPECT_TRUE(in_flight.check());

    shell_ui::confirm_permission_reset(w.ui, &w.target);
    shell_ui::confirm_permission_reset(w.ui, &w.target); // one sheet at a time
    // Read just before the confirmation, so that the check for voice + 1 below proves a single
    // step of the generation.
    auto voice = app::macos::voice::VOICE_GENERATION.load();
    testing::internal::CaptureStderr();
    w.ui.window->end_sheet(shell_ui::RESET_PERMISSIONS_RESPONSE);
    std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderr_text, "Pavonix: could not reset macOS permissions: Launch Pavonix as a macOS "
                           "app to reset its permissions.\n");
    // One answer leaves no sheet attached, so the second confirm_permission_reset() call did not
    // queue another behind the first.
    EXPECT_FALSE(w.ui.window->attached_sheet());
    // The agent stays stopped although the reset failed. This stop is not a pause by the user, so
    // USER_PAUSED remains false.
    EXPECT_TRUE(app::macos::activity::stopped());
    EXPECT_FALSE(app::macos::activity::USER_PAUSED.load());
    EXPECT_EQ(app::macos::voice::VOICE_GENERATION.load(), voice + 1);
    EXPECT_EQ(w.ui.status, "Could not reset macOS permissions.");
    EXPECT_TRUE(w.label("Could not reset macOS permissions."));
    EXPECT_FALSE(w.mac.app_terminated());
    // The attempt ended before any reset was passed to the system.
    EXPECT_TRUE(w.mac.system_state().resets.empty());
}

TEST(PermissionSheets, ResetRunsTccutilAndQuitsOnSuccess) {
    WindowFixture w;
    // With a bundle identifier the reset goes as far as tccutil. Status 1 makes it fail, and its
    // error output appears in the log line trimmed of outer whitespace, after the status: "tccutil
    // (1): ...".
    w.mac.system_state().bundle_identifier = "com.example.pavonix";
    w.mac.system_state().reset_status = 1;
    w.mac.system_state().reset_standard_error = "  tccutil: No such bundle identifier\n";
    w.show(page::SETTINGS);
    shell_ui::confirm_permission_reset(w.ui, &w.target);
    testing::internal::CaptureStderr();
    w.ui.window->end_sheet(shell_ui::RESET_PERMISSIONS_RESPONSE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Pavonix: could not reset macOS permissions: tccutil (1): tccutil: No such bundle "
              "identifier\n");
    EXPECT_EQ(w.ui.status, "Не удалось сбросить разрешения macOS.");
    // A failed reset must leave the app running, so that the person can read the status and try
    // again.
    EXPECT_FALSE(w.mac.app_terminated());

    // The same window is used for a second attempt, so a failure must not block a retry. The list
    // of resets then holds the identifier twice, once for the failed run and once for this one.
    w.mac.system_state().reset_status = 0;
    shell_ui::confirm_permission_reset(w.ui, &w.target);
    w.ui.window->end_sheet(shell_ui::RESET_PERMISSIONS_RESPONSE);
    EXPECT_EQ(w.mac.system_state().resets,
              (std::vector<std::string>{"com.example.pavonix", "com.example.pavonix"}));
    EXPECT_TRUE(w.mac.app_terminated());
    EXPECT_TRUE(setup_seen(w));
}

} // namespace
