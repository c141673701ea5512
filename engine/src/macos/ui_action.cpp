#include "engine/macos/ui_action.h"

#include "engine/macos/emergency.h"
#include "platform/value.h"

#include <array>

namespace engine::macos::ui_action {

namespace {

// In the order of Action::Kind.
constexpr std::array<std::string_view, 8> NAMES = {
    "invoke", "focus", "set_value", "toggle", "expand", "collapse", "select", "scroll_into_view",
};

// The app answers that the attribute may be set.
bool settable(const ax::Element& element, std::string_view attribute) {
    auto answer = element.raw().is_settable(attribute);
    return answer && *answer;
}

// The value a toggle without AXPress writes: off and mixed turn on, on turns off.
std::optional<std::string_view> flipped(std::string_view current) {
    if (current == "false" || current == "0" || current == "2") return "1";
    if (current == "true" || current == "1") return "0";
    return std::nullopt;
}

} // namespace

std::optional<Action> Action::from_name(std::string_view name) {
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        if (NAMES[i] == name) return Action(static_cast<Kind>(i));
    return std::nullopt;
}

std::string_view Action::name() const {
    return NAMES[kind_];
}

base::Result<> Action::apply_action(const emergency::Permit& permit, const ax::Element& element,
                                    std::string_view role, std::string_view action) {
    TRY(permit.check());
    if (!TRY(element.perform(action))) return base::errf("{} does not support {}", role, action);
    return {};
}

base::Result<> Action::apply_flag(const emergency::Permit& permit, const ax::Element& element,
                                  std::string_view attribute, bool value) {
    TRY(permit.check());
    return element.set(attribute, platform::Value::boolean(value));
}

base::Result<> Action::apply(const ax::Element& element, std::string_view role,
                             std::string_view value, const emergency::Permit& permit) const {
    switch (kind_) {
    case invoke:
        return apply_action(permit, element, role, "AXPress");
    case focus:
        return apply_flag(permit, element, "AXFocused", true);
    case set_value:
        TRY(permit.check());
        return element.value_from_text(value);
    case toggle: {
        if (role != "AXCheckBox" && role != "AXToggleButton" && role != "AXSwitch")
            return base::errf("{} does not expose a toggle", role);
        TRY(permit.check());
        if (TRY(element.perform("AXPress"))) return {};
        auto next = flipped(element.string("AXValue"));
        if (!next) return base::errf("{} has no toggle value", role);
        TRY(permit.check());
        return element.value_from_text(*next);
    }
    case expand:
    case collapse: {
        bool open = kind_ == expand;
        if (settable(element, "AXExpanded")) return apply_flag(permit, element, "AXExpanded", open);
        if (settable(element, "AXDisclosing"))
            return apply_flag(permit, element, "AXDisclosing", open);
        return apply_action(permit, element, role, open ? "AXExpand" : "AXCollapse");
    }
    case select:
        if (settable(element, "AXSelected")) return apply_flag(permit, element, "AXSelected", true);
        if (role == "AXTab" || role == "AXRadioButton")
            return apply_action(permit, element, role, "AXPress");
        return apply_action(permit, element, role, "AXPick");
    case scroll_into_view:
        return apply_action(permit, element, role, "AXScrollToVisible");
    }
    return base::err("Unknown accessibility action");
}

} // namespace engine::macos::ui_action
