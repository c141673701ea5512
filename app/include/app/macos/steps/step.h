// One step of a batch: which tool it runs and that tool's own argument record. A step value is
// {tool: arguments}, with arguments an object, null, or for most tools a string shorthand;
// it accepts exactly the keys of the tool's published input schema, plus `observe`.
#pragma once

#include "app/macos/core/record.h"
#include "app/macos/core/table.h"
#include "app/macos/tools/apps.h"
#include "app/macos/tools/feedback.h"
#include "app/macos/tools/keyboard.h"
#include "app/macos/tools/pointer.h"
#include "app/macos/tools/ui_action.h"
#include "base/result.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

namespace app::macos::steps {

// One kind of step per tool that a step may name (a row of the tool table whose `step` is not
// `StepUse::no`), with that tool's name; the compiler checks that the kinds and the rows agree.
struct Step {
    struct Open {
        static constexpr std::string_view NAME = "open";
        OpenArgs args;
    };
    struct Activate {
        static constexpr std::string_view NAME = "activate_window";
        ActivateArgs args;
    };
    struct Click {
        static constexpr std::string_view NAME = "click";
        ClickArgs args;
    };
    struct Type {
        static constexpr std::string_view NAME = "type_text";
        TypeArgs args;
    };
    struct Press {
        static constexpr std::string_view NAME = "press";
        PressArgs args;
    };
    struct Scroll {
        static constexpr std::string_view NAME = "scroll";
        ScrollArgs args;
    };
    struct Drag {
        static constexpr std::string_view NAME = "drag";
        pointer::DragArgs args;
    };
    struct MoveMouse {
        static constexpr std::string_view NAME = "move_mouse";
        pointer::MoveMouseArgs args;
    };
    struct Menu {
        static constexpr std::string_view NAME = "menu";
        MenuArgs args;
    };
    struct Wait {
        static constexpr std::string_view NAME = "wait";
        WaitArgs args;
    };
    // The batch's own confirmation, built from its `wait_for`; never written as a step.
    struct Confirm {
        static constexpr std::string_view NAME = "wait";
        WaitArgs args;
    };
    struct UiAction {
        static constexpr std::string_view NAME = "ui_action";
        UiActionArgs args;
    };
    struct Highlight {
        static constexpr std::string_view NAME = "highlight";
        feedback::HighlightArgs args;
    };
    struct ClearHighlight {
        static constexpr std::string_view NAME = "clear_highlight";
    };
    struct Notify {
        static constexpr std::string_view NAME = "notify_user";
        feedback::NotifyArgs args;
    };
    struct Answer {
        static constexpr std::string_view NAME = "show_answer";
        feedback::AnswerArgs args;
    };

    using Kind = std::variant<Open, Activate, Click, Type, Press, Scroll, Drag, MoveMouse, Menu,
                              Wait, Confirm, UiAction, Highlight, ClearHighlight, Notify, Answer>;
    Kind kind;

    // The name the step is reported and timed under: its tool's.
    std::string_view name() const;
    // The step produces input (its tool's row says so): the batch then runs under INPUT_LOCK
    // and the input guard.
    bool input() const;
    // The window the step addresses, as the step holds it (not normalized), or none.
    std::optional<std::string_view> window() const;
};

// Parses the step at `position` (from 0); a failure is "step {n}: …" with n = position + 1.
base::Result<Step> parse_step(std::size_t position, Json value);

} // namespace app::macos::steps
