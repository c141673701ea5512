/*
 * Builds the window's overview, activity, screen map and connection pages by placing views at
 * computed coordinates. Each page function takes its size and colours from a Layout, reads data
 * handed over by the caller or fetched on the spot, and adds controls that report to the layout's
 * target, most of them identified by a tag. Content starts at x = 248 and is c wide, so
 * right-aligned items are placed from 248 + c. The long lists go through layout::scroll_page,
 * which hands the callback a second Layout whose coordinates start inside the scrolled document.
 */
#include "app/macos/shell_ui/pages.h"

#include "app/clients/setup.h"
#include "app/clients/table.h"
#include "app/macos/shell_ui/menu_bar.h"
#include "app/macos/shell_ui/panel_art.h"
#include "app/macos/shell_ui/ui_state.h"
#include "engine/i18n.h"
#include "engine/macos/desktop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fmt/format.h>
#include <sstream>

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;
using engine::i18n::tr;
using Kind = activity::Mode::Kind;

namespace {

constexpr std::uint32_t WHITE = 0xffffff;
constexpr std::uint32_t SUCCESS_DOT = 0x378ADD;
constexpr std::uint32_t FAILURE_DOT = 0xE24B4A;

// The symbol is a view, so it must refer to text that outlives the style; mode_style uses string
// literals.
struct ModeStyle {
    std::uint32_t ring;
    std::string_view symbol;
    std::uint32_t symbol_colour;
    std::uint32_t fill;
};

// Ring colours are fixed, while the text and fill colours come from the layout. Idle shares the
// final return with values outside the switch, so there is a style for every input.
ModeStyle mode_style(const Layout& l, Kind kind) {
    switch (kind) {
    case Kind::Active:
        return {0x378ADD, "bolt.fill", l.blue_text, l.blue_fill};
    case Kind::Thinking:
        return {0xEF9F27, "ellipsis", l.amber_text, l.amber_fill};
    case Kind::Ask:
        return {0x9B6BF2, "questionmark", l.purple_text, l.purple_fill};
    case Kind::Done:
        return {0x639922, "checkmark", l.green_text, l.green_fill};
    case Kind::Stopped:
        return {0xE24B4A, "stop.fill", l.red_text, l.red_fill};
    case Kind::Idle:
        break;
    }
    return {0x888780, "eye", l.secondary_text, l.card_background};
}

// The connection page also compares client settings against this URL, so a change of its form
// affects the status shown for each client.
std::string server_url(const UiState& state) {
    std::ostringstream address;
    address << state.address;
    return fmt::format("http://{}/mcp", address.str());
}

// Active shows the current tool and Ask or Done the notice text. Stopped leaves the switch,
// because its hint depends on who stopped the agent: a pause by the user points to the Pavonix
// window, another stop to the overlay.
std::string mode_detail(const activity::Mode& mode) {
    switch (mode.kind) {
    case Kind::Idle:
        return tr("Ожидание команд от подключённого ИИ");
    case Kind::Active:
        return layout::operation(mode.tool);
    case Kind::Thinking:
        return tr("ожидание следующего шага");
    case Kind::Ask:
    case Kind::Done:
        return activity::notice_text(mode.value);
    case Kind::Stopped:
        break;
    }
    if (activity::user_paused()) return tr("Нажмите «Продолжить» в окне Pavonix");
    return tr("Нажмите «Продолжить» на плашке");
}

// A duration of a successful call, or the failure word.
std::string cost_text(const app::activity::Entry& e) {
    return e.ok ? fmt::format("{:.0f} ms", e.duration_ms) : tr("Ошибка");
}

// Drops the fraction by rounding down, so 59.9 still counts as second 59. The result is in local
// time, and localtime_r writes to the caller's struct instead of a shared one. Eight characters
// and the terminator fit in the 16 bytes.
std::string clock_time(double unix_seconds) {
    std::time_t t = static_cast<std::time_t>(std::floor(unix_seconds));
    std::tm local{};
    localtime_r(&t, &local);
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &local);
    return out;
}

} // namespace

