/*
 * Turns clicks and menu choices of the macOS interface into changes of the shared UI state,
 * settings and services. perform sorts an event by its selector: button and menu tags go to
 * command, which handles page tags itself and offers others to the command groups until one
 * accepts. Most commands then share one ending that saves changed preferences and redraws what is
 * visible, whereas pop-up choices have their own handlers. Handlers that can run without a UI
 * state check for it first, and settings.json is written before the matching in-memory setting
 * changes.
 */
#include "app/macos/shell_ui/actions.h"

#include "app/access.h"
#include "app/clients/setup.h"
#include "app/clients/table.h"
#include "app/data_folder.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/shell_ui/installation.h"
#include "app/macos/shell_ui/permission_sheets.h"
#include "app/macos/voice/model.h"
#include "app/macos/voice/voice.h"
#include "app/upgrade.h"
#include "engine/i18n.h"
#include "platform/appkit/app_object.h"
#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "platform/backend.h"
#include "platform/workspace.h"

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

namespace app::macos::shell_ui {

namespace {

namespace appkit = platform::appkit;
using engine::i18n::tr;

constexpr std::string_view SAVED = "Сохранено";
constexpr std::string_view SAVED_AFTER_RESTART = "Сохранено · вступит в силу после перезапуска";

// Compares with the listed pages one by one, so a new page's button does nothing until its page is
// added here.
bool is_page(std::int64_t tag) {
    for (std::uint64_t p :
         {page::OVERVIEW, page::ACTIVITY, page::SCREEN_MAP, page::CONNECTION, page::SETTINGS})
        if (tag == tag::of_page(p)) return true;
    return false;
}

// The permission kind of a permission button.
std::optional<permissions::Kind> permission_of(std::int64_t tag) {
    switch (tag) {
    case tag::PERMISSION_ACCESSIBILITY:
        return permissions::Kind::accessibility;
    case tag::PERMISSION_SCREEN_RECORDING:
        return permissions::Kind::screen_recording;
    case tag::PERMISSION_INPUT_MONITORING:
        return permissions::Kind::input_monitoring;
    case tag::PERMISSION_MICROPHONE:
        return permissions::Kind::microphone;
    // An empty result makes permission_command decline the tag, and the search goes on to the next
    // group.
    default:
        return std::nullopt;
    }
}

// Gives the text stored under the "ocr" key of settings.json. Auto leaves the switch and gets its
// name from the last return.
std::string_view ocr_name(upgrade::Ocr ocr) {
    switch (ocr) {
    case upgrade::Ocr::On:
        return "on";
    case upgrade::Ocr::Off:
        return "off";
    case upgrade::Ocr::Auto:
        break;
    }
    return "auto";
}

// The folder's file URL, its path percent-encoded as a file URL carries it.
std::string file_url(const std::filesystem::path& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Bytes are taken as unsigned because isalnum must not get a negative value and c >> 4 must
    // stay within the 16 hex digits. A space, 0x20, becomes "%20", and each byte of a multi-byte
    // character is encoded separately.
    for (unsigned char c : path.string()) {
        bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += HEX[c >> 4];
            url += HEX[c & 15];
        }
    }
    return url + "/";
}

// common_ending applies and saves preferences only when this returns false. A field added to
// Preferences has to be compared here too, or a change to it alone would be neither applied nor
// written.
bool same(const Preferences& a, const Preferences& b) {
    return a.appearance == b.appearance && a.readonly == b.readonly &&
           a.pixels_only == b.pixels_only && a.indicator == b.indicator;
}

// What follows a command's effect: the common ending, or nothing more. None: the tag is not
// one of the group's.
enum class After { common_ending, nothing };
using Handled = std::optional<After>;

// The status menu's commands, which the popover and the window share.
Handled agent_command(Actions& actions, UiState& ui, std::int64_t tag) {
    switch (tag) {
    case tag::OPEN_WINDOW:
        actions.open();
        break;
    case tag::PAUSE:
        if (activity::stopped())
            activity::resume();
        else
            activity::pause();
        break;
    case tag::READ_ONLY_TOGGLE:
        // Only the copy in memory flips here. common_ending notices the difference from the
        // earlier snapshot, then applies and saves it.
        ui.preferences.readonly = !ui.preferences.readonly;
        break;
    case tag::PIXELS_ONLY_TOGGLE:
        ui.preferences.pixels_only = !ui.preferences.pixels_only;
        // Moves the map's due time to now, because the setting just changed affects how the screen
        // is read.
        ui.map_due = base::now();
        break;
    case tag::QUIT:
        appkit::terminate_application();
        break;
    case tag::QUICK_PANEL:
        // The panel is filled before it is shown. common_ending leaves out its own refresh for
        // this tag, so the work is not done twice.
        ui.refresh_quick(&actions);
        if (ui.popover && ui.menu_bar.button) {
            // A frame's origin is in the parent's coordinates, while the popover is anchored in
            // the button's own. Hence only the width and height are used, with the origin at 0, 0.
            const base::Rect& frame = ui.menu_bar.button->frame;
            ui.popover->show({0, 0, frame.width, frame.height}, ui.menu_bar.button.get(),
                             appkit::RectEdge::min_y);
        }
        break;
    default:
        return std::nullopt;
    }
    return After::common_ending;
}

Handled copy_command(Actions&, UiState& ui, std::int64_t tag) {
    switch (tag) {
    case tag::COPY_URL:
        ui.copy(ui.server_url());
        break;
    case tag::COPY_MAP: {
        // Takes a separate copy, so the text being copied does not depend on ui.map staying
        // unchanged during the call.
        std::string text = ui.map.text;
        ui.copy(text);
        break;
    }
    case tag::COPY_PROMPT:
        ui.copy(ui.connection_prompt(true));
        break;
    case tag::COPY_CONFIG:
        ui.copy(ui.client_config(true));
        break;
    default:
        return std::nullopt;
    }
    return After::common_ending;
}

Handled map_command(Actions&, UiState& ui, std::int64_t tag) {
    switch (tag) {
    case tag::REFRESH_MAP:
        ui.refresh_map(true);
        break;
    case tag::MAP_AUTO_REFRESH:
        ui.map_auto_refresh = !ui.map_auto_refresh;
        ui.map_due = base::now();
        break;
    default:
        return std::nullopt;
    }
    return After::common_ending;
}

// These commands touch only the preferences in memory and leave applying and saving to
// common_ending. Choosing the appearance already in use makes no difference to the snapshot, so
// nothing is written.
Handled preference_command(Actions&, UiState& ui, std::int64_t tag) {
    switch (tag) {
    case tag::INDICATOR_TOGGLE:
        ui.preferences.indicator = !ui.preferences.indicator;
        break;
    case tag::APPEARANCE_SYSTEM:
        ui.preferences.appearance = Appearance::System;
        break;
    case tag::APPEARANCE_LIGHT:
        ui.preferences.appearance = Appearance::Light;
        break;
    case tag::APPEARANCE_DARK:
        ui.preferences.appearance = Appearance::Dark;
        break;
    default:
        return std::nullopt;
    }
    return After::common_ending;
}

Handled permission_command(Actions& actions, UiState& ui, std::int64_t tag) {
    if (tag == tag::PERMISSION_RESET) {
        confirm_permission_reset(ui, &actions);
        // The confirmation takes over from here with its own access to the state and actions, so
        // no redraw follows.
        return After::nothing;
    }
    auto kind = permission_of(tag);
    if (!kind) return std::nullopt;
    ui.requests.activate(*kind);
    return After::common_ending;
}

Handled voice_command(Actions&, UiState&, std::int64_t tag) {
    switch (tag) {
    case tag::VOICE_TOGGLE:
        voice::toggle();
        break;
    case tag::MODEL_DOWNLOAD:
        voice::download();
        break;
    case tag::VOICE_SEND:
        voice::toggle_send();
        break;
    default:
        return std::nullopt;
    }
    return After::common_ending;
}

// A setting kept in a process-wide flag: the flag and settings.json's key change together.
void settings_static_toggle(UiState& ui, std::int64_t tag) {
    const bool takeover = tag == tag::TAKEOVER;
    // This is the new value, the opposite of the current flag. If writing it fails, the flag keeps
    // its old value and the error becomes the status.
    bool value = !(takeover ? ALLOW_TAKEOVER : SHARE_OVERLAYS).load();
    auto written = upgrade::set_option(takeover ? "allow_takeover" : "share_overlays", value);
    if (!written) {
        ui.status = written.error();
        return;
    }
    if (takeover)
        set_allow_takeover(value);
    else
        set_share_overlays(value);
    activity::settings_changed();
    ui.status.clear();
}

// A setting kept in the window's copy of settings.json: the copy changes once the file did.
void settings_control_toggle(UiState& ui, std::int64_t tag) {
    // The change is made on a copy, so a failed write returns with ui.controls still as it was.
    ControlSettings next = ui.controls;
    std::string_view key;
    nlohmann::ordered_json value;
    std::string_view message = SAVED;
    switch (tag) {
    case tag::START_HIDDEN:
        key = "start_hidden";
        next.start_hidden = !next.start_hidden;
        value = next.start_hidden;
        message = SAVED_AFTER_RESTART;
        break;
    case tag::ANSWER_PANEL:
        key = "answer_panel";
        next.answer_panel = !next.answer_panel;
        value = next.answer_panel;
        message = SAVED_AFTER_RESTART;
        break;
    case tag::HOTKEY:
        key = "hotkey";
        next.hotkey = !next.hotkey;
        value = next.hotkey;
        break;
    case tag::DETECTOR:
        key = "detector";
        next.detector = !next.detector;
        value = next.detector;
        message = SAVED_AFTER_RESTART;
        break;
    // settings_command sends only the three OCR tags this way. OCR_ON and OCR_OFF are matched by
    // name and OCR_AUTO is what remains, stored as "on", "off" or "auto".
    default:
        key = "ocr";
        next.ocr = tag == tag::OCR_ON    ? upgrade::Ocr::On
                   : tag == tag::OCR_OFF ? upgrade::Ocr::Off
                                         : upgrade::Ocr::Auto;
        value = std::string(ocr_name(next.ocr));
        break;
    }
    auto written = upgrade::set_option(key, value);
    if (!written) {
        ui.status = written.error();
        return;
    }
    ui.controls = next;
    // Both setters run after any successful change in this function. For a setting that did not
    // change they simply receive the current value again.
    set_emergency_hotkey(ui.controls.hotkey);
    set_ocr_mode(ui.controls.ocr);
    ui.status = ui.saved_alone(message);
}

Handled settings_command(Actions&, UiState& ui, std::int64_t tag) {
    switch (tag) {
    case tag::TAKEOVER:
    case tag::SHARE_OVERLAYS_TOGGLE:
        settings_static_toggle(ui, tag);
        break;
    case tag::START_HIDDEN:
    case tag::ANSWER_PANEL:
    case tag::HOTKEY:
    case tag::DETECTOR:
    case tag::OCR_AUTO:
    case tag::OCR_ON:
    case tag::OCR_OFF:
        settings_control_toggle(ui, tag);
        break;
    case tag::LOGIN_ITEM: {
        int state = installation::autostart();
        // State 2 is left alone, without a status. Otherwise state 1 asks for autostart off and
        // any other state asks for it on.
        if (state == 2) break;
        auto set = installation::set_autostart(state != 1);
        ui.status = set ? std::string() : set.error();
        break;
    }
    case tag::SETTINGS_FOLDER: {
        std::filesystem::path root = data_folder::root();
        std::error_code error;
        // A folder that already exists is not an error for create_directories, so the first and
        // later presses take the same path. On a real failure nothing is opened.
        std::filesystem::create_directories(root, error);
        if (error) {
            ui.status = error.message();
            break;
        }
        platform::backend().workspace().open_url(file_url(root));
        break;
    }
    case tag::SAVE_SERVER:
        ui.save_server_settings();
        break;
    default:
        return std::nullopt;
    }
    return After::common_ending;
}

// A client button: connects, refreshes or disconnects the client at that index. False when
// the command ends without the common ending.
bool client_command(UiState& ui, std::size_t index) {
    auto rows = clients::clients();
    // The list is fetched anew on each press, so a button's index may no longer exist. Such a
    // press changes nothing but still gets the redraw.
    if (index >= rows.size()) return true;
    const clients::Client& row = rows[index];
    std::string url = ui.server_url();
    std::string_view status = clients::status(row, url);
    base::Result<> done;
    // The status decides the direction: "off" and "outdated" both install, the latter to refresh
    // the entry for the current URL, and "on" uninstalls. Any other status ends the command
    // without a redraw.
    if (status == "off" || status == "outdated")
        done = clients::install(row, url);
    else if (status == "on")
        done = clients::uninstall(row);
    else
        return false;
    ui.status = done ? row.note : done.error();
    return true;
}

// The buttons of listed things: the Connection page's clients and the Activity page's rows.
Handled row_command(Actions&, UiState& ui, std::int64_t tag) {
    // Both ends of the client range are inclusive, and the index counts from its start:
    // FIRST_CLIENT + 2 means the third client.
    if (tag >= tag::FIRST_CLIENT && tag <= tag::LAST_CLIENT) {
        bool ending = client_command(ui, static_cast<std::size_t>(tag - tag::FIRST_CLIENT));
        return ending ? After::common_ending : After::nothing;
    }
    // Entry tags have no upper limit, so the client range is tested before them and this group
    // comes after the others in GROUPS.
    if (tag >= tag::FIRST_ENTRY) {
        auto chosen = static_cast<std::uint64_t>(tag - tag::FIRST_ENTRY);
        // Another call's details are read from their start.
        if (ui.selected_entry != chosen) ui.text_boxes.clear();
        ui.selected_entry = chosen;
        return After::common_ending;
    }
    return std::nullopt;
}

using Group = Handled (*)(Actions&, UiState&, std::int64_t);
// Tried in this order, and the first group that returns a value ends the search. A tag must
// therefore belong to one group only, or the later one never sees it.
constexpr Group GROUPS[] = {agent_command,      copy_command,  map_command,      preference_command,
                            permission_command, voice_command, settings_command, row_command};

} // namespace

