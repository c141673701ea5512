/*
 * Builds the settings page and saves the two things typed on it, the server port and the list of
 * blocked programs. Layout::settings() draws the six card frames, then one function per card fills
 * them at fixed page coordinates, and last it makes room for a subtitle that wraps. Controls that
 * must be read or refreshed later are left in `UiState`: the permission rows, the voice model
 * view, the port field and the blocklist. The save takes its text from those controls, so it
 * depends on the page having been built.
 */
#include "app/data_folder.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/permissions.h"
#include "app/macos/shell_ui/installation.h"
#include "app/macos/shell_ui/layout.h"
#include "app/macos/shell_ui/ui_state.h"
#include "app/macos/voice/voice.h"
#include "app/upgrade.h"
#include "base/decimal.h"
#include "base/unicode.h"
#include "engine/blocklist.h"
#include "engine/i18n.h"
#include "platform/backend.h"
#include "platform/permissions.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;
using engine::i18n::tr;

namespace {

struct Card {
    double y, height;
    std::string_view title;
};

// Each card starts 12 below the end of the one before: 308 + 267 + 12 = 587. The card functions
// use absolute page positions, so changing a height here means moving the later cards and the rows
// inside them as well.
constexpr std::array<Card, 6> CARDS = {{
    {0, 296, "Разрешения macOS"},
    {308, 267, "Захват и распознавание"},
    {587, 418, "Голосовые команды"},
    {1017, 410, "Поведение"},
    {1439, 207, "Сервер и защита"},
    {1658, 66, "Внешний вид"},
}};

struct PermissionLine {
    permissions::Kind kind;
    std::int64_t tag;
};

// The position in this table sets both the row's place on the card and the number in its
// accessibility identifier, so reordering changes both.
constexpr std::array<PermissionLine, 4> PERMISSION_LINES = {{
    {permissions::Kind::accessibility, tag::PERMISSION_ACCESSIBILITY},
    {permissions::Kind::screen_recording, tag::PERMISSION_SCREEN_RECORDING},
    {permissions::Kind::input_monitoring, tag::PERMISSION_INPUT_MONITORING},
    {permissions::Kind::microphone, tag::PERMISSION_MICROPHONE},
}};

// The newline goes between lines and not after the last, so an empty list gives an empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}

// A row's title on the page's document.
std::shared_ptr<appkit::Label> label(const Layout& l, std::string text, base::Rect frame) {
    return l.aligned_label(*l.view, std::move(text), frame, false, l.text, Align::left, 13);
}

// Small text under a row's title.
std::shared_ptr<appkit::Label> note(const Layout& l, std::string text, base::Rect frame,
                                    std::uint32_t colour) {
    return l.paragraph(*l.view, std::move(text), frame, colour, 11);
}

std::shared_ptr<appkit::Button> bordered_button(const Layout& l, std::string title,
                                                base::Rect frame, std::int64_t tag) {
    auto b = l.button(l.target, *l.view, std::move(title), frame, tag, l.card_background, l.text);
    layout::style(*b, l.card_background, l.border, 8);
    return b;
}

void permissions_card(const Layout& l, UiState& ui) {
    appkit::View& doc = *l.view;
    const double L = l.left, R = l.left + l.width;
    // Rows of an earlier build hold labels that are no longer on the page; they go before the new
    // ones are added.
    ui.permission_rows.clear();
    for (std::size_t i = 0; i < PERMISSION_LINES.size(); ++i) {
        const PermissionLine& line = PERMISSION_LINES[i];
        // Four rows at 42, 72, 102 and 132; the last ends at 155, above the note at 167. A fifth
        // would run into that note.
        double y = 42 + 30.0 * i;
        std::string name = permission_name(line.kind);
        label(l, name, {L + 16, y, l.width - 275, 23});
        auto state =
            l.aligned_label(doc, "", {R - 248, y, 106, 23}, false, l.text, Align::left, 12);
        auto configure = bordered_button(l, tr("Настроить"), {R - 120, y - 1, 104, 25}, line.tag);
        configure->accessibility_identifier = "macos-permission-" + std::to_string(i);
        configure->accessibility_label =
            tr("{action}: {permission}", {{"action", tr("Настроить")}, {"permission", name}});
        // The state label was created empty and is shared with the row. update() runs once here,
        // before the row is stored, so the page does not wait for a later refresh.
        PermissionRow row{state, l.green_text, l.red_text, 2, static_cast<std::uint8_t>(line.kind)};
        row.update();
        ui.permission_rows.push_back(std::move(row));
    }
    note(l,
         tr("Для кликов и ввода сначала включите «Универсальный доступ». Если после этого "
            "клавиши доступны, отдельное разрешение «Мониторинг ввода» не требуется."),
         {L + 16, 167, l.width - 32, 34}, l.secondary_text);
    note(l,
         tr("Если Pavonix нет в системном списке, нажмите «+» и выберите Pavonix.app из папки "
            "«Программы». После выдачи разрешений macOS может попросить перезапустить "
            "приложение."),
         {L + 16, 205, l.width - 32, 44}, l.secondary_text);
    bordered_button(l, tr("Сбросить разрешения"), {L + 16, 251, 190, 28}, tag::PERMISSION_RESET);
}

void capture_card(const Layout& l, const UiState& ui) {
    appkit::View& doc = *l.view;
    const double L = l.left, R = l.left + l.width;
    struct Info {
        double y;
        std::string_view title, subtitle, value;
    };
    // Both rows are fixed text: they are not read from any setting and have no control.
    for (const Info& info :
         {Info{356, "Захват экрана", "кадры считываются по запросу", "По запросу"},
          Info{404, "Захват в простое", "без запросов захват в фоне не выполняется", "Выключен"}}) {
        label(l, tr(info.title), {L + 16, info.y, l.width - 194, 21});
        note(l, tr(info.subtitle), {L + 16, info.y + 22, l.width - 194, 37}, l.muted_text);
        l.aligned_label(doc, tr(info.value), {R - 146, info.y, 130, 21}, false, l.secondary_text,
                        Align::right, 13);
    }
    label(l, tr("Распознавание текста (OCR)"), {L + 16, 452, l.width - 292, 21});
    note(l,
         tr("Читает текст с экрана. Авто — только в окнах почти без элементов (игры). Всегда — "
            "везде, медленнее. Выключен — текст не читается."),
         {L + 16, 474, l.width - 292, 47}, l.muted_text);
    // Exactly one segment is marked, the one whose mode equals the stored setting.
    auto ocr = ui.controls.ocr;
    SegmentItem ocr_items[] = {
        {tr("Авто"), 67, tag::OCR_AUTO, ocr == upgrade::Ocr::Auto},
        {tr("Всегда"), 73, tag::OCR_ON, ocr == upgrade::Ocr::On},
        {tr("Выключен"), 95, tag::OCR_OFF, ocr == upgrade::Ocr::Off},
    };
    // The widths 67, 73 and 95 add up to 235, which leaves 16 of the 251 as the right margin; a
    // wider segment needs a larger offset. Positions for segment() and switch_() are given without
    // `l.left`, while the label frames include it.
    l.segment(ocr_items, 3, l.width - 251, 458);
    label(l, tr("Нейросетевой детектор"), {L + 16, 523, l.width - 119, 21});
    note(l, tr("Находит кнопки и значки на снимке экрана."), {L + 16, 545, l.width - 119, 37},
         l.muted_text);
    l.switch_(tr("Нейросетевой детектор"), tag::DETECTOR, ui.controls.detector, l.width - 56, 526);
}

// Gives the subtitle of the default target's row.
std::shared_ptr<appkit::Label> voice_card(const Layout& l, UiState& ui) {
    appkit::View& doc = *l.view;
    const double L = l.left;
    auto key_choices = voice::choices(voice_popup::KEY);
    // Stands in the hint when the selected key is not among the options offered.
    std::string key_name = "⌥";
    for (const auto& [value, name] : key_choices.options)
        if (value == key_choices.selected) {
            key_name = name;
            break;
        }
    label(l, tr("Голосовые команды"), {L + 16, 632, l.width - 144, 21});
    note(l,
         tr("зажмите {v1}, скажите команду, отпустите — текст уйдёт в чат ИИ. Другое "
            "приложение: начните с его имени, «Курсор, …»",
            {{"v1", key_name}}),
         {L + 16, 654, l.width - 144, 37}, l.muted_text);
    l.switch_(tr("Голосовые команды"), tag::VOICE_TOGGLE, voice::VOICE_ENABLED.load(), l.width - 56,
              646);
    std::shared_ptr<appkit::Label> target_subtitle;
    bool microphone = permissions::microphone_authorised();
    // These pop-ups take 45 percent of the width, counted up to 720: at a width of 600 they get
    // 270, and from 720 upwards they stay at 324.
    double narrow_popup = std::min(l.width, 720.0) * 0.45;
    struct VoiceRow {
        int kind;
        double offset;
        std::string_view title, subtitle;
        double popup_width;
    };
    for (const VoiceRow& p :
         {VoiceRow{voice_popup::KEY, 132, "Клавиша голоса", "", 220},
          VoiceRow{voice_popup::TARGET, 176, "Куда по умолчанию",
                   "если сейчас работает ИИ-агент — в его окно; иначе в чат ИИ на экране, "
                   "затем сюда",
                   220},
          VoiceRow{voice_popup::MICROPHONE, 272, "Микрофон", "", narrow_popup},
          VoiceRow{voice_popup::LANGUAGE, 316, "Язык речи", "", narrow_popup}}) {
        // 587 is the top of the voice card, so the rows fall at 719, 763, 859 and 903.
        double y = 587 + p.offset;
        // The text takes what the pop-up leaves: with a width of 600 and a pop-up of 220 it gets
        // 326.
        double text_width = l.width - 54 - p.popup_width;
        label(l, tr(p.title), {L + 16, y + 6, text_width, 21});
        // One row has a subtitle, the default target's. Giving another row one would overwrite the
        // label that is returned, and room would then be made under the wrong row.
        if (!p.subtitle.empty())
            target_subtitle =
                note(l, tr(p.subtitle), {L + 16, y + 28, text_width, 37}, l.muted_text);
        auto popup = l.choice(p.kind, selector::VOICE_PREFERENCE_CHANGED, y, p.popup_width);
        auto choices = voice::choices(p.kind);
        for (const auto& [value, name] : choices.options)
            popup->add_item(name);
        // Selection comes after all the items are in, since it goes by title. If no option matches
        // the selected value, no title is chosen here.
        for (const auto& [value, name] : choices.options)
            if (value == choices.selected) {
                popup->select_title(name);
                break;
            }
        // Without microphone access the list is still filled but cannot be operated.
        if (p.kind == voice_popup::MICROPHONE) popup->enabled = microphone;
    }
    label(l, tr("Отправлять сразу"), {L + 16, 813, l.width - 139, 21});
    note(l, tr("выключите, чтобы только вставлять текст и проверять перед отправкой"),
         {L + 16, 835, l.width - 139, 37}, l.muted_text);
    l.switch_(tr("Отправлять сразу"), tag::VOICE_SEND, voice::current_settings().voice_send,
              l.width - 56, 814);
    VoiceModelView model;
    model.hint = note(l, "", {L + 16, 945, l.width - 32, 32}, l.muted_text);
    model.download = bordered_button(l, tr("Скачать модель (60 МБ)"), {L + 16, 971, 180, 26},
                                     tag::MODEL_DOWNLOAD);
    // The bar and the download button share one place, both centred on y = 984, so they would
    // overlap if shown together.
    model.progress = std::make_shared<appkit::ProgressIndicator>(base::Rect{L + 16, 978, 180, 12});
    model.progress->style = 0;
    model.progress->indeterminate = false;
    model.progress->maximum = 100;
    doc.add_subview(model.progress);
    // Must come after all three controls have been assigned, and before the view is moved into
    // `ui`.
    model.update();
    ui.voice_model = std::move(model);
    return target_subtitle;
}

// With the language pop-up, whose choice is in `stored`.
void behaviour_card(const Layout& l, const UiState& ui, const upgrade::Settings& stored) {
    const double L = l.left;
    struct SwitchRow {
        std::string title, subtitle;
        std::int64_t tag;
        bool on;
        double step;
        bool available = true;
    };
    // 1 means switched on and 2 leaves the row out; other values show the switch as off.
    int login = installation::autostart();
    SwitchRow rows[] = {
        {tr("Плашка «агент работает»"), tr("можно перетаскивать мышью"), tag::INDICATOR_TOGGLE,
         ui.preferences.indicator, 46},
        {tr("Аварийный стоп Ctrl+Esc"), tr("работает, пока агент активен"), tag::HOTKEY,
         ui.controls.hotkey, 46},
        {tr("Запускать свёрнутым в {TRAY_NAME}", {{"TRAY_NAME", tr("строке меню")}}), "",
         tag::START_HIDDEN, ui.controls.start_hidden, 35},
        {tr("Запускать при входе в macOS"), "", tag::LOGIN_ITEM, login == 1, 35, login != 2},
        {tr("Ответы ИИ поверх игр"), tr("панель с текстом и картинками у края экрана"),
         tag::ANSWER_PANEL, ui.controls.answer_panel, 46},
        {tr("Видны в демонстрации экрана"),
         tr("плашки, ответы и подсветка видны на снимках и в демонстрации экрана"),
         tag::SHARE_OVERLAYS_TOGGLE, SHARE_OVERLAYS.load(), 46},
        {tr("Разрешать ИИ брать мышь и фокус"),
         tr("когда действие нельзя сделать в фоне: на миг, с уведомлением на плашке; выключено "
            "— ИИ попросит вас"),
         tag::TAKEOVER, takeover_allowed(), 54},
    };
    // A running position, because a row can be missing. With all seven rows the steps add up to
    // 308 and the language row stands at 1370; without the login row, 35 less, at 1335.
    double y = 1062;
    for (const SwitchRow& row : rows) {
        // A skipped row adds no step, so the rows after it close the gap.
        if (!row.available) continue;
        label(l, row.title, {L + 16, y, l.width - 112, 21});
        if (!row.subtitle.empty())
            note(l, row.subtitle, {L + 16, y + 22, l.width - 112, 37}, l.muted_text);
        l.switch_(row.title, row.tag, row.on, l.width - 56, y + 2);
        y += row.step;
    }
    label(l, "Язык / Language", {L + 16, y, l.width - 274, 21});
    note(l, tr("применяется после перезапуска"), {L + 16, y + 22, l.width - 274, 37}, l.muted_text);
    auto language = l.choice(tag::LANGUAGE_POPUP, selector::SETTINGS_LANGUAGE_CHANGED, y, 220);
    language->add_item(tr("Как в системе"));
    language->add_item("Русский");
    language->add_item("English");
    // The index follows the order of the add_item() calls above. A stored language other than "ru"
    // or "en" shows as the system's choice.
    language->selected = stored.language == "ru" ? 1 : stored.language == "en" ? 2 : 0;
}

// With the blocked apps of `stored`.
void server_card(const Layout& l, UiState& ui, const upgrade::Settings& stored) {
    appkit::View& doc = *l.view;
    const double L = l.left, R = l.left + l.width;
    label(l, tr("Порт MCP (HTTP)"), {L + 16, 1481, l.width - 148, 21});
    note(l, tr("новый порт заработает после перезапуска"), {L + 16, 1503, l.width - 148, 37},
         l.muted_text);
    // The saved text is refreshed before shown() is asked for the field's text, and
    // typed_unsaved() later compares against it.
    ui.typed_port.saved = std::to_string(ui.controls.port);
    auto port =
        std::make_shared<appkit::Label>(ui.typed_port.shown(), base::Rect{R - 106, 1482, 90, 30});
    port->editable = true;
    port->selectable = true;
    port->bezeled = true;
    port->wraps = false;
    port->accessibility_label = tr("Порт MCP (HTTP)");
    doc.add_subview(port);
    // Kept so that the save can read the field; a save with no field ends in an error status.
    ui.port_field = port;
    l.aligned_label(doc,
                    tr("Чёрный список программ — по одной на строку. Tarkov и BattlEye "
                       "заблокированы всегда"),
                    {L + 16, 1531, l.width - 32, 20}, false, l.secondary_text, Align::left, 12);
    auto blocked = appkit::ScrollView::with_text_view({L + 16, 1555, l.width - 32, 74});
    blocked->border_type = appkit::BorderType::none;
    blocked->draws_background = false;
    layout::style(*blocked, l.control_background, l.border, 7);
    if (appkit::TextView* tv = blocked->text_view()) {
        tv->draws_background = false;
        // The system font takes over when Menlo cannot be had.
        tv->font = appkit::Font::named("Menlo", 12).value_or(appkit::Font::system(12));
        tv->text_color = layout::colour(l.text);
        tv->container_inset = {8, 6};
        tv->editable = true;
        // Holds the stored names one per line, the same form that parse_blocked() reads back.
        ui.typed_block.saved = joined(stored.block);
        tv->set_string(ui.typed_block.shown());
        tv->accessibility_label = tr("Чёрный список");
        // The pointer shares ownership with the scroll view's document. The cast rests on the
        // text_view() check above, which found a text view in it.
        ui.block_view = std::static_pointer_cast<appkit::TextView>(blocked->document);
    }
    doc.add_subview(blocked);
}

void appearance_card(const Layout& l, const UiState& ui) {
    auto appearance = ui.preferences.appearance;
    SegmentItem looks[] = {
        {tr("Системная"), 102, tag::APPEARANCE_SYSTEM, appearance == Appearance::System},
        {tr("Светлая"), 102, tag::APPEARANCE_LIGHT, appearance == Appearance::Light},
        {tr("Тёмная"), 102, tag::APPEARANCE_DARK, appearance == Appearance::Dark},
    };
    // Three segments of 102 make 306, which leaves 16 of the 322 as the right margin.
    l.segment(looks, 3, l.width - 322, 1675);
}

} // namespace

