// The table of tools: every tool the server offers, one row each, with what the rest of the
// program knows of it by name. The pipeline's gates (which locks a call takes), the do language
// (whether a step may name the tool, how a string in place of its arguments reads, its other
// names in a step), the recipe checks, the do tool's description and the words the pill and the
// window show while it runs are all read from here; the tool itself (its arguments, entry and
// method) lives in its family file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos {

// Which locks a gated tool's call takes: the session's desktop lock, and whether its input
// guard produces input (INPUT_LOCK, read-only mode and the stop permit). For a desktop tool the
// input guard is the inner one, taken under the desktop lock; the outer guard then only tests
// the stop generation. Without the desktop lock the outer guard carries the input flag.
struct ToolGate {
    std::string_view tool;
    bool desktop;
    bool input;
};

// How a tool's call runs.
enum class Lock : std::uint8_t {
    // Outside the pipeline: not registered with the activity log, no lock.
    none,
    // Through the pipeline without the desktop lock.
    operation,
    // Through the pipeline with the session's desktop lock.
    desktop,
};

// Whether a do step may name the tool, and how a string given in place of the step's arguments
// object reads.
enum class StepUse : std::uint8_t {
    // Not a step.
    no,
    // A step that takes an arguments object (or null) only.
    object,
    // A string is `target` when it is an element ID, else `query`.
    target_or_query,
    // A string fills the row's `field`.
    field,
};

struct ToolRow {
    std::string_view name;
    Lock lock = Lock::none;
    // The call, or the step, produces input. A batch (do, recipe) produces input when one of
    // its steps does: its method sets its gate's `input` from the batch.
    bool input = false;
    StepUse step = StepUse::no;
    std::string_view field = {};
    // Other names a do step may give the tool.
    std::array<std::string_view, 2> aliases{};
    // What the window and the quick popover say while the tool runs: a Russian source text of
    // the translation table. Empty: the tool's name.
    std::string_view wording = {};
    // The pill says the wording too; else the tool's name.
    bool pill = false;

    // The gate of a tool that runs through the pipeline.
    constexpr std::optional<ToolGate> gate() const {
        if (lock == Lock::none) return std::nullopt;
        return ToolGate{name, lock == Lock::desktop, input};
    }
    // A string shorthand of a step may name an element or a window.
    constexpr bool shorthand_names_ids() const {
        return step == StepUse::target_or_query || (step == StepUse::field && field == "window");
    }
};

// Every tool. The steps come first, in the order the do tool's description lists them.
// clang-format off
inline constexpr std::array TOOLS = {
    //      name               lock             input  step                      field
    //      aliases, wording, pill
    ToolRow{"open",            Lock::operation, true,  StepUse::field,           "target",
            {"launch"}, "Открывает приложение или файл"},
    ToolRow{"activate_window", Lock::desktop,   true,  StepUse::field,           "window",
            {"activate"}, "Переключает окно"},
    ToolRow{"click",           Lock::desktop,   true,  StepUse::target_or_query, "",
            {}, "Клик", true},
    ToolRow{"ui_action",       Lock::desktop,   true,  StepUse::target_or_query, "",
            {}, "Действует через универсальный доступ"},
    ToolRow{"type_text",       Lock::desktop,   true,  StepUse::field,           "text",
            {"type"}, "Вводит текст", true},
    ToolRow{"press",           Lock::desktop,   true,  StepUse::field,           "keys",
            {"key", "keys"}, "Нажимает клавишу", true},
    ToolRow{"scroll",          Lock::desktop,   true,  StepUse::target_or_query, "",
            {}, "Прокручивает экран"},
    ToolRow{"drag",            Lock::desktop,   true,  StepUse::object,          "",
            {}, "Перетаскивает"},
    ToolRow{"move_mouse",      Lock::desktop,   true,  StepUse::target_or_query, "",
            {"hover"}, "Перемещает указатель"},
    ToolRow{"menu",            Lock::operation, true,  StepUse::field,           "path",
            {}, "Выбирает пункт меню"},
    ToolRow{"wait",            Lock::desktop,   false, StepUse::field,           "text",
            {}, "Ждёт изменений на экране"},
    // The highlight moves the pointer through its own input guard.
    ToolRow{"highlight",       Lock::desktop,   false, StepUse::target_or_query, "",
            {}, "Подсвечивает область"},
    ToolRow{"clear_highlight", Lock::none,      false, StepUse::object,          "",
            {}, "Убирает подсветку"},
    ToolRow{"notify_user",     Lock::none,      false, StepUse::field,           "message",
            {}, "Показывает уведомление"},
    ToolRow{"show_answer",     Lock::desktop,   false, StepUse::field,           "text",
            {"answer"}, "Показывает ответ"},

    ToolRow{"screen",          Lock::desktop,   false, StepUse::no,              "",
            {}, "Смотрит на экран", true},
    ToolRow{"screenshot",      Lock::desktop,   false, StepUse::no,              "",
            {}, "Делает снимок экрана", true},
    ToolRow{"read_text",       Lock::desktop,   false, StepUse::no,              "",
            {}, "Читает текст на экране", true},
    ToolRow{"windows",         Lock::desktop,   false, StepUse::no,              "",
            {}, "Смотрит список окон", true},
    ToolRow{"status",          Lock::none,      false, StepUse::no,              "",
            {}, ""},
    // A batch produces input when one of its steps does.
    ToolRow{"do",              Lock::desktop,   false, StepUse::no,              "",
            {}, "Выполняет цепочку действий"},
    ToolRow{"recipe",          Lock::desktop,   false, StepUse::no,              "",
            {}, ""},
    // The notes, recipe and label files; no input, so read-only mode refuses none of them.
    ToolRow{"app_notes",       Lock::operation, false, StepUse::no,              "",
            {}, ""},
    ToolRow{"save_app_notes",  Lock::operation, false, StepUse::no,              "",
            {}, ""},
    ToolRow{"save_recipe",     Lock::operation, false, StepUse::no,              "",
            {}, ""},
    ToolRow{"label_icons",     Lock::desktop,   false, StepUse::no,              "",
            {}, ""},
};
// clang-format on

// The row of a tool named in the table; an unknown name does not compile.
consteval const ToolRow& tool_row(std::string_view name) {
    for (const ToolRow& row : TOOLS)
        if (row.name == name) return row;
    throw "a tool without a row";
}

// The row of that exact name, or none.
constexpr const ToolRow* find_tool(std::string_view name) {
    for (const ToolRow& row : TOOLS)
        if (row.name == name) return &row;
    return nullptr;
}

// The row of the step tool that a do step names by its name or an alias, or none.
constexpr const ToolRow* find_step_tool(std::string_view name) {
    for (const ToolRow& row : TOOLS) {
        if (row.step == StepUse::no) continue;
        if (row.name == name) return &row;
        for (std::string_view alias : row.aliases)
            if (!alias.empty() && alias == name) return &row;
    }
    return nullptr;
}

// What the window shows while the tool runs (translated), or the name of a tool it has no
// words for.
std::string tool_wording(std::string_view tool);
// The same for the pill, which has words for fewer tools.
std::string pill_wording(std::string_view tool);

} // namespace app::macos
