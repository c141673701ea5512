/*
 * Builds the window's view tree for one page snapshot. build fills a Layout with the palette,
 * sizes, target and root canvas, draws the sidebar and header through it, then passes it to the
 * drawing code of the chosen page. The settings page goes through scroll_page, which draws on a
 * copy of the Layout aimed at a scrolled document. The status label and scroll view are left in
 * UiState, where code that runs after the build can reach them.
 */
#include "app/macos/shell_ui/layout.h"
#include "app/macos/shell_ui/pages.h"
#include "app/macos/shell_ui/ui_state.h"
#include "engine/i18n.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace app::macos::shell_ui {

namespace appkit = platform::appkit;
using engine::i18n::tr;

namespace {

struct PageButton {
    std::uint64_t page;
    std::string_view title;
    std::string_view symbol;
    double y;
};

// Titles are translation keys and go through tr only when drawn. Rows are 32 points apart, with a
// double step before the last. The first entry also supplies the title for an unknown page.
constexpr std::array<PageButton, 5> PAGE_BUTTONS = {{
    {page::OVERVIEW, "Обзор", "house", 78},
    {page::ACTIVITY, "Активность", "clock", 110},
    {page::SCREEN_MAP, "Карта экрана", "display", 142},
    {page::CONNECTION, "Подключение", "link", 174},
    {page::SETTINGS, "Настройки", "gearshape", 238},
}};

std::string_view page_title(std::uint64_t page) {
    for (const PageButton& b : PAGE_BUTTONS)
        if (b.page == page) return b.title;
    return PAGE_BUTTONS[0].title;
}

void sidebar(const Layout& l, const UiState& state, std::uint64_t calls) {
    double h = l.height;
    appkit::View& root = *l.view;
    // The background goes in before everything else, so that the logo, labels and buttons added
    // later lie on top of it.
    l.block({0, 0, 220, h}, l.sidebar_background, std::nullopt, 0);
    if (auto image = logo_image()) {
        auto logo = std::make_shared<appkit::ImageView>(base::Rect{8, 21, 32, 32});
        logo->set_image(image);
        root.add_subview(logo);
    }
    l.aligned_label(root, "Pavonix", {45, 15, 145, 23}, true, l.text, Align::left, 15);
    l.aligned_label(root, tr("Пульт для ИИ-агентов"), {45, 40, 165, 17}, false, l.muted_text,
                    Align::left, 11);
    for (const PageButton& b : PAGE_BUTTONS) {
        bool selected = b.page == l.snapshot.page;
        l.icon_button(l.target, root, tr(b.title), b.symbol, {12, b.y, 196, 28},
                      tag::of_page(b.page), selected ? l.selected_background : l.sidebar_background,
                      selected ? l.text : l.secondary_text, false);
    }
    // Placed from the bottom edge, while the page buttons are placed from the top. The last button
    // ends at 238 + 28 = 266, so in a window lower than 426 points this block would overlap it.
    l.block({12, h - 160, 196, 98}, l.red_fill, std::nullopt, 10);
    l.aligned_label(root, tr("Аварийный стоп"), {24, h - 150, 174, 20}, true, l.red_text,
                    Align::left, 13);
    l.paragraph(root, tr("Ctrl+Esc, пока агент активен.\nИли мышь в левый верхний угол."),
                {24, h - 126, 174, 51}, l.red_text, 11);

    // A start time that is not in the past counts as zero seconds; a negative difference cast to
    // unsigned would become a huge number.
    auto since = base::now() - state.started;
    auto s = since > base::Duration::zero()
                 ? static_cast<std::uint64_t>(
                       std::chrono::duration_cast<std::chrono::seconds>(since).count())
                 : 0;
    // For 7384 seconds this gives 7384 / 3600 = 2 hours and 184 / 60 = 3 minutes.
    std::string footer = tr("работает {v1} ч {v3} мин\nзапросов от агентов: {v5}",
                            {{"v1", std::to_string(s / 3600)},
                             {"v3", std::to_string((s % 3600) / 60)},
                             {"v5", std::to_string(calls)}});
    double i = 0;
    // aligned_label does not wrap, so each line of the footer gets a label of its own, 15 points
    // below the last. The last line has no newline: `end` becomes the size, `start` one more than
    // that, and the loop stops.
    for (std::size_t start = 0; start <= footer.size(); ++i) {
        std::size_t end = footer.find('\n', start);
        if (end == std::string::npos) end = footer.size();
        l.aligned_label(root, footer.substr(start, end - start), {8, h - 45 + 15 * i, 204, 18},
                        false, l.muted_text, Align::left, 11);
        start = end + 1;
    }
}

void header(const Layout& l) {
    auto title = std::make_shared<appkit::Label>(tr(page_title(l.snapshot.page)), base::Rect{});
    title->font = appkit::Font::bold_system(20);
    title->color = layout::colour(l.text);
    // The size must be known before the frame is set: the height centres the title on y = 28, and
    // the width decides where the subtitle starts.
    title->size_to_fit();
    double w = title->frame.width, h = title->frame.height;
    title->frame = {248, 28 - h / 2, w, h};
    l.view->add_subview(title);
    std::string subtitle;
    if (l.snapshot.page == page::ACTIVITY)
        subtitle = tr("каждый вызов агента и примерно сколько токенов он стоил; нажмите на "
                      "строку, чтобы увидеть ответ");
    else if (l.snapshot.page == page::SCREEN_MAP)
        subtitle = tr("ровно то, что получает агент");
    if (subtitle.empty()) return;
    // A title 100 points wide puts the subtitle at 360 with a width of l.width - 112, so it ends
    // at 248 + l.width, the right edge of the content.
    auto label =
        l.aligned_label(*l.view, std::move(subtitle), {248 + w + 12, 21, l.width - w - 12, 20},
                        false, l.muted_text, Align::left, 12);
    // Too long for its line beside the title, it takes more, centred where the one line was.
    double more = layout::wrap_lines(*label);
    label->frame.y -= more / 2;
    label->frame.height += more;
}

void settings_container(const Layout& l, UiState& state) {
    double c = l.width, h = l.height;
    // At least as tall as the visible part, so the document fills the scroll area in a tall
    // window. That area ends at h - 70, above the buttons at h - 54, which therefore stay in place
    // while the settings scroll.
    double document_height = std::max(h - 120, Layout::SETTINGS_HEIGHT);
    layout::scroll_page(l, state, {234, 50, c + 28, h - 120}, c + 28, document_height,
                        [&](const Layout& doc) { doc.settings(state); });
    double y0 = h - 54;
    auto save = l.button(l.target, *l.view, tr("Сохранить"), {248, y0, 144, 32}, tag::SAVE_SERVER,
                         l.accent, 0xffffff);
    // Drawn in the accent colour as the default button: Return presses it.
    save->key_equivalent = appkit::RETURN_KEY_EQUIVALENT;
    auto folder = l.button(l.target, *l.view, tr("Папка настроек"), {404, y0, 144, 32},
                           tag::SETTINGS_FOLDER, l.card_background, l.text);
    layout::style(*folder, l.card_background, l.border, 8);
    // Starts with the current status and stays reachable through `state`. From 560, a width of c -
    // 312 ends at 248 + c, the right edge of the content.
    state.status_label = l.aligned_label(*l.view, state.status, {560, y0 + 6, c - 312, 24}, false,
                                         l.secondary_text, Align::left, 11);
}

} // namespace