void Actions::perform(std::string_view action, appkit::View& sender) {
    if (action == selector::WINDOW_COMMAND || action == selector::MENU_COMMAND)
        command(sender.tag);
    else if (action == selector::STATUS_ITEM_CLICKED)
        status_item_clicked(sender);
    else if (sender.kind() == appkit::View::Kind::popup)
        popup_changed(action, static_cast<appkit::PopUpButton&>(sender));
}

void Actions::popup_changed(std::string_view action, const appkit::PopUpButton& popup) {
    const appkit::PopUpButton::Item* item = popup.selected_item();
    if (action == selector::MAP_WINDOW_CHANGED) {
        // With nothing selected the choice falls back to the front window.
        map_window(item ? item->tag : tag::FRONT_WINDOW_ITEM);
    } else if (action == selector::SETTINGS_LANGUAGE_CHANGED) {
        // The language is passed on as a position in the list, unlike the map window, which is
        // identified by the item's tag.
        if (popup.selected) settings_language(static_cast<std::int64_t>(*popup.selected));
    } else if (action == selector::VOICE_PREFERENCE_CHANGED) {
        // The pop-up's own tag says which voice setting it edits, and the item's title says what
        // was chosen.
        voice_preference(static_cast<int>(popup.tag),
                         item ? std::optional<std::string>(item->title) : std::nullopt);
    }
}

