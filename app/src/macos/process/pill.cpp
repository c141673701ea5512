#include "app/macos/process/pill.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/table.h"
#include "app/macos/voice/state.h"
#include "engine/i18n.h"
#include "platform/appkit/application.h"
#include "platform/backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace app::macos::panel {

namespace {

namespace appkit = platform::appkit;
using engine::i18n::tr;
using panel_art::ArtKind;

constexpr double WIDTH = 340;
constexpr double HEIGHT = 64;
// How long the speech-model hint stays after a push-to-talk press.
constexpr auto HINT = std::chrono::seconds(5);
constexpr int FRAMES = 24;

ArtKind kind_of(const activity::Mode& mode) {
    switch (mode.kind) {
    case activity::Mode::Kind::Thinking:
        return ArtKind::Thinking;
    case activity::Mode::Kind::Ask:
        return ArtKind::Ask;
    case activity::Mode::Kind::Done:
        return ArtKind::Done;
    case activity::Mode::Kind::Stopped:
        return ArtKind::Stopped;
    default:
        return ArtKind::Active;
    }
}

bool is(const activity::Mode& mode, std::string_view own) {
    return mode.kind == activity::Mode::Kind::Active && mode.tool == own;
}

struct Texts {
    std::string title;
    std::string detail;
    std::string button;
    std::string_view action = PAUSE;
};

Texts texts_of(const activity::Mode& mode, bool hotkey) {
    using K = activity::Mode::Kind;
    if (is(mode, VOICE_LISTENING))
        return {tr("Слушаю"), tr("Отпустите клавишу для распознавания"), stop_label(hotkey)};
    if (is(mode, VOICE_TRANSCRIBING))
        return {tr("Распознаю речь…"), tr("Локальное распознавание Whisper"), stop_label(hotkey)};
    if (is(mode, VOICE_MODEL_NEEDED))
        return {tr("Нужна модель Whisper"), tr("Настройки → Скачать модель"), {}};
    switch (mode.kind) {
    case K::Thinking:
        return {tr("ИИ думает…  {v1} с", {{"v1", std::to_string(mode.value)}}),
                tr("ожидание следующего шага"), stop_label(hotkey)};
    case K::Ask:
        return {tr("ИИ ждёт вашего ответа"), activity::notice_text(mode.value), {}};
    case K::Done:
        return {tr("ИИ закончил"), activity::notice_text(mode.value), {}};
    case K::Stopped:
        return {tr("Агент остановлен"), tr("Нажмите «Продолжить» на плашке"), tr("Продолжить"),
                RESUME};
    default:
        return {tr("ИИ управляет компьютером"), pill_wording(mode.tool), stop_label(hotkey)};
    }
}

std::shared_ptr<appkit::Label> label(base::Rect frame, double size, appkit::Color color) {
    auto l = std::make_shared<appkit::Label>(std::string(), frame);
    l->font = appkit::Font::system(size);
    l->color = color;
    l->maximum_lines = 1;
    return l;
}

} // namespace

std::string stop_label(bool hotkey_active) {
    return hotkey_active ? tr("Ctrl+Esc — стоп") : tr("Остановить");
}

Pill Pill::build(appkit::Target* controller) {
    Pill pill;
    pill.epoch = base::now();
    auto panel = std::make_unique<appkit::Window>(base::Rect{24, 24, WIDTH, HEIGHT},
                                                  appkit::style::non_activating_panel, true);
    panel->title = "Pavonix";
    panel->floating_panel = true;
    panel->becomes_key_only_if_needed = true;
    panel->hides_on_deactivate = false;
    panel->movable_by_window_background = true;
    panel->level = appkit::level::status;
    panel->collection_behavior = appkit::collection::can_join_all_spaces |
                                 appkit::collection::ignores_cycle |
                                 appkit::collection::full_screen_auxiliary;
    panel->opaque = false;
    panel->background = appkit::Color::clear();
    panel->has_shadow = true;
    panel->buffered = true;
    panel->deferred = false;
    // Bottom centre, once: a pill the user dragged away stays where they put it.
    if (auto screen = platform::backend().appkit().main_screen()) {
        const base::Rect& v = screen->visible_frame;
        panel->frame.x = v.x + std::max((v.width - WIDTH) * 0.5, 0.0);
        panel->frame.y = v.y + 18;
    }

    auto content = std::make_shared<appkit::View>(base::Rect{0, 0, WIDTH, HEIGHT});
    pill.background = std::make_shared<appkit::ImageView>(base::Rect{0, 0, WIDTH, HEIGHT});
    pill.eye = std::make_shared<appkit::ImageView>(base::Rect{12, 10, 44, 44});
    pill.title = label({64, 35, 167, 17}, 12, appkit::Color::bytes(240, 243, 248));
    pill.detail = label({64, 13, 262, 17}, 11, appkit::Color::bytes(170, 178, 192));
    pill.button = std::make_shared<appkit::Button>(tr("Остановить"), base::Rect{228, 34, 105, 21});
    pill.button->target = controller;
    pill.button->action = PAUSE;
    pill.button->bordered = false;
    pill.button->font = appkit::Font::system(10);
    content->add_subview(pill.background);
    content->add_subview(pill.eye);
    content->add_subview(pill.title);
    content->add_subview(pill.detail);
    content->add_subview(pill.button);
    panel->content_view = content;
    pill.panel = std::move(panel);
    return pill;
}