namespace layout {

void scroll_page(const Layout& base, UiState& state, base::Rect frame, double document_width,
                 double document_height, const std::function<void(const Layout&)>& draw) {
    auto scroll = std::make_shared<appkit::ScrollView>(frame);
    scroll->draws_background = false;
    scroll->has_vertical_scroller = true;
    scroll->autohides_scrollers = true;
    scroll->scroller_style = appkit::ScrollerStyle::overlay;
    auto document = std::make_shared<Canvas>(base::Rect{0, 0, document_width, document_height});
    scroll->document = document;
    base.view->add_subview(scroll);

    // A copy, so the caller's Layout keeps its own canvas and height. Positions are now relative
    // to the document: a left edge of 14 in a frame at 234 lands on 248, in line with the pages
    // that do not scroll.
    Layout doc = base;
    doc.view = document;
    doc.height = document_height;
    doc.left = 14;
    draw(doc);

    // The page may have grown its document for a text that took more lines than it had.
    scroll->scroll_to({0, std::min(state.scroll_offset, document->frame.height - frame.height)});
    state.scroll_view = std::move(scroll);
}

std::shared_ptr<Canvas> build(appkit::Target* target, UiState& state, const PageSnapshot& snapshot,
                              std::uint64_t calls, std::uint64_t tokens,
                              const std::vector<app::activity::Entry>& entries) {
    double w = snapshot.width, h = snapshot.height;
    auto root = std::make_shared<Canvas>(base::Rect{0, 0, w, h});
    Layout l;
    // Palette is a base of Layout; assigning through it sets the colours and leaves the other
    // fields alone.
    static_cast<Palette&>(l) = Palette::of(snapshot.dark);
    l.snapshot = snapshot;
    l.target = target;
    l.view = root;
    l.height = h;
    // The width of the content column that starts at 248, not of the window.
    l.width = content_width(w);
    l.left = 248;
    style(*root, l.window_background, std::nullopt, 0);

    sidebar(l, state, calls);
    header(l);
    switch (snapshot.page) {
    case page::ACTIVITY:
        activity_page(l, state, entries);
        break;
    case page::SCREEN_MAP:
        map_page(l, state);
        break;
    case page::CONNECTION:
        connection_page(l, state);
        break;
    case page::SETTINGS:
        settings_container(l, state);
        break;
    // An id without a case shows the overview, in step with page_title, which falls back to the
    // same page's title.
    default:
        overview_page(l, state, calls, tokens, entries);
        break;
    }
    return root;
}

} // namespace layout

} // namespace app::macos::shell_ui
