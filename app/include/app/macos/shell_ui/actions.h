// The target of everything the user presses in the window, the status menu and the quick
// popover, and the delegate of the window and the application. Every control carries an
// integer tag; `command` turns the tag into its effect and then brings the menu, the popover
// and the page up to date. Main thread only.
#pragma once

#include "app/macos/shell_ui/layout.h"
#include "app/macos/shell_ui/tags.h"
#include "app/macos/shell_ui/ui_state.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/target.h"
#include "platform/appkit/window.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::shell_ui {

class Actions : public platform::appkit::Target, public platform::appkit::WindowDelegate {
  public:
    // Empty until the main loop stores the state; every method does nothing while it is.
    void set_state(std::unique_ptr<UiState> state) { state_ = std::move(state); }
    UiState* state() { return state_.get(); }

    void perform(std::string_view action, platform::appkit::View& sender) override;

    void command(std::int64_t tag);
    // Shows the window and makes the app a regular one in front.
    void open();
    // The window's close button only hides it; answers false.
    bool close_window();
    bool window_should_close(platform::appkit::Window&) override { return close_window(); }
    // A new size of the window rebuilds its page.
    void window_did_resize();
    void window_did_resize(platform::appkit::Window&) override { window_did_resize(); }
    // Opening the running app again opens the window; answers false.
    bool reopen();
    void status_item_clicked(platform::appkit::View& sender);
    // A pop-up button of the window sent its action: its selected item goes to one of the three
    // below.
    void popup_changed(std::string_view action, const platform::appkit::PopUpButton& popup);
    // The map popup chose the item with that tag (a window number, or 0 for the front one).
    void map_window(std::int64_t selected_tag);
    // The language popup chose the item at that index: system, Russian, English.
    void settings_language(std::int64_t selected_index);
    // A voice popup of that kind chose the item with that title (none: nothing chosen).
    void voice_preference(int kind, const std::optional<std::string>& selected_title);

    // The heartbeat: acts at most every 250 ms.
    void tick();

  private:
    void page_command(std::int64_t tag);
    void common_ending(std::int64_t tag, const Preferences& before);

    std::unique_ptr<UiState> state_;
};

} // namespace app::macos::shell_ui