void Layout::settings(UiState& ui) const {
    // The frames are added before any card's content, since later subviews are drawn over earlier
    // ones.
    for (const Card& card : CARDS) {
        block({left, card.y, width, card.height}, card_background, border, 12);
        aligned_label(*view, tr(card.title), {left + 20, card.y + 13, width - 40, 24}, true, text,
                      Align::left, 15);
    }
    permissions_card(*this, ui);
    capture_card(*this, ui);
    auto target_subtitle = voice_card(*this, ui);
    // Read once and passed to both cards, so the language and the blocklist come from the same
    // reading of the settings.
    const auto stored = upgrade::settings(data_folder::root());
    behaviour_card(*this, ui, stored);
    server_card(*this, ui, stored);
    appearance_card(*this, ui);
    // In a narrow window the default target's subtitle takes a second line, and what lies
    // below it moves down to make room, the page growing as far as it must.
    if (double more = target_subtitle ? layout::wrap_lines(*target_subtitle) : 0) {
        // Has to wait until every card is filled: a control added after this would keep its old
        // position and miss the shift.
        layout::make_room(*view, *target_subtitle, more);
        // The page is made at least SETTINGS_HEIGHT plus the added room; a view that is already
        // taller keeps its height.
        view->frame.height = std::max(view->frame.height, SETTINGS_HEIGHT + more);
    }
}

