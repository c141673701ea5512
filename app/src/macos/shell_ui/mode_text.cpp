/*
 * Turns the agent's mode into a translated status phrase, with a pause by the user taking
 * precedence over the mode's kind.
 */
#include "app/macos/shell_ui/mode_text.h"

#include "engine/i18n.h"

namespace app::macos::shell_ui {

std::string mode_text(const activity::Mode& mode) {
    using engine::i18n::tr;
    using Kind = activity::Mode::Kind;
    // The pause counts only while the stop generation is odd: 3 & 1 is 1, but 4 & 1 is 0.
    if (activity::USER_PAUSED.load() && (activity::STOP_GENERATION.load() & 1)) return tr("Пауза");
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
