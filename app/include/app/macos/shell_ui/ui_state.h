// The desktop window's whole state: the window, the status item and popover, the page shown
// and its controls, the Screen map page's worker, the settings copy and the UI preferences.
// Held by the Actions object; main thread only.
#pragma once

#include "app/channel.h"
#include "app/macos/core/permissions.h"
#include "app/macos/shell_ui/desktop_window.h"
#include "app/macos/shell_ui/map_result.h"
#include "app/macos/shell_ui/menu_bar.h"
#include "app/macos/shell_ui/permission_rows.h"
#include "app/macos/shell_ui/preferences.h"
#include "app/macos/shell_ui/snapshot.h"
#include "app/macos/shell_ui/tags.h"
#include "app/macos/shell_ui/text_boxes.h"
#include "base/clock.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos::shell_ui {

// What a person typed into a field of the Settings page over what the page drew in it from the
// saved settings: kept across rebuilds and page switches until it is saved or reverted.
struct TypedText {
    // What the page last drew in the field from the saved settings.
    std::string saved;
    // What a person typed over it; none while the field holds `saved`.
    std::optional<std::string> typed;

    // What the field shows.
    const std::string& shown() const { return typed ? *typed : saved; }
    // Takes what the field holds now.
    void keep(std::string held) {
        typed = held == saved ? std::nullopt : std::optional(std::move(held));
    }
};

// What the Settings page's port field and blocklist hold, as a person sees them.
struct FieldTexts {
    std::string port;
    std::string block;
    bool operator==(const FieldTexts&) const = default;
};

struct UiState {
    base::Instant started{};
    // Where the MCP server listens.
    boost::asio::ip::tcp::endpoint address;
    std::unique_ptr<DesktopWindow> window;
    std::unique_ptr<platform::appkit::Popover> popover;
    MenuBar menu_bar;
    std::uint64_t page = page::OVERVIEW;
    std::optional<std::uint64_t> selected_entry;
    double scroll_offset = 0;
    std::shared_ptr<platform::appkit::ScrollView> scroll_view;
    // The page's read-only text boxes as last built; the next rebuild carries their scroll
    // positions over to the boxes that replace them.
    std::vector<TextBox> text_boxes;
    std::shared_ptr<platform::appkit::Label> port_field;
    std::shared_ptr<platform::appkit::TextView> block_view;
    TypedText typed_port;
    TypedText typed_block;
    std::optional<VoiceModelView> voice_model;
    std::vector<PermissionRow> permission_rows;
    ControlSettings controls;
    // The snapshot the page was built from; none forces a rebuild.
    std::optional<PageSnapshot> rendered;
    base::Instant next_tick{};
    std::string status;
    // What the Settings page's fields held when `status` was last set: it may speak of them, so
    // an edit in them since empties it.
    FieldTexts status_fields;
    // The Settings page's status line as last built; none on other pages.
    std::shared_ptr<platform::appkit::Label> status_label;
    // The window the Screen map page scans; none means the front one.
    std::optional<std::uint32_t> map_window;
    MapResult map;
    // The running map worker's channel; none while no worker runs.
    std::optional<channel::Receiver<MapResult>> map_receiver;
    // Counts map results that changed the page.
    std::uint64_t map_generation = 0;
    base::Instant map_due{};
    Preferences preferences;
    bool permission_setup_pending = false;
    permissions::Requests requests;
    bool map_auto_refresh = true;
    // The process sampler of the Overview page.
    Sampler sampler;

    // The state as the app starts: the page at the Overview, nothing selected, settings and
    // preferences as loaded, the first tick and the first map scan due at once.
    UiState(boost::asio::ip::tcp::endpoint address, std::unique_ptr<DesktopWindow> window,
            std::unique_ptr<platform::appkit::Popover> popover, MenuBar menu_bar,
            Preferences preferences);

    // Keeps the page in step with the app: rebuilds it when its snapshot changed.
    void render(platform::appkit::Target* target);
    // Forgets the current page's scroll view, scroll offset, text boxes and text controls,
    // keeping what was typed into them.
    void reset_scroll();
    // Keeps what the Settings page's port field and blocklist hold as typed text.
    void keep_typed();
    // Drops what was typed into the Settings page's fields, and the fields: the page draws the
    // saved settings again.
    void revert_typed();
    // Validates and stores the port and the blocked apps of the Settings page.
    void save_server_settings();
    // What the port field and the blocklist hold now: while one is being edited, what its editor
    // holds; without the page, what was typed or last drawn.
    FieldTexts field_texts() const;
    // Whether the port field or the blocklist holds something that a save would store and that
    // is not what is saved.
    bool typed_unsaved() const;
    // The status of one setting saved (a Russian source text): translated, and saying so when
    // what is typed into the port field or the blocklist is still not saved.
    std::string saved_alone(std::string_view message) const;
    // Takes the fields as they stand as what `status` speaks of.
    void tie_status();
    // Empties `status`, and the status line shown, once the fields were edited since it was set.
    void drop_outdated_status();
    // Sets the application's appearance.
    void apply_appearance(Appearance appearance);
    // Whether the app draws dark now.
    bool is_dark() const;

    // Rebuilds the quick popover's content.
    void refresh_quick(platform::appkit::Target* target);

    // Starts a scan of the map window unless one runs; `user` marks a request of the user,
    // which a running scan defers to the next tick.
    void refresh_map(bool user);
    // The scan thread's body: sends exactly one result.
    static void map_worker(std::optional<std::uint32_t> window, bool pixels_only,
                           channel::Sender<MapResult> sender);

    // The manual client configuration and the connection prompt; the key masked unless
    // `reveal`.
    std::string client_config(bool reveal) const;
    std::string connection_prompt(bool reveal) const;
    // Puts the text on the pasteboard and says how that went in `status`.
    void copy(std::string_view text);
    // "http://{address}/mcp".
    std::string server_url() const;
};

} // namespace app::macos::shell_ui