namespace {

constexpr std::string_view PORT_RANGE_TEXT = "Порт должен быть целым числом от 0 до 65535.";

// The port field's text as a port: digits with an optional leading plus, white space around
// it allowed.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    return base::unsigned_decimal<std::uint16_t>(base::trim(text));
}

// The blocked-apps text as a list: one trimmed name per line, blank lines dropped.
std::vector<std::string> parse_blocked(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // The `<=` lets the part after the last newline through, even when it is empty, and `end + 1`
    // then ends the loop. "One\r\n\n Two" is cut at 4, 5 and 10 and gives "One" and "Two"; an
    // empty text gives an empty list.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Text with Windows line ends is split at the newline alone, which leaves the carriage
        // return on the line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = base::trim(line);
        if (!line.empty()) names.emplace_back(line);
        start = end + 1;
    }
    return names;
}

} // namespace

bool UiState::typed_unsaved() const {
    FieldTexts now = field_texts();
    // A text drawn from the saved settings, or one that a save would store as they are, is
    // saved already.
    bool port = now.port != typed_port.saved && parse_port(now.port) != controls.port;
    // The lists are compared in order: added blank lines or spaces around a name make no
    // difference, while swapping two names does.
    bool block = now.block != typed_block.saved &&
                 parse_blocked(now.block) != parse_blocked(typed_block.saved);
    return port || block;
}

