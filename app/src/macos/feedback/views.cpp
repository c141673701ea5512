#include "app/macos/feedback/views.h"

#include "engine/i18n.h"
#include "platform/appkit.h"
#include "platform/backend.h"

namespace app::macos::feedback::views {

namespace appkit = platform::appkit;

std::unique_ptr<appkit::Window> panel(std::string title, base::Rect frame, bool share) {
    auto window =
        std::make_unique<appkit::Window>(frame, appkit::style::non_activating_panel, true);
    window->buffered = true;
    window->deferred = false;
    window->title = std::move(title);
    window->floating_panel = true;
    window->becomes_key_only_if_needed = true;
    window->hides_on_deactivate = false;
    window->level = appkit::level::status;
    window->collection_behavior = appkit::collection::can_join_all_spaces |
                                  appkit::collection::ignores_cycle |
                                  appkit::collection::full_screen_auxiliary;
    window->opaque = false;
    window->background = Color::clear();
    if (!share) window->sharing = appkit::SharingType::none;
    return window;
}

void styled(appkit::View& view, Color background, std::optional<Color> border, double corner_radius,
            double border_width) {
    appkit::Layer& layer = view.wants_layer();
    layer.corner_radius = corner_radius;
    layer.background = background;
    if (border) {
        layer.border = border;
        layer.border_width = border_width;
    }
}

std::shared_ptr<appkit::Label> text_label(std::string text, base::Rect frame, bool bold,
                                          double size) {
    auto label = std::make_shared<appkit::Label>(std::move(text), frame);
    // A label made by labelWithString: keeps to one line, cut at its frame's edge.
    label->wraps = false;
    label->font = bold ? appkit::Font::bold_system(size) : appkit::Font::system(size);
    label->color = TEXT;
    return label;
}

std::shared_ptr<appkit::Button> close_button(appkit::Target* target, std::int64_t tag, double width,
                                             double height) {
    auto button = std::make_shared<appkit::Button>(engine::i18n::tr("Закрыть"),
                                                   base::Rect{width - 90, height - 39, 78, 25});
    button->target = target;
    button->action = std::string(DISMISS);
    button->tag = tag;
    return button;
}

base::Result<base::Rect> visible_frame() {
    auto screen = platform::backend().appkit().main_screen();
    if (!screen) return base::err(NO_DISPLAY);
    return screen->visible_frame;
}

void answer_content(Color color, std::vector<appkit::TextRun>& storage, std::string text,
                    const appkit::Font& font) {
    appkit::TextRun run;
    run.text = std::move(text);
    run.font = font;
    run.color = color;
    storage.push_back(std::move(run));
}

} // namespace app::macos::feedback::views
