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
#include "platform/backend.h"
#include "platform/permissions.h"

namespace engine::macos {

namespace {

bool trusted() {
    return platform::backend().permissions().accessibility_trusted(false);
}

} // namespace

base::Result<> click_element(const emergency::Permit& permit, const windows::Window& window,
                             const ax::Element& element, std::string_view button,
                             std::uint32_t count, bool takeover) {
    if (element.string("AXSubrole") == "AXSecureTextField")
        return base::err("Cannot click a secure text field");

    if (button == "left" && count == 1 && Identity::interactive(element.string("AXRole"))) {
        TRY(permit.check());
        // An app that does not know the action still takes a real click.
        if (TRY(element.perform("AXPress"))) return {};
    }

    if (!takeover) return base::err(std::string(TAKEOVER_OFF_TEXT));
    auto bounds = element.bounds();
    auto visible = bounds ? base::intersection(*bounds, window.bounds) : std::nullopt;
    if (!visible) return base::err(std::string(NO_VISIBLE_BOUNDS_TEXT));
    // Refused arguments must not cost the user a change of windows.
    TRY(input::check_click(button, count));
    const base::Point point = visible->center();
    return workflow::with_click_focus(permit, window, point, [&] {
        return click_element_pointer(permit, point, window, element, button, count);
    });
}

base::Result<> click_element_pointer(const emergency::Permit& permit, base::Point point,
                                     const windows::Window& window, const ax::Element& element,
                                     std::string_view button, std::uint32_t count) {
    return input::scoped_visual_click(permit, window, button, count, point, element);
}

base::Result<> Desktop::click(const emergency::Permit& permit,
                              std::optional<std::string_view> target, std::optional<double> x,
                              std::optional<double> y, const std::optional<std::string>& window,
                              std::string_view button, std::uint32_t count, bool takeover) const {
    if (!trusted()) return base::err(std::string(NOT_TRUSTED_TEXT));

    if (target) {
        if (auto icon = icon_id(*target)) {
            if (!takeover) return base::err(std::string(TAKEOVER_OFF_TEXT));
            const PixelMap& map = TRY(current_pixel_map()).get();
            const icons::Icon* found = nullptr;
            for (const auto& [number, candidate] : map.icons)
                if (number == icon->second) {
                    found = &candidate;
                    break;
                }
            if (!found || map.window.number != icon->first)
                return base::err("Pixel icon ID expired. Run screen again");
            TRY(input::check_click(button, count));
            const base::Point point = found->rect.center();
            return workflow::with_click_focus(permit, map.window, point, [&] {
                return click_pixel_icon(permit, point, map, *found, button, count);
            });
        }
        auto [resolved, element] = TRY(resolve(*target));
        return click_element(permit, resolved, element, button, count, takeover);
    }

    if (!x || !y) return base::err("Pass either target or both x and y");
    if (!takeover) return base::err(std::string(TAKEOVER_OFF_TEXT));
    const base::Point point{*x, *y};
    if (!window) return input::coordinate_click(permit, std::nullopt, button, count, point);

    const windows::Window selected = TRY(windows::select(TRY(windows::windows()), window));
    TRY(input::check_click(button, count));
    return workflow::with_click_focus(permit, selected, point, [&] {
        return click_window_point(permit, point, selected, button, count);
    });
}

base::Result<> Desktop::click_query(const emergency::Permit& permit, const UiTarget& target,
                                    std::string_view button, std::uint32_t count,
                                    bool takeover) const {
    if (!trusted()) return base::err(std::string(NOT_TRUSTED_TEXT));
    auto [window, element] = TRY(resolve_ui_target(permit, target));
    return click_element(permit, window, element, button, count, takeover);
}

base::Result<> Desktop::click_pixel_icon(const emergency::Permit& permit, base::Point point,
                                         const PixelMap& map, const icons::Icon& icon,
                                         std::string_view button, std::uint32_t count) const {
    TRY(input::check_scoped_click(map.window, std::nullopt, point));
    TRY(permit.check());
    {
        timing::Span span("capture");
        TRY(perception().verify_icon(map.window, map.area, icon));
    }
    return input::scoped_visual_click(permit, map.window, button, count, point);
}

base::Result<> Desktop::click_window_point(const emergency::Permit& permit, base::Point point,
                                           const windows::Window& window, std::string_view button,
                                           std::uint32_t count) const {
    return input::scoped_visual_click(permit, window, button, count, point);
}

} // namespace engine::macos
