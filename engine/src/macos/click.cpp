// Clicks on what an agent names: an element ID or query, a pixel icon of the last icon scan,
// or a point, alone or inside a chosen window.
#include "engine/macos/click.h"

#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/input.h"
#include "engine/macos/perception.h"
#include "engine/macos/refusals.h"
#include "engine/macos/scan.h"
#include "engine/macos/timing.h"
#include "engine/macos/workflow.h"

namespace engine::macos {

base::Result<pointer::Clicked> click_element(const emergency::Permit& permit,
                                             const windows::Window& window,
                                             const ax::Element& element,
                                             const base::Result<pointer::Clicks>& clicks,
                                             bool takeover) {
    if (element.string("AXSubrole") == "AXSecureTextField")
        return base::err("Cannot click a secure text field");

    if (clicks == pointer::Clicks{pointer::Button::left, 1} &&
        Identity::interactive(element.string("AXRole"))) {
        TRY(permit.check());
        // An app that does not know the action still takes a real click.
        if (TRY(element.perform("AXPress"))) return pointer::Clicked{};
    }

    if (!takeover) return base::err(TAKEOVER_OFF_TEXT);
    auto bounds = element.bounds();
    auto visible = bounds ? base::intersection(*bounds, window.bounds) : std::nullopt;
    if (!visible) return base::err(NO_VISIBLE_BOUNDS_TEXT);
    // Refused arguments must not cost the user a change of windows.
    const pointer::Clicks checked = TRY(clicks);
    const base::Point point = visible->center();
    return workflow::with_click_focus(permit, window, point, [&] {
        return click_element_pointer(permit, point, window, element, checked);
    });
}

base::Result<> click_element_pointer(const emergency::Permit& permit, base::Point point,
                                     const windows::Window& window, const ax::Element& element,
                                     pointer::Clicks clicks) {
    return input::scoped_visual_click(permit, window, clicks, point, element);
}

base::Result<pointer::Clicked> Desktop::click(const emergency::Permit& permit, const Target& target,
                                              const base::Result<pointer::Clicks>& clicks,
                                              bool takeover) const {
    if (const auto* query = std::get_if<Target::Query>(&target.value))
        return click_query(permit, UiTarget{*query}, clicks, takeover);
    TRY(require_accessibility());

    if (const auto* icon = std::get_if<Target::Icon>(&target.value)) {
        if (!takeover) return base::err(TAKEOVER_OFF_TEXT);
        const PixelMap& map = TRY(current_pixel_map()).get();
        const icons::Icon* found = nullptr;
        for (const auto& [number, candidate] : map.icons)
            if (number == icon->number) {
                found = &candidate;
                break;
            }
        if (!found || map.window.number != icon->window)
            return base::err("Pixel icon ID expired. Run screen again");
        const pointer::Clicks checked = TRY(clicks);
        const base::Point point = found->rect.center();
        return workflow::with_click_focus(permit, map.window, point, [&] {
            return click_pixel_icon(permit, point, map, *found, checked);
        });
    }
    if (const auto* id = std::get_if<Target::Id>(&target.value)) {
        auto [resolved, element] = TRY(resolve(id->text));
        return click_element(permit, resolved, element, clicks, takeover);
    }

    const auto* at = std::get_if<Target::Point>(&target.value);
    if (!at) return base::err("Pass either target or both x and y");
    if (!takeover) return base::err(TAKEOVER_OFF_TEXT);
    const base::Point point = at->at;
    if (!at->window) {
        TRY(input::coordinate_click(permit, std::nullopt, TRY(clicks), point));
        return pointer::Clicked{};
    }

    const windows::Window selected = TRY(windows::select(TRY(windows::windows()), at->window));
    const pointer::Clicks checked = TRY(clicks);
    return workflow::with_click_focus(permit, selected, point, [&] {
        return click_window_point(permit, point, selected, checked);
    });
}

base::Result<pointer::Clicked> Desktop::click_query(const emergency::Permit& permit,
                                                    const UiTarget& target,
                                                    const base::Result<pointer::Clicks>& clicks,
                                                    bool takeover) const {
    TRY(require_accessibility());
    auto [window, element] = TRY(resolve_ui_target(permit, target));
    return click_element(permit, window, element, clicks, takeover);
}

base::Result<> Desktop::click_pixel_icon(const emergency::Permit& permit, base::Point point,
                                         const PixelMap& map, const icons::Icon& icon,
                                         pointer::Clicks clicks) const {
    TRY(input::check_scoped_click(map.window, std::nullopt, point));
    TRY(permit.check());
    {
        timing::Span span("capture");
        TRY(perception().verify_icon(map.window, map.area, icon));
    }
    return input::scoped_visual_click(permit, map.window, clicks, point);
}

base::Result<> Desktop::click_window_point(const emergency::Permit& permit, base::Point point,
                                           const windows::Window& window,
                                           pointer::Clicks clicks) const {
    return input::scoped_visual_click(permit, window, clicks, point);
}

} // namespace engine::macos
