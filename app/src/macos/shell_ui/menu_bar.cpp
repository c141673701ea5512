/*
 * Puts an eye icon in the system status bar and keeps it and its menu in step with the stop,
 * read-only and screenshots-only flags. MenuBar::build draws the three icons, makes the button and
 * menu, and wires them to one target, which receives the commands and tells them apart by tag.
 * MenuBar::update then reads the flags and rewrites the widgets when a flag differs from what it
 * last displayed, so it relies on the pointers that a successful build has filled in.
 */
#include "app/macos/shell_ui/menu_bar.h"

#include "app/macos/core/flags.h"
#include "app/macos/shell_ui/panel_art.h"
#include "app/pill_art.h"
#include "engine/i18n.h"

namespace app::macos::shell_ui {

namespace {

namespace appkit = platform::appkit;
using engine::i18n::tr;

// The status item's width, in points.
constexpr double ITEM_LENGTH = 27;
// Iris colours of the three images: normal, read-only, stopped.
constexpr std::uint32_t IRIS[3] = {NORMAL_IRIS, 0x1EAAF0, 0x8C8282};

} // namespace

// Draws 36 by 36 pixels, which panel_art::image presents as 18 by 18 points.
std::optional<appkit::Picture> status_image(std::uint32_t iris) {
    pill_art::Pixmap pixmap(36, 36);
    pill_art::draw_eye_with_iris(pixmap, iris, 0, 0, 36);
    return panel_art::image(std::move(pixmap));
}

// The empty last argument is the key equivalent, so items have no keyboard shortcut.
std::shared_ptr<appkit::MenuItem> menu_item(appkit::Target* target, std::string title,
                                            std::int64_t tag) {
    auto item = std::make_shared<appkit::MenuItem>(std::move(title),
                                                   std::string(selector::MENU_COMMAND), "");
    item->target = target;
    item->tag = tag;
    return item;
}

// Returns an error if an icon can't be made or the system gives no item or button; the half-filled
// bar is then dropped.
base::Result<MenuBar> MenuBar::build(appkit::Target* target) {
    MenuBar bar;
    for (std::uint32_t iris : IRIS) {
        auto image = status_image(iris);
        if (!image) return base::err(NO_ICON_TEXT);
        bar.images.push_back(std::move(*image));
    }
    bar.item = appkit::status_item(ITEM_LENGTH);
    if (!bar.item || !bar.item->button) return base::err(NO_ITEM_TEXT);
    bar.button = bar.item->button;
    bar.button->image = bar.images[0];
    bar.button->title.clear();
    bar.button->tooltip = "Pavonix";
    bar.button->accessibility_label = "Pavonix";

    bar.menu = std::make_shared<appkit::Menu>();
    // With automatic enabling, AppKit would decide by itself which items are enabled.
    bar.menu->autoenables_items = false;
    bar.menu->add_item(menu_item(target, tr("Панель Pavonix"), tag::QUICK_PANEL));
    bar.menu->add_item(menu_item(target, tr("Открыть окно"), tag::OPEN_WINDOW));
    bar.menu->add_item(appkit::MenuItem::separator());
    // Kept as a member, like the two items below, because update() rewrites its title and check
    // mark later.
    bar.pause_item = menu_item(target, tr("Пауза"), tag::PAUSE);
    bar.menu->add_item(bar.pause_item);
    bar.read_only_item = menu_item(target, tr("Только зрение"), tag::READ_ONLY_TOGGLE);
    bar.menu->add_item(bar.read_only_item);
    bar.pixels_item =
        menu_item(target, tr("Только скриншоты (без дерева элементов)"), tag::PIXELS_ONLY_TOGGLE);
    bar.menu->add_item(bar.pixels_item);
    bar.menu->add_item(appkit::MenuItem::separator());
    bar.menu->add_item(menu_item(target, tr("Выход"), tag::QUIT));

    bar.button->target = target;
    bar.button->action = std::string(selector::STATUS_ITEM_CLICKED);
    // Right clicks must be listed here to reach the action too. The menu is not attached to the
    // status item, since AppKit would then open it on a click instead of sending the action.
    bar.button->send_action_on = appkit::event_mask(appkit::EventType::left_mouse_up) |
                                 appkit::event_mask(appkit::EventType::right_mouse_up);
    return bar;
}

void MenuBar::update() {
    bool stopped = activity::stopped();
    bool read_only = READ_ONLY.load();
    bool pixels = pixels_only();
    // A shown_stopped of 2 matches neither flag value, so it forces a full write whatever the
    // other two fields hold.
    if (shown_stopped != 2 && (shown_stopped != 0) == stopped && shown_read_only == read_only &&
        shown_pixels_only == pixels)
        return;
    shown_stopped = stopped ? 1 : 0;
    shown_read_only = read_only;
    shown_pixels_only = pixels;
    pause_item->title = tr(stopped ? "Продолжить" : "Пауза");
    pause_item->state = stopped ? 1 : 0;
    read_only_item->state = read_only ? 1 : 0;
    pixels_item->state = pixels ? 1 : 0;
    // Stopped wins over read-only: with both set the index is 2, not 1.
    button->image = images[stopped ? 2 : read_only ? 1 : 0];
    button->needs_display = true;
}

// A pause made by the user is tested first, so it hides whatever kind the mode has.
std::string mode_text(const activity::Mode& mode) {
    using Kind = activity::Mode::Kind;
    if (activity::user_paused()) return tr("Пауза");
    switch (mode.kind) {
    case Kind::Idle:
        return tr("Ожидание агента");
    case Kind::Active:
        return tr("ИИ управляет компьютером");
    case Kind::Thinking:
        return tr("ИИ думает");
    case Kind::Ask:
        return tr("ИИ ждёт вашего ответа");
    case Kind::Done:
        return tr("ИИ закончил");
    case Kind::Stopped:
        return tr("Агент остановлен");
    }
    return {};
}

} // namespace app::macos::shell_ui