void Actions::command(std::int64_t tag) {
    UiState* ui = state_.get();
    if (!ui) return;
    // A status that an edit has made untrue does not outlive the edit into this command's page.
    ui->drop_outdated_status();
    // A copy taken before any group runs. common_ending compares it with the preferences
    // afterwards to learn whether this command changed them.
    Preferences before = ui->preferences;
    // Pages are settled before the groups, so row_command's open-ended range cannot claim a page
    // tag.
    if (is_page(tag)) {
        page_command(tag);
        common_ending(tag, before);
        return;
    }
    for (Group group : GROUPS) {
        Handled done = group(*this, *ui, tag);
        if (!done) continue;
        // The state may be gone once the application was told to terminate.
        if (*done == After::common_ending && state_) common_ending(tag, before);
        return;
    }
    // Not a command: nothing at all happens.
}

// Expects a UI state to exist, which command has checked before calling.
void Actions::page_command(std::int64_t tag) {
    UiState& ui = *state_;
    // The tag is used directly as the page number, so tag::of_page has to keep the two equal.
    auto wanted = static_cast<std::uint64_t>(tag);
    bool popover_shown = ui.popover && ui.popover->shown();
    // A shown popover means the press may have come from it, so the window does not count as in
    // front even if it is the key window.
    bool in_front = ui.window && ui.window->is_key_window() && !popover_shown;
    if (wanted != ui.page) ui.reset_scroll();
    if (wanted == page::SETTINGS) {
        // Its button pressed again on the page in front reverts what was typed: the page shows
        // the settings as saved. Opened from the popover, the page keeps it.
        if (ui.page == page::SETTINGS && in_front) ui.revert_typed();
        // Read again on each visit, after any revert, so changes made to the file elsewhere appear
        // on the page.
        ui.controls = ControlSettings::load();
    }
    ui.page = wanted;
    ui.status.clear();
    if (wanted == page::SCREEN_MAP) ui.refresh_map(true);
    // open() also closes the popover. A window already in front is left to the redraw in
    // common_ending.
    if (!in_front) open();
}