// Empty if the picture can't be encoded or loaded, so callers must check it.
std::optional<platform::appkit::Picture> logo_image() {
    // The eye in the normal status image's iris colour, 64 pixels shown as 32 points.
    pill_art::Pixmap pixmap(64, 64);
    pill_art::draw_eye_with_iris(pixmap, NORMAL_IRIS, 0, 0, 64);
    return panel_art::image(std::move(pixmap));
}

// The entries are drawn from index 0 in the order given, so the caller decides which actions count
// as the latest.
void overview_page(const Layout& l, const UiState& state, std::uint64_t calls, std::uint64_t tokens,
                   const std::vector<app::activity::Entry>& entries) {
    appkit::View& root = *l.view;
    double c = l.width, h = l.height;
    const activity::Mode& mode = l.snapshot.mode;
    ModeStyle style = mode_style(l, mode.kind);
    bool idle = mode.kind == Kind::Idle;

    l.button(l.target, root, server_url(state), {248 + c - 217, 12, 217, 32}, tag::COPY_URL,
             l.control_background, l.secondary_text);
    // The border is drawn for idle alone, whose fill is the plain card background; the other modes
    // have a fill of their own.
    l.block({248, 50, c, 70}, style.fill, idle ? std::optional(l.border) : std::nullopt, 12);
    l.status_ring({264, 63, 44, 44}, style.fill, style.symbol_colour, style.ring, style.symbol);
    l.aligned_label(root, mode_text(mode), {320, 61, c - 248, 22}, true,
                    idle ? l.text : style.symbol_colour, Align::left, 15);
    l.aligned_label(root, mode_detail(mode), {320, 90, c - 248, 20}, false, style.symbol_colour,
                    Align::left, 13);
    // Both buttons send the same PAUSE tag, so the handler can't tell from the tag whether the
    // user asked to pause or to resume.
    if (mode.kind == Kind::Stopped) {
        l.button(l.target, root, tr("Продолжить"), {248 + c - 160, 69, 144, 32}, tag::PAUSE,
                 l.accent, WHITE);
    } else {
        auto pause = l.button(l.target, root, tr("Пауза"), {248 + c - 160, 69, 144, 32}, tag::PAUSE,
                              l.card_background, l.text);
        layout::style(*pause, l.card_background, l.border, 8);
    }

    // Two columns with a gap of 12: a width of 676 gives 332 each, and the second begins at 248 +
    // 332 + 12 = 592.
    double half = (c - 12) / 2;
    l.aligned_label(root, tr("Как агент видит экран"), {248, 133, half, 20}, false,
                    l.secondary_text, Align::left, 12);
    l.aligned_label(root, tr("Что агенту разрешено"), {248 + half + 12, 133, half, 20}, false,
                    l.secondary_text, Align::left, 12);
    bool pixels = l.snapshot.pixels_only, read_only = l.snapshot.read_only;
    // Both halves of a switch carry the same toggle tag, and the last field marks the half that is
    // in force. The flags come from the snapshot, so the highlight changes when the page is built
    // again.
    SegmentItem sees[] = {{"Accessibility + OCR", half / 2, tag::PIXELS_ONLY_TOGGLE, !pixels},
                          {tr("Только скриншоты"), half / 2, tag::PIXELS_ONLY_TOGGLE, pixels}};
    l.segment(sees, 2, 0, 159);
    SegmentItem may[] = {{tr("Полное управление"), half / 2, tag::READ_ONLY_TOGGLE, !read_only},
                         {tr("Только зрение"), half / 2, tag::READ_ONLY_TOGGLE, read_only}};
    l.segment(may, 2, half + 12, 159);

    auto last_scan = engine::macos::scan_stats().last;
    auto sample = l.snapshot.process_sample;
    struct Tile {
        std::string title, value, caption;
    };
    // The zero test also guards the division. The cast makes it a floating-point one, so 5 tokens
    // over 2 calls is 2.5 before formatting.
    std::string per_call =
        calls == 0 ? tr("пока ни одного вызова")
                   : tr("≈ {v1} за вызов",
                        {{"v1", app::activity::human(static_cast<double>(tokens) / calls)}});
    // A dash stands for a value that isn't there yet, such as a scan before the first one or a
    // missing process sample. Processor load comes in thousandths, so 125 is shown as 12.5%.
    Tile tiles[] = {
        {tr("Захват экрана"), l.snapshot.screen_capture ? tr("Готов") : "—", tr("По запросу")},
        {tr("Последний скан"),
         last_scan ? fmt::format(
                         "{} ms",
                         std::chrono::duration_cast<std::chrono::milliseconds>(*last_scan).count())
                   : "—",
         pixels ? tr("скриншоты") : "Accessibility"},
        {tr("Токены агенту, оценка"), "≈ " + app::activity::human(static_cast<double>(tokens)),
         per_call},
        {tr("Нагрузка ЦП"), sample ? fmt::format("{:.1f}%", sample->cpu_permille / 10.0) : "—",
         sample ? tr("память {v1:.0f} МБ", {{"v1", std::to_string(sample->memory_mib)}}) : "—"},
    };
    // Three gaps of 12 separate four tiles. With c = 676 each is 160 wide and they start at 248,
    // 420, 592 and 764, the last one ending at 924, the right edge of the content.
    double t = (c - 36) / 4;
    for (int i = 0; i < 4; ++i) {
        double x = 248 + i * (t + 12);
        l.block({x, 199, t, 116}, l.control_background, l.border, 12);
        l.paragraph(root, tiles[i].title, {x + 12, 210, t - 24, 32}, l.secondary_text, 12);
        l.aligned_label(root, tiles[i].value, {x + 12, 243, t - 24, 28}, true, l.text, Align::left,
                        22);
        l.paragraph(root, tiles[i].caption, {x + 12, 276, t - 24, 29}, l.muted_text, 11);
    }

    // The card begins at 329 and is h - 353 high, so it ends 24 above the bottom of the page.
    l.block({248, 329, c, h - 353}, l.card_background, l.border, 12);
    l.aligned_label(root, tr("Последние действия агента"), {264, 337, 295, 22}, true, l.text,
                    Align::left, 13);
    l.button(l.target, root, tr("Вся активность"), {248 + c - 160, 335, 144, 26},
             tag::of_page(page::ACTIVITY), l.card_background, l.accent);
    if (entries.empty()) {
        l.aligned_label(root, tr("Пока пусто — здесь появятся действия подключённого ИИ"),
                        {264, 378, c - 32, 24}, false, l.muted_text, Align::centre, 12);
        return;
    }
    // Counts the whole rows of 30 that fit below the card's heading. For h = 480 that is 83 / 30,
    // rounded down to 2. A short window gives a negative number, which must be replaced by 0
    // before the cast, as converting it to an unsigned type is undefined.
    double fit = std::floor((h - 397) / 30);
    std::size_t rows = fit > 0 ? static_cast<std::size_t>(fit) : 0;
    // At most six rows, and no more than there are entries, which keeps the index below in range.
    rows = std::min({rows, std::size_t{6}, entries.size()});
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& e = entries[i];
        double y = 375 + 30.0 * i;
        l.block({264, y + 9, 8, 8}, e.ok ? SUCCESS_DOT : FAILURE_DOT, std::nullopt, 4);
        l.aligned_label(root, layout::operation(e.tool), {282, y, c - 190, 25}, false, l.text,
                        Align::left, 13);
        l.aligned_label(root, cost_text(e), {248 + c - 142, y, 126, 25}, false, l.muted_text,
                        Align::right, 12);
    }
}

