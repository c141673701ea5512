// The status item in the menu bar, its menu, and the one-line wording of the agent's mode.
// Main thread only.
#pragma once

#include "app/macos/core/activity.h"
#include "app/macos/shell_ui/tags.h"
#include "base/result.h"
#include "platform/appkit/image.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/target.h"
#include "platform/image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app::macos::shell_ui {

inline constexpr std::string_view NO_ICON_TEXT = "Cannot render the Pavonix menu-bar icon";
inline constexpr std::string_view NO_ITEM_TEXT = "Cannot create the Pavonix menu-bar item";

// The eye's iris colour in the normal status image and the window's logo.
inline constexpr std::uint32_t NORMAL_IRIS = 0xAEB83F;

// The status item's eye, 36 x 36 pixels shown as 18 x 18 points, with that iris colour (the
// artwork's packing); none when it cannot be drawn.
std::optional<platform::appkit::Picture> status_image(std::uint32_t iris);

// An item with that title and tag sending menuCommand: to the target.
std::shared_ptr<platform::appkit::MenuItem> menu_item(platform::appkit::Target* target,
                                                      std::string title, std::int64_t tag);

struct MenuBar {
    std::shared_ptr<platform::appkit::StatusItem> item;
    std::shared_ptr<platform::appkit::StatusButton> button;
    std::shared_ptr<platform::appkit::Menu> menu;
    std::shared_ptr<platform::appkit::MenuItem> pause_item;
    std::shared_ptr<platform::appkit::MenuItem> read_only_item;
    std::shared_ptr<platform::appkit::MenuItem> pixels_item;
    // 0 normal, 1 read-only, 2 stopped: 18 x 18 points each.
    std::vector<platform::appkit::Picture> images;
    // The stop bit last shown; 2 while nothing was shown.
    std::uint8_t shown_stopped = 2;
    bool shown_read_only = false;
    bool shown_pixels_only = false;

    // The status item with its image and menu; the button's clicks go to the target.
    static base::Result<MenuBar> build(platform::appkit::Target* target);
    // Brings the titles, check marks and image in step with the stop bit, read-only and
    // pixels-only; touches nothing when none of them changed.
    void update();
};

// The agent's mode in one line, as the popover and the Overview page word it.
std::string mode_text(const activity::Mode& mode);

} // namespace app::macos::shell_ui