std::string UiState::saved_alone(std::string_view message) const {
    // The plain message is enough when nothing typed is waiting; otherwise it is put into a
    // sentence saying that the typed text is not saved yet.
    if (!typed_unsaved()) return tr(message);
    return tr("{saved}; введённое ещё не сохранено", {{"saved", tr(message)}});
}

void UiState::save_server_settings() {
    if (!port_field) {
        status = tr(PORT_RANGE_TEXT);
        return;
    }
    // While the field is being edited its text is the editor's.
    std::string typed =
        port_field->current_editor() ? port_field->current_editor()->string() : port_field->text;
    // Both inputs are checked before anything is written, so a bad port does not let the blocklist
    // through by itself.
    auto port = parse_port(typed);
    if (!port) {
        status = tr(PORT_RANGE_TEXT);
        return;
    }
    if (!block_view) {
        status = tr("Не удалось прочитать чёрный список.");
        return;
    }
    std::vector<std::string> names = parse_blocked(block_view->string());
    // Port and list go in one call, and a failure returns before the running state is touched, so
    // `controls.port` and the active blocklist stay as they were.
    auto saved = upgrade::set_options({{"port", *port}, {"block", names}});
    if (!saved) {
        status = saved.error();
        return;
    }
    // Taken before the assignment; afterwards the comparison for the status text would find the
    // two equal every time.
    std::uint16_t previous = controls.port;
    controls.port = *port;
    // The list is handed to the engine at once, whereas a changed port is announced as taking
    // effect after a restart. Activity is told last, when the new values are in place.
    engine::blocklist::set_blocked(names);
    activity::settings_changed();
    status = *port == previous ? tr("Сохранено") : tr("Сохранено · новый порт после перезапуска");
}

} // namespace app::macos::shell_ui