void activity_page(const Layout& l, UiState& state,
                   const std::vector<app::activity::Entry>& entries) {
    double c = l.width, h = l.height;
    // The list takes 60% of the free height and the details the rest. With h = 586 the list card
    // is 300 high and ends at 350, and the text box runs from 362 to 562, 24 above the bottom.
    double list = std::round((h - 86) * 0.6);
    std::size_t n = entries.size();
    l.block({248, 50, c, list}, l.card_background, l.border, 12);
    // Rows take 28 each plus 12 of padding, so 20 entries need 572. The lower bound keeps a short
    // or empty list as tall as its viewport.
    double document_height = std::max(28.0 * n + 12, list - 12);
    auto selected = state.selected_entry;
    layout::scroll_page(
        l, state, {249, 56, c - 2, list - 12}, c - 2, document_height, [&](const Layout& doc) {
            appkit::View& d = *doc.view;
            if (n == 0)
                doc.aligned_label(d, tr("Агент пока ничего не делал"), {0, 17, c - 2, 24}, false,
                                  doc.muted_text, Align::centre, 12);
            for (std::size_t i = 0; i < n; ++i) {
                const auto& e = entries[i];
                double y = 28.0 * i + 3;
                // The button is tagged with the entry's id, not its row, so a selection stays with
                // its entry when newer ones shift the list. A failed call is marked by red text.
                auto row =
                    doc.button(doc.target, d, layout::operation(e.tool), {69, y, c - 213, 28},
                               tag::entry(e.id),
                               selected == e.id ? doc.control_background : doc.card_background,
                               e.ok ? doc.text : doc.red_text);
                row->alignment = Align::left;
                doc.aligned_label(d, clock_time(e.started_at), {12, y + 3, 57, 23}, false,
                                  doc.muted_text, Align::left, 12);
                doc.aligned_label(
                    d,
                    cost_text(e) + "    ≈ " + app::activity::human(static_cast<double>(e.tokens)),
                    {c - 144, y + 3, 118, 23}, false, doc.muted_text, Align::right, 12);
            }
        });

    // This prompt stays when nothing is selected and also when the selected id is no longer among
    // the entries.
    std::string details = tr("Выберите действие в списке выше.");
    auto chosen = std::find_if(entries.begin(), entries.end(),
                               [&](const auto& e) { return selected == e.id; });
    if (chosen != entries.end()) {
        // Milliseconds and tokens are turned into text first, because the translation arguments
        // are passed as strings. The stored preview follows after a blank line.
        details =
            tr("{tool}({v2})   {ms:.0f} мс", {{"tool", chosen->tool},
                                              {"v2", chosen->arguments},
                                              {"ms", fmt::format("{:.0f}", chosen->duration_ms)}}) +
            tr("   ≈ {tok} токенов агенту (приблизительная оценка: каждый ИИ считает "
               "токены по-своему)",
               {{"tok", std::to_string(chosen->tokens)}}) +
            "\n\n" + chosen->preview;
    }
    l.text_box(std::move(details), {248, list + 62, c, (h - 86) - list}, true, true);
}