void Pill::update() {
    bool changed = false;
    std::uint8_t s = SHARE_OVERLAYS.load() ? 1 : 0;
    if (sharing == 2 || sharing != s) {
        panel->set_sharing_type(s ? appkit::SharingType::read_only : appkit::SharingType::none);
        sharing = s;
    }

    base::Instant now = base::now();
    if (voice::VOICE_HINT_REQUEST.exchange(false) && voice::VOICE_HINT_ARMED.load())
        hint_until = now + HINT;

    activity::Mode m = activity::mode();
    bool stopped = m.kind == activity::Mode::Kind::Stopped;
    std::uint8_t voice_state = voice::VOICE_STATE.load();
    activity::Mode show = m;
    if (!stopped && voice_state == 1)
        show = activity::Mode::active(std::string(VOICE_LISTENING));
    else if (!stopped && voice_state == 2)
        show = activity::Mode::active(std::string(VOICE_TRANSCRIBING));
    else if (hint_until && now < *hint_until && voice::MODEL_MISSING.load() &&
             !voice::MODEL_DOWNLOADING.load() && m.kind == activity::Mode::Kind::Idle)
        show = activity::Mode::active(std::string(VOICE_MODEL_NEEDED));

    bool paused = activity::user_paused();
    bool idle = show.kind == activity::Mode::Kind::Idle;
    bool indicator_off = !INDICATOR.load() && show.kind != activity::Mode::Kind::Stopped &&
                         !is(show, VOICE_MODEL_NEEDED);
    if (paused || idle || indicator_off) {
        bool was_shown = shown_mode.kind != activity::Mode::Kind::Idle;
        shown_mode = activity::Mode::idle();
        shown_hotkey = HOTKEY_ACTIVE.load();
        if (was_shown) panel->order_out();
        return;
    }

    bool h = HOTKEY_ACTIVE.load();
    activity::Mode previous = std::exchange(shown_mode, show);
    bool previous_hotkey = std::exchange(shown_hotkey, h);
    ArtKind kind = kind_of(show);
    auto k = static_cast<std::uint8_t>(kind);
    if (!arts[k]) arts[k] = panel_art::Art::render(kind);

    unsigned index = 0;
    if (kind == ArtKind::Active || kind == ArtKind::Thinking) {
        double e = std::max(0.0, std::chrono::duration<double>(now - epoch).count());
        double p = kind == ArtKind::Active ? e * 1.1 : e * 2.4 / 6.2831854820251465;
        index = std::min(static_cast<unsigned>(std::floor((p - std::floor(p)) * FRAMES)),
                         static_cast<unsigned>(FRAMES - 1));
    }
    if (k != shown_kind) {
        background->set_image(arts[k]->background);
        changed = true;
    }
    if (k != shown_kind || index != shown_frame) {
        const auto& frames = arts[k]->frames;
        eye->set_image(index < frames.size() ? frames[index] : std::nullopt);
        changed = true;
    }
    shown_kind = k;
    shown_frame = index;

    bool was_hidden = previous.kind == activity::Mode::Kind::Idle;
    if (show == previous && h == previous_hotkey) {
        if (changed && panel->visible()) panel->sync();
        return;
    }

    Texts t = texts_of(show, h);
    button->hidden = t.button.empty();
    title->text = t.title;
    detail->text = t.detail;
    button->title = t.button;
    auto tint = panel_art::color(kind);
    button->content_tint = appkit::Color::bytes(tint.red, tint.green, tint.blue);
    button->action = t.action;
    if (was_hidden)
        panel->order_front_regardless();
    else
        panel->sync();
}

} // namespace app::macos::panel
