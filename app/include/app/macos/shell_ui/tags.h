// The names of the desktop window's controls, written once: the tags that the window's
// buttons, the status menu's items and the quick popover's buttons carry (`Actions::command`
// turns each into its effect), the window's pages, the actions the controls send and the
// kinds of the voice pop-up buttons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace app::macos::shell_ui {

// The window's pages; a page's sidebar button carries its number as its tag.
namespace page {
inline constexpr std::uint64_t OVERVIEW = 0;
inline constexpr std::uint64_t ACTIVITY = 1;
inline constexpr std::uint64_t SCREEN_MAP = 2;
inline constexpr std::uint64_t CONNECTION = 3;
inline constexpr std::uint64_t SETTINGS = 5;
} // namespace page

namespace tag {

// The tag of a page's button: the page's number.
constexpr std::int64_t of_page(std::uint64_t page) {
    return static_cast<std::int64_t>(page);
}

// A tag that switches a process-wide flag is named after it with _TOGGLE, never the flag's own
// name.

// The status menu's items, which the popover and the window carry too.
inline constexpr std::int64_t OPEN_WINDOW = 10;
inline constexpr std::int64_t PAUSE = 11; // pause, or resume while stopped
inline constexpr std::int64_t READ_ONLY_TOGGLE = 12;
inline constexpr std::int64_t PIXELS_ONLY_TOGGLE = 13;
inline constexpr std::int64_t QUIT = 14;
inline constexpr std::int64_t QUICK_PANEL = 16;

// Copies to the pasteboard.
inline constexpr std::int64_t COPY_URL = 15;
inline constexpr std::int64_t COPY_MAP = 20;
inline constexpr std::int64_t COPY_PROMPT = 21;
inline constexpr std::int64_t COPY_CONFIG = 23;

// The Screen map page.
inline constexpr std::int64_t REFRESH_MAP = 17;
inline constexpr std::int64_t MAP_AUTO_REFRESH = 18;

// UI preferences.
inline constexpr std::int64_t INDICATOR_TOGGLE = 19;
inline constexpr std::int64_t APPEARANCE_SYSTEM = 30;
inline constexpr std::int64_t APPEARANCE_LIGHT = 31;
inline constexpr std::int64_t APPEARANCE_DARK = 32;

// A selected segment item: no command, so clicking it changes nothing.
inline constexpr std::int64_t SELECTED_SEGMENT = 27;

// Permissions: the privacy pane of one kind, or the reset of them all.
inline constexpr std::int64_t PERMISSION_ACCESSIBILITY = 40;
inline constexpr std::int64_t PERMISSION_SCREEN_RECORDING = 41;
inline constexpr std::int64_t PERMISSION_INPUT_MONITORING = 42;
inline constexpr std::int64_t PERMISSION_MICROPHONE = 46;
inline constexpr std::int64_t PERMISSION_RESET = 60;

// Dictation.
inline constexpr std::int64_t VOICE_TOGGLE = 44;
inline constexpr std::int64_t MODEL_DOWNLOAD = 45;
inline constexpr std::int64_t VOICE_SEND = 59;

// Settings kept in process-wide flags.
inline constexpr std::int64_t TAKEOVER = 47;
inline constexpr std::int64_t SHARE_OVERLAYS_TOGGLE = 48;

// Settings kept in the window's copy of settings.json.
inline constexpr std::int64_t START_HIDDEN = 51;
inline constexpr std::int64_t ANSWER_PANEL = 52;
inline constexpr std::int64_t HOTKEY = 53;
inline constexpr std::int64_t DETECTOR = 54;
inline constexpr std::int64_t OCR_AUTO = 55;
inline constexpr std::int64_t OCR_ON = 56;
inline constexpr std::int64_t OCR_OFF = 57;

// The rest of the Settings page.
inline constexpr std::int64_t LOGIN_ITEM = 43;
inline constexpr std::int64_t SETTINGS_FOLDER = 50;
inline constexpr std::int64_t SAVE_SERVER = 58;

// The Connection page's client buttons: the first one plus the client's index in the full
// list of clients.
inline constexpr std::int64_t FIRST_CLIENT = 100;
inline constexpr std::int64_t LAST_CLIENT = 108;
constexpr std::int64_t client(std::size_t index) {
    return FIRST_CLIENT + static_cast<std::int64_t>(index);
}

// The Activity page's rows: the first one plus the record's id.
inline constexpr std::int64_t FIRST_ENTRY = 1000;
constexpr std::int64_t entry(std::uint64_t id) {
    return FIRST_ENTRY + static_cast<std::int64_t>(id);
}

// Tags of pop-up buttons and their items, which send actions of their own: the language
// popup, and the map popup's item for the most recent visible window (the others carry
// their window's number).
inline constexpr std::int64_t LANGUAGE_POPUP = 0;
inline constexpr std::int64_t FRONT_WINDOW_ITEM = 0;

} // namespace tag

// The kinds of the voice pop-up buttons, each popup's tag: what `voice::choices` lists.
namespace voice_popup {
inline constexpr int KEY = 0;
inline constexpr int MICROPHONE = 1;
inline constexpr int LANGUAGE = 2;
inline constexpr int TARGET = 3;
inline constexpr int SEND_MODE = 4;
} // namespace voice_popup

// The actions the controls send.
namespace selector {
// Every button of the window and the popover.
inline constexpr std::string_view WINDOW_COMMAND = "windowCommand:";
// Every item of the status menu.
inline constexpr std::string_view MENU_COMMAND = "menuCommand:";
inline constexpr std::string_view STATUS_ITEM_CLICKED = "statusItemClicked:";
inline constexpr std::string_view MAP_WINDOW_CHANGED = "mapWindowChanged:";
inline constexpr std::string_view SETTINGS_LANGUAGE_CHANGED = "settingsLanguageChanged:";
inline constexpr std::string_view VOICE_PREFERENCE_CHANGED = "voicePreferenceChanged:";
} // namespace selector

} // namespace app::macos::shell_ui
