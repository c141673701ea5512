// Operating an element without the pointer or the keyboard: the eight accessibility actions
// an agent may ask for, each carried out with one write or action that the stop permit is
// checked right before.
#pragma once

#include "base/result.h"
#include "engine/macos/ax.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine::macos::emergency {
struct Permit;
}

namespace engine::macos::ui_action {

class Action {
  public:
    enum Kind : std::uint8_t {
        invoke,
        focus,
        set_value,
        toggle,
        expand,
        collapse,
        select,
        scroll_into_view,
    };

    constexpr Action(Kind kind) : kind_(kind) {}

    // The name an agent passes ("invoke", "set_value", ...), and back.
    static std::optional<Action> from_name(std::string_view name);
    std::string_view name() const;
    Kind kind() const { return kind_; }

    // Performs an accessibility action; `role` names the element in the refusal of an
    // unsupported action.
    static base::Result<> apply_action(const emergency::Permit& permit, const ax::Element& element,
                                       std::string_view role, std::string_view action);
    // Sets a boolean attribute.
    static base::Result<> apply_flag(const emergency::Permit& permit, const ax::Element& element,
                                     std::string_view attribute, bool value);
    // Carries the action out on the element; `role` is its AXRole, read before, and `value`
    // the text that "set_value" writes.
    base::Result<> apply(const ax::Element& element, std::string_view role, std::string_view value,
                         const emergency::Permit& permit) const;

    bool operator==(const Action&) const = default;

  private:
    Kind kind_;
};

} // namespace engine::macos::ui_action