void Actions::common_ending(std::int64_t tag, const Preferences& before) {
    UiState& ui = *state_;
    if (!same(ui.preferences, before)) {
        const Preferences& now = ui.preferences;
        // The new preferences take effect before they are written. If publishing fails they stay
        // in force for this run, and the status shows the error.
        apply_flags(now);
        ui.apply_appearance(now.appearance);
        auto written = access::publish_macos(Preferences::path(), now.text(), true);
        if (!written) ui.status = written.error().text();
    }
    ui.menu_bar.update();
    if (tag != tag::QUICK_PANEL && ui.popover && ui.popover->shown()) ui.refresh_quick(this);
    // Forgets the last rendered state even when the window is hidden, so that the next render
    // starts without it.
    ui.rendered.reset();
    if (ui.window && ui.window->visible()) ui.render(this);
    // Comes last, when the status has its final text and the page has been drawn.
    ui.tie_status();
}

void Actions::open() {
    UiState* ui = state_.get();
    if (!ui) return;
    if (ui->popover && ui->popover->shown()) ui->popover->close();
    // The regular policy gives the application its Dock icon and menu bar, and is set before the
    // window is brought forward. close_window goes back to the accessory policy.
    appkit::set_activation_policy(appkit::ActivationPolicy::regular);
    ui->render(this);
    // Checked only after render, which has had its chance to create the window.
    if (!ui->window) return;
    if (ui->window->is_miniaturized()) ui->window->deminiaturize();
    ui->window->make_key_and_order_front();
    platform::backend().appkit().activate_ignoring_other_apps();
}

