// One step of a batch: which tool it runs and that tool's own argument record. A step value is
// {tool: arguments}, with arguments an object, null, or for most tools a string shorthand;
// it accepts exactly the keys of the tool's published input schema, plus `observe`.
#pragma once

#include "app/macos/core/call.h"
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
// `StepUse::no`): the families' step tools, each run with its arguments, and clear_highlight,
// which takes none. The compiler checks that the kinds and the rows agree.
struct Step {
    // A step tool with its argument record, named by the record.
    template <class Args> struct Of {
        static constexpr std::string_view NAME = Args::TOOL;
        Args args;
    };
    // The batch's own confirmation, built from its `wait_for`; never written as a step.
    struct Confirm : Of<WaitArgs> {};
    struct ClearHighlight {
        static constexpr std::string_view NAME = "clear_highlight";
    };

  private:
    // The families' lists joined, then one kind per record and the two kinds of their own.
    template <class... Lists> struct Kinds;
    template <class... Args> struct Kinds<StepList<Args...>> {
        using Variant = std::variant<Of<Args>..., Confirm, ClearHighlight>;
    };
    template <class... A, class... B, class... More>
    struct Kinds<StepList<A...>, StepList<B...>, More...> : Kinds<StepList<A..., B...>, More...> {};

  public:
    using Kind = Kinds<apps::StepArgs, pointer::StepArgs, keyboard::StepArgs, ui_action::StepArgs,
                       feedback::StepArgs>::Variant;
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
