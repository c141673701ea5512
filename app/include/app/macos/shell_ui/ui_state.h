// The desktop window's state as the pages and their rendering use it.
//
// Interim: this record stands in for the window state that the command dispatcher's module
// owns (the status item, the popover, the map worker's channel and the commands themselves
// live there); it carries the fields the pages read and write, under the same names, so that
// it can be replaced by that record without touching the pages.
#pragma once

#include "app/macos/permissions.h"
#include "app/macos/shell_ui/permission_rows.h"
#include "app/macos/shell_ui/preferences.h"
#include "app/macos/shell_ui/snapshot.h"
#include "app/upgrade.h"
#include "base/clock.h"
#include "platform/appkit/target.h"
#include "platform/appkit/window.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app::macos::shell_ui {

// The settings.json values the Settings page shows.
struct ControlSettings {
    std::uint16_t port = 8765;
    app::upgrade::Ocr ocr = app::upgrade::Ocr::Auto;
    bool start_hidden = false;
    bool answer_panel = true;
    bool hotkey = true;
    bool detector = true;

    static ControlSettings load();
};

// The Screen map page's window choices (number, label), front to back, and its text.
struct MapResult {
    std::vector<std::pair<std::uint32_t, std::string>> windows;
    std::string text;
};

// The window's pages.
namespace page {
inline constexpr std::uint64_t OVERVIEW = 0;
inline constexpr std::uint64_t ACTIVITY = 1;
inline constexpr std::uint64_t SCREEN_MAP = 2;
inline constexpr std::uint64_t CONNECTION = 3;
inline constexpr std::uint64_t SETTINGS = 5;
} // namespace page

struct UiState {
    base::Instant started{};
    boost::asio::ip::tcp::endpoint address;
    std::unique_ptr<platform::appkit::Window> window;
    std::uint64_t page = page::OVERVIEW;
    std::optional<std::uint64_t> selected_entry;
    double scroll_offset = 0;
    std::shared_ptr<platform::appkit::ScrollView> scroll_view;
    std::shared_ptr<platform::appkit::Label> port_field;
    std::shared_ptr<platform::appkit::TextView> block_view;
    std::optional<VoiceModelView> voice_model;
    std::vector<PermissionRow> permission_rows;
    ControlSettings controls;
    std::optional<PageSnapshot> rendered;
    base::Instant next_tick{};
    std::string status;
    std::optional<std::uint32_t> map_window;
    MapResult map;
    std::uint64_t map_generation = 0;
    base::Instant map_due{};
    Preferences preferences;
    bool permission_setup_pending = false;
    permissions::Requests requests;
    bool map_auto_refresh = true;
    // The process sampler of the Overview page.
    Sampler sampler;

    // Keeps the page in step with the app: rebuilds it when its snapshot changed.
    void render(platform::appkit::Target* target);
    // Forgets the current page's scroll view, scroll offset and text controls.
    void reset_scroll();
    // Validates and stores the port and the blocked apps of the Settings page.
    void save_server_settings();
    // Whether the window draws dark.
    bool is_dark() const;
    // The manual client configuration and the connection prompt; the key masked unless
    // `reveal`.
    std::string client_config(bool reveal) const;
    std::string connection_prompt(bool reveal) const;
};

} // namespace app::macos::shell_ui