bool Actions::close_window() {
    UiState* ui = state_.get();
    if (!ui) return false;
    // Ordering out hides the window without destroying it, so open() can show the same one again.
    if (ui->window) ui->window->order_out();
    appkit::set_activation_policy(appkit::ActivationPolicy::accessory);
    return false;
}

void Actions::window_did_resize() {
    if (UiState* ui = state_.get()) ui->render(this);
}

bool Actions::reopen() {
    open();
    return false;
}

void Actions::status_item_clicked(appkit::View& sender) {
    UiState* ui = state_.get();
    if (!ui) return;
    auto event = appkit::current_event();
    // A right click or a Control-click opens the menu. Without a current event the click counts as
    // an ordinary one and toggles the popover.
    if (event && (event->type == appkit::EventType::right_mouse_up ||
                  (event->modifier_flags & appkit::modifier::control) != 0)) {
        if (ui->popover) ui->popover->close();
        ui->menu_bar.menu->pop_up(nullptr, {0, 0}, &sender);
        return;
    }
    if (ui->popover && ui->popover->shown())
        ui->popover->close();
    else
        command(tag::QUICK_PANEL);
}

void Actions::map_window(std::int64_t selected_tag) {
    UiState* ui = state_.get();
    if (!ui) return;
    std::optional<std::uint32_t> chosen;
    // The upper bound is the largest 32-bit value, so the cast cannot wrap: 4294967296 would
    // otherwise become 0. A tag outside the range leaves no particular window chosen.
    if (selected_tag >= 1 && selected_tag <= 4294967295)
        chosen = static_cast<std::uint32_t>(selected_tag);
    // Another window's map is read from its start.
    if (ui->map_window != chosen) ui->text_boxes.clear();
    ui->map_window = chosen;
    // Runs even when the same window is picked again, so choosing it also serves as a refresh.
    ui->refresh_map(true);
}

