// Multi-step desktop workflows: bringing windows and apps to the front, focusing a window for
// a pointer click and giving the focus back afterwards, walking an app's menus, waiting for a
// window's content, and finding the row Finder selected. Every wait watches the stop permit.
#pragma once

#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"
#include "engine/macos/ax.h"
#include "engine/macos/pointer.h"
#include "engine/macos/windows.h"
#include "platform/ids.h"
#include "platform/workspace.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::macos::emergency {
struct Permit;
}

namespace engine::macos::workflow {

// ---------------------------------------------------------------------------------------
// Activation

// Brings the window to the front as the focused window of its app, which becomes active. The
// program's own windows are raised on the main thread.
base::Result<> activate(const emergency::Permit& permit, const windows::Window& window);
// The same for one of this program's windows; main thread only.
base::Result<> activate_own_window(const emergency::Permit& permit, const windows::Window& window);
// The front window element is the window's accessibility window.
bool is_target_window(const ax::Element& window_element, const windows::Window& window,
                      ax::Element front);
// Brings the app to the front without choosing a window; asks the workspace to open it again
// when it does not come by itself.
base::Result<> focus_application(const emergency::Permit& permit,
                                 const platform::RunningApplication& app);
// True once the app is active, false when the duration passed first.
base::Result<bool> wait_for_activation(const emergency::Permit& permit,
                                       const platform::RunningApplication& app,
                                       base::Duration duration);

// ---------------------------------------------------------------------------------------
// Click focus

// Performs one pointer click; success or the click's error.
using ClickAction = std::function<base::Result<>()>;

// Runs the click with the window on top at the point, then gives the focus back to the
// window or app that was in front before. A click sent whose restore failed is a success
// that says so; a click that failed carries the restore failure in its error.
base::Result<pointer::Clicked> with_click_focus(const emergency::Permit& permit,
                                                const windows::Window& window, base::Point point,
                                                const ClickAction& click);
// The window of the process that has the focus: the front window element's, else the
// process's frontmost window; nothing when the process shows no window.
base::Result<std::optional<windows::Window>> focused_window(platform::Pid pid);
// Brings the window forward until it is uncovered at the point.
base::Result<> focus_for_click(const emergency::Permit& permit, const windows::Window& window,
                               base::Point point);
// Gives the focus back to the app and its remembered window.
base::Result<> restore_window(const emergency::Permit& permit,
                              const platform::RunningApplication& app,
                              const windows::Window& previous);
// The app is the process.
bool is_front_pid(platform::Pid pid, platform::RunningApplication app);

// ---------------------------------------------------------------------------------------
// Menus

// A menu title as it is compared: no "&", trimmed, without trailing dots and ellipses,
// lower-cased.
std::string menu_name(std::string_view text);
// The process is still the focused app.
base::Result<> check_menu_focus(platform::Pid pid);
// Presses one item per level, from the menu bar down, and gives "Selected menu A > B". Each
// item pressed that opens a further level is appended to `opened`, for the caller to close
// after a failure.
base::Result<std::string> walk_menu(const std::vector<std::string>& levels,
                                    std::vector<ax::Element>& opened, const ax::Element& menu_bar,
                                    const emergency::Permit& permit, platform::Pid pid,
                                    base::Duration wait);

// ---------------------------------------------------------------------------------------
// Waiting

// Waits until the selected window shows the text, no longer shows it (`gone`), or, without a
// text, changes. A timeout is a success whose text starts with "TIMEOUT:".
base::Result<std::string> wait(const emergency::Permit& permit,
                               const std::optional<std::string>& selector,
                               const std::optional<std::string>& text, bool gone,
                               base::Duration timeout);

// ---------------------------------------------------------------------------------------
// Finder selection

// The visible part of the selected row named `name` in the focused Finder window, waiting up
// to the timeout for Finder to show it.
base::Result<base::Rect> finder_selection(const emergency::Permit& permit, std::string_view name,
                                          base::Duration timeout);

} // namespace engine::macos::workflow
