#include "app/macos/shell_ui/layout.h"

#include "engine/i18n.h"
#include "platform/appkit/symbol.h"

#include <array>
#include <utility>

namespace app::macos::shell_ui {

namespace {

namespace appkit = platform::appkit;

constexpr Palette LIGHT = {0xe6f1fb, 0x0c447c, 0xfaeeda, 0x854f0b, 0xfcebeb, 0xa32d2d, 0xeaf3de,
                           0x3b6d11, 0xefe7fd, 0x5b2bb5, 0xf4f4f2, 0xececea, 0xffffff, 0xf0f0ee,
                           0xe2e1dc, 0x1a1a1a, 0x5f5e5a, 0x8a8984, 0xffffff, 0xffffff, 0x2563c9};
constexpr Palette DARK = {0x14304f, 0xb5d4f4, 0x3a2a10, 0xfac775, 0x3b1818, 0xf09595, 0x1d2e12,
                          0xc0dd97, 0x2a1f45, 0xcdb8fa, 0x1b1b1d, 0x151517, 0x262629, 0x2e2e32,
                          0x38383d, 0xf1f1f1, 0xb4b2a9, 0x85847e, 0x2a2a2e, 0x4a4a50, 0x4c8fe6};

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> OPERATIONS = {{
    {"activate_window", "Переключает окно"},
    {"clear_highlight", "Убирает подсветку"},
    {"click", "Клик"},
    {"do", "Выполняет цепочку действий"},
    {"drag", "Перетаскивает"},
    {"highlight", "Подсвечивает область"},
    {"menu", "Выбирает пункт меню"},
    {"move_mouse", "Перемещает указатель"},
    {"notify_user", "Показывает уведомление"},
    {"open", "Открывает приложение или файл"},
    {"press", "Нажимает клавишу"},
    {"read_text", "Читает текст на экране"},
    {"screen", "Смотрит на экран"},
    {"screenshot", "Делает снимок экрана"},
    {"scroll", "Прокручивает экран"},
    {"show_answer", "Показывает ответ"},
    {"type_text", "Вводит текст"},
    {"ui_action", "Действует через универсальный доступ"},
    {"wait", "Ждёт изменений на экране"},
    {"windows", "Смотрит список окон"},
}};

// A view of the artwork laid over an icon button: a flipped plain view.
std::shared_ptr<appkit::View> artwork(base::Rect frame) {
    auto view = std::make_shared<appkit::View>(frame);
    view->flipped = true;
    return view;
}

} // namespace

const Palette& Palette::of(bool dark) {
    return dark ? DARK : LIGHT;
}

namespace layout {

appkit::Color colour(std::uint32_t rgb) {
    return appkit::Color::bytes(static_cast<int>((rgb >> 16) & 0xFF),
                                static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}

void style(appkit::View& view, std::uint32_t fill, std::optional<std::uint32_t> border,
           double radius) {
    appkit::Layer& layer = view.wants_layer();
    layer.background = colour(fill);
    layer.corner_radius = radius;
    if (border) {
        layer.border_width = 1;
        layer.border = colour(*border);
    }
}

std::string operation(std::string_view tool) {
    for (const auto& [name, text] : OPERATIONS)
        if (name == tool) return engine::i18n::tr(text);
    return std::string(tool);
}

} // namespace layout

void Layout::block(base::Rect frame, std::uint32_t fill, std::optional<std::uint32_t> border,
                   double radius) const {
    auto block = std::make_shared<appkit::View>(frame);
    layout::style(*block, fill, border, radius);
    view->add_subview(block);
}

std::shared_ptr<appkit::Button> Layout::button(appkit::Target* to, appkit::View& parent,
                                               std::string title, base::Rect frame,
                                               std::int64_t tag, std::uint32_t fill,
                                               std::uint32_t text_colour) const {
    auto button = std::make_shared<appkit::Button>(std::move(title), frame);
    button->target = to;
    button->action = std::string(WINDOW_COMMAND);
    button->tag = tag;
    button->font = appkit::Font::system(13);
    button->content_tint = layout::colour(text_colour);
    layout::style(*button, fill, std::nullopt, 8);
    parent.add_subview(button);
    return button;
}

void Layout::icon_button(appkit::Target* to, appkit::View& parent, std::string title,
                         std::string_view symbol, base::Rect frame, std::int64_t tag,
                         std::uint32_t fill, std::uint32_t text_colour, bool tile) const {
    auto button = this->button(to, parent, title, frame, tag, fill, text_colour);
    // The button's own title is invisible: the artwork shows it.
    button->content_tint = appkit::Color::clear();
    button->accessibility_label = title;
    double w = frame.width, h = frame.height;
    auto art = artwork({0, 0, w, h});
    double icon = tile ? 24 : 18;
    if (appkit::system_symbol_exists(symbol)) {
        base::Rect at = tile ? base::Rect{(w - 24) / 2, 13, icon, icon}
                             : base::Rect{9, (h - 18) / 2, icon, icon};
        auto image = std::make_shared<appkit::ImageView>(at);
        image->symbol = std::string(symbol);
        image->tint = layout::colour(text_colour);
        art->add_subview(image);
    }
    auto label = std::make_shared<appkit::Label>(title, base::Rect{});
    label->font = appkit::Font::system(tile ? 12 : 13);
    label->color = layout::colour(text_colour);
    label->size_to_fit();
    double hl = label->frame.height;
    if (tile) {
        label->alignment = 1;
        label->frame = {4, 56 - hl / 2, w - 8, hl};
    } else {
        label->frame = {34, (h - hl) / 2, w - 42, hl};
    }
    art->add_subview(label);
    button->add_subview(art);
}

void Layout::status_ring(base::Rect frame, std::uint32_t fill, std::uint32_t symbol_colour,
                         std::uint32_t ring_colour, std::string_view symbol) const {
    double d = frame.width;
    auto ring = std::make_shared<appkit::View>(frame);
    layout::style(*ring, fill, ring_colour, d / 2);
    ring->layer->border_width = 2;
    view->add_subview(ring);
    if (!appkit::system_symbol_exists(symbol)) return;
    auto image = std::make_shared<appkit::ImageView>(
        base::Rect{frame.x + d / 4, frame.y + d / 4, d / 2, d / 2});
    image->symbol = std::string(symbol);
    image->tint = layout::colour(symbol_colour);
    view->add_subview(image);
}

std::shared_ptr<appkit::Label> Layout::aligned_label(appkit::View& parent, std::string text,
                                                     base::Rect frame, bool bold,
                                                     std::uint32_t colour, int alignment,
                                                     double size) const {
    auto label = std::make_shared<appkit::Label>(std::move(text), frame);
    label->font = bold ? appkit::Font::bold_system(size) : appkit::Font::system(size);
    label->color = layout::colour(colour);
    label->alignment = alignment;
    parent.add_subview(label);
    return label;
}

std::shared_ptr<appkit::Button> Layout::symbol_button(std::string_view symbol,
                                                      std::string accessible_name, base::Rect frame,
                                                      std::int64_t tag) const {
    auto button = this->button(target, *view, "", frame, tag, window_background, secondary_text);
    button->accessibility_label = accessible_name;
    button->tooltip = accessible_name;
    if (appkit::system_symbol_exists(symbol)) button->symbol = std::string(symbol);
    return button;
}

} // namespace app::macos::shell_ui