void Actions::settings_language(std::int64_t selected_index) {
    UiState* ui = state_.get();
    if (!ui) return;
    // The order must match the items of the language pop-up, because only the position arrives
    // here: index 1 stores "ru" and index 2 stores "en".
    static constexpr std::string_view LANGUAGES[] = {"", "ru", "en"};
    if (selected_index < 0 || selected_index > 2) return;
    ui->drop_outdated_status();
    auto written = upgrade::set_option("language", std::string(LANGUAGES[selected_index]));
    ui->status = written ? ui->saved_alone(SAVED_AFTER_RESTART) : written.error();
    // This path does not go through common_ending, so it repeats the steps it needs: forget the
    // last rendering, draw, then tie the status.
    ui->rendered.reset();
    ui->render(this);
    ui->tie_status();
}

void Actions::voice_preference(int kind, const std::optional<std::string>& selected_title) {
    if (!state_ || !selected_title) return;
    // Choices made during dictation or while the key is held are dropped, so the settings do not
    // change under a recording in progress.
    if (voice::DICTATING.load() || voice::KEY_HELD.load()) return;
    voice::Choices choices = voice::choices(kind);
    const std::pair<std::string, std::string>* chosen = nullptr;
    for (const auto& option : choices.options)
        if (option.second == *selected_title) {
            chosen = &option;
            break;
        }
    if (!chosen) return;

    // Held from reading the settings to committing them, so no other holder of the mutex can
    // change them in between. commit runs with the lock already taken.
    std::lock_guard lock(voice::VOICE_SETTINGS.mutex);
    // Starts from the current settings, or from the defaults if none are loaded, so the fields not
    // chosen here keep their values.
    voice::Settings changed = voice::VOICE_SETTINGS.settings.value_or(voice::Settings{});
    switch (kind) {
    case voice_popup::KEY:
        changed.voice_key = chosen->first;
        break;
    case voice_popup::MICROPHONE:
        changed.voice_mic = chosen->first;
        break;
    case voice_popup::LANGUAGE:
        changed.voice_lang = chosen->first;
        break;
    case voice_popup::TARGET:
        changed.voice_target = chosen->first;
        break;
    case voice_popup::SEND_MODE:
        changed.voice_send = chosen->first == "send";
        // Marked even when the chosen mode equals the current one, which records that the mode was
        // picked and not merely left at its default.
        changed.voice_send_explicit = true;
        break;
    default:
        break;
    }
    voice::commit(voice::VOICE_SETTINGS.settings, changed);
}

} // namespace app::macos::shell_ui