void map_page(const Layout& l, const UiState& state) {
    appkit::View& root = *l.view;
    double c = l.width, h = l.height;
    const MapResult& map = state.map;
    auto popup =
        std::make_shared<appkit::PopUpButton>(base::Rect{248, 82, std::min(c, 475.0), 28}, false);
    popup->target = l.target;
    popup->action = std::string(selector::MAP_WINDOW_CHANGED);
    popup->add_item(tr("Последнее видимое окно"));
    // Each item carries its window number as a tag, which lets the choice be restored and read
    // back without relying on the label. The tag has to be set right after the item is added,
    // while last_item() still refers to it.
    for (const auto& [number, label] : map.windows) {
        popup->add_item(label);
        popup->last_item()->tag = number;
    }
    // With no window chosen, the entry for the last visible window is selected. That item gets no
    // tag above, so FRONT_WINDOW_ITEM must equal the tag a new item starts with.
    popup->select_tag(state.map_window.value_or(tag::FRONT_WINDOW_ITEM));
    root.add_subview(popup);

    l.switch_(tr("Обновлять автоматически"), tag::MAP_AUTO_REFRESH, state.map_auto_refresh, 0, 50);
    l.aligned_label(root, tr("Обновлять автоматически"), {296, 52, 185, 22}, false, l.text,
                    Align::left, 13);
    auto refresh = l.button(l.target, root, tr("Обновить"), {481, 46, 106, 32}, tag::REFRESH_MAP,
                            l.card_background, l.text);
    layout::style(*refresh, l.card_background, l.border, 8);
    l.symbol_button("doc.on.doc", tr("Скопировать"), {595, 46, 32, 32}, tag::COPY_MAP);

    const std::string& text = map.text;
    std::uint64_t characters = 0;
    // Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. Two
    // Cyrillic letters take four bytes but count as 2.
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++characters;
    l.aligned_label(root,
                    tr("{v0} символов ≈ {v2} токенов",
                       {{"v0", std::to_string(characters)},
                        {"v2", std::to_string(app::activity::text_tokens(text))}}),
                    {639, 52, c - 391, 22}, false, l.muted_text, Align::right, 12);
    // Empty text is taken to mean that the map is still being read, so the placeholder is shown in
    // its place.
    l.text_box(text.empty() ? tr("Читаю карту экрана…") : text, {248, 115, c, h - 139}, true,
               false);
}

// Client states are read first, because the number of installed clients sets the height of the
// first card and with it the position of everything below.
void connection_page(const Layout& l, UiState& state) {
    appkit::View& root = *l.view;
    double c = l.width, h = l.height;
    std::string url = server_url(state);
    auto rows = clients::clients();
    // Runs parallel to rows: statuses[i] belongs to rows[i], and both loops below depend on that.
    std::vector<std::string_view> statuses;
    statuses.reserve(rows.size());
    for (const auto& row : rows)
        statuses.push_back(clients::status(row, url));
    std::size_t installed = 0;
    std::string missing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (statuses[i] != "missing") {
            ++installed;
        } else {
            if (!missing.empty()) missing += ", ";
            missing += rows[i].name;
        }
    }

    // At least one row is reserved, since the message for no known clients takes the place of a
    // row.
    double r = static_cast<double>(std::max<std::size_t>(installed, 1));
    // Must agree with the drawing code below, where rows start at 91 and advance by 36. Three
    // installed clients plus a line of missing ones give 108 + 112 + 24 = 244; the rows then end
    // at 199, leaving 37 for that line.
    double k = 36 * r + 112 + (missing.empty() ? 0 : 24);
    // Height of the footer. A narrow page needs 24 more because the address label moves above its
    // button.
    double f = c < 649 ? 72 : 48;
    double v = h - 70 - f;
    double p = k + 12;
    // The prompt card fills what is left but stays at least 204 high. With h = 700, c = 700 and k
    // = 244 it gets 324, and the document fits the viewport of 582. With h = 500 the rest would be
    // 124, so 204 is used, and the document of 460 scrolls in a viewport of 382.
    double q = std::max(h - 72 - f - p, 204.0);

    // The scroll area starts at 234 and is 28 wider than the content. An inner x of 14 therefore
    // lines up with 248 on the page, with the same margin left on the right.
    layout::scroll_page(
        l, state, {234, 46, c + 28, v}, c + 28, std::max(p + q, v), [&](const Layout& d) {
            appkit::View& doc = *d.view;
            d.block({14, 0, c, k}, d.card_background, d.border, 12);
            d.aligned_label(doc, tr("Подключить в один клик"), {34, 13, c - 40, 24}, true, d.text,
                            Align::left, 15);
            d.paragraph(doc,
                        tr("Pavonix сам пропишет себя в настройки выбранной программы. Остальные "
                           "настройки не меняются, копия исходного файла сохраняется рядом."),
                        {34, 40, c - 40, 47}, d.secondary_text, 13);
            double y = 91;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                std::string_view s = statuses[i];
                if (s == "missing") continue;
                d.aligned_label(doc, std::string(rows[i].name), {34, y + 4, 166, 22}, true, d.text,
                                Align::left, 13);
                std::string word;
                // Red is kept for a status that none of the named cases match, where the text says
                // that the settings file can't be read. Such a client gets no button.
                std::uint32_t colour = d.red_text;
                if (s == "on") {
                    word = tr("Подключено"), colour = d.green_text;
                } else if (s == "off") {
                    word = tr("Не подключено"), colour = d.muted_text;
                } else if (s == "outdated") {
                    word = tr("Старые настройки"), colour = d.amber_text;
                } else {
                    word = tr("Файл настроек не читается");
                }
                d.aligned_label(doc, word, {204, y + 4, c - 355, 22}, false, colour, Align::left,
                                12);
                // The tag is built from the index in the full client table, with the skipped
                // clients counted. Numbering the visible rows instead would make a button act on
                // another client.
                auto client = tag::client(i);
                if (s == "on") {
                    auto b = d.button(d.target, doc, tr("Отключить"), {c - 150, y, 144, 32}, client,
                                      d.card_background, d.text);
                    layout::style(*b, d.card_background, d.border, 8);
                } else if (s == "off" || s == "outdated") {
                    d.button(d.target, doc, s == "off" ? tr("Подключить") : tr("Обновить"),
                             {c - 150, y, 144, 32}, client, d.accent, WHITE);
                }
                y += 36;
            }
            if (installed == 0) {
                d.paragraph(doc,
                            tr("Не нашёл на этом компьютере знакомых ИИ-программ — используйте "
                               "промт ниже."),
                            {34, y, c - 40, 35}, d.secondary_text, 13);
                y += 36;
            }
            // Uses the height remaining in the card, less 8 at the bottom, so y must already be
            // past the last row or the message above.
            if (!missing.empty())
                d.paragraph(doc, tr("Не установлены: ") + missing, {34, y, c - 40, k - y - 8},
                            d.muted_text, 12);

            d.block({14, p, c, q}, d.card_background, d.border, 12);
            d.aligned_label(doc, tr("Промт для подключения MCP"), {34, p + 13, c - 40, 24}, true,
                            d.text, Align::left, 15);
            d.button(d.target, doc, tr("Скопировать"), {c - 150, p + 12, 144, 32}, tag::COPY_PROMPT,
                     d.accent, WHITE);
            d.paragraph(doc,
                        tr("Для любого другого ИИ: скопируйте текст и отправьте ему. Если ИИ умеет "
                           "сам подключать MCP-серверы, он подключится; если нет — скажет, куда и "
                           "что вставить."),
                        {34, p + 60, c - 40, 47}, d.secondary_text, 13);
            d.text_box(state.connection_prompt(false), {34, p + 115, c - 40, q - 135}, false, true);
        });

    double y0 = h - 63;
    // Must use the same limit as the footer height above. At c = 649 the address button ends at
    // 695 and the copy button starts at 707, a gap of 12; a narrower page would bring them
    // together.
    bool narrow = c < 649;
    l.aligned_label(root, tr("Адрес сервера для ручной настройки:"),
                    narrow ? base::Rect{248, y0 - 24, 221, 22} : base::Rect{248, y0 + 5, 221, 22},
                    false, l.muted_text, Align::left, 12);
    l.button(l.target, root, url,
             narrow ? base::Rect{248, y0, 217, 32} : base::Rect{478, y0, 217, 32}, tag::COPY_URL,
             l.window_background, l.secondary_text);
    auto copy = l.button(l.target, root, tr("Копировать конфигурацию"),
                         {248 + c - 190, y0, 190, 32}, tag::COPY_CONFIG, l.card_background, l.text);
    layout::style(*copy, l.card_background, l.border, 8);
    // Sits in the last 22 units of the page, below the buttons, which end at h - 31.
    if (!state.status.empty())
        l.aligned_label(root, state.status, {248, h - 22, c, 19}, false, l.secondary_text,
                        Align::left, 11);
}

} // namespace app::macos::shell_ui
